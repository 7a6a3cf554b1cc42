#include "panel/TerminalMemo.h"

#include "platform/Clock.h"

#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <ctime>

std::string TerminalStamp() {
    const auto wall = GetClock().Wall();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    snprintf(text, sizeof text, "%02d.%02d:%02d:%02d.%03d ", local.tm_mday, local.tm_hour,
             local.tm_min, local.tm_sec, int(ms));
    return text;
}

std::string TerminalText(const std::string& text) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    std::string shown(first, std::max(first, last));
    // The last character is never looked at, and the one that moves into a
    // removed NUL's place is passed over.
    for (size_t i = 0; i + 1 < shown.size();) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        if (byte == 0) {
            shown.erase(i, 1);
            i += 1;
        } else if (byte < 32 || byte > 126) {
            const std::string code = "#" + std::to_string(byte);
            shown.replace(i, 1, code);
            i += code.size();
        } else {
            ++i;
        }
    }
    return shown;
}

int TerminalCaretPosition(const std::string& text, int line, int column) {
    int lineFeeds = 0;
    for (size_t p = 1; p <= text.size(); ++p) {
        if (lineFeeds >= line) return int(std::min(p + size_t(std::max(column, 0)), text.size()));
        if (text[p - 1] == '\n') ++lineFeeds;
    }
    return int(text.size());
}

int KeyByte(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return '\r';
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Tab:
        return 9;
    default:
        break;
    }
    const QString text = event.text();
    if (text.size() != 1) return -1;
    const char16_t c = text[0].unicode();
    return c <= 255 ? int(c) : -1;
}

TTerminalMemo::TTerminalMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
}

void TTerminalMemo::keyPressEvent(QKeyEvent* event) {
    const int byte = KeyByte(*event);
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll) || byte < 0) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (OnKeyPress) OnKeyPress(uint8_t(byte));
}
