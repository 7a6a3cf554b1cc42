#include "panel/TerminalMemo.h"

#include "platform/Clock.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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
    // The text is only ever set here: an undo history would keep every line
    // that was ever shown.
    setUndoRedoEnabled(false);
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

namespace {

QString Latin1Line(const std::string& line) {
    return QString::fromLatin1(line.data(), qsizetype(line.size()));
}

// How many lines from the top of shown to drop so that the most of what
// follows is the start of lines: the dropped count and the lines kept.
std::pair<size_t, size_t> BestAlignment(const std::deque<std::string>& shown,
                                        const std::deque<std::string>& lines) {
    size_t bestDrop = shown.size(), bestKept = 0;
    for (size_t drop = 0; drop < shown.size(); ++drop) {
        size_t kept = 0;
        while (drop + kept < shown.size() && kept < lines.size() &&
               shown[drop + kept] == lines[kept])
            ++kept;
        if (kept > bestKept) {
            bestDrop = drop;
            bestKept = kept;
        }
        if (drop + bestKept >= shown.size()) break; // nothing longer can follow
    }
    return {bestDrop, bestKept};
}

} // namespace

void TTerminalMemo::ShowLines(const std::deque<std::string>& lines) {
    QTextDocument* text = document();
    // Anything else that changed the text makes a whole new one.
    if (shown.empty() || text->blockCount() != int(shown.size())) {
        QString all;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) all += '\n';
            all += Latin1Line(lines[i]);
        }
        setPlainText(all);
        shown = lines;
        return;
    }
    const auto [drop, kept] = BestAlignment(shown, lines);
    QTextCursor edit(text);
    edit.beginEditBlock();
    if (drop > 0) {
        // The first dropped lines and their line feeds; when every line
        // goes, the last one's text too.
        edit.movePosition(QTextCursor::Start);
        if (drop < shown.size()) {
            edit.setPosition(text->findBlockByNumber(int(drop)).position(),
                             QTextCursor::KeepAnchor);
        } else {
            edit.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        }
        edit.removeSelectedText();
    }
    const size_t left = shown.size() - std::min(drop, shown.size());
    if (kept < left || kept < lines.size()) {
        // From the first line that differs to the end.
        QString tail;
        for (size_t i = kept; i < lines.size(); ++i) {
            if (i > kept || kept > 0) tail += '\n';
            tail += Latin1Line(lines[i]);
        }
        if (kept > 0) {
            edit.setPosition(text->findBlockByNumber(int(kept) - 1).position());
            edit.movePosition(QTextCursor::EndOfBlock);
        } else {
            edit.movePosition(QTextCursor::Start);
        }
        edit.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        edit.insertText(tail);
    }
    edit.endEditBlock();
    shown = lines;
}
