#pragma once
// The main window's terminal: the memo that shows the cutter's screen lines
// and hands typed keys on, and the rules that turn link text into its lines.
#include <QPlainTextEdit>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

// The terminal: read-only; a typed key goes to the handler instead of the
// text, while copying and scrolling keys keep their usual meaning.
class TTerminalMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TTerminalMemo(QWidget* parent = nullptr);
    std::function<void(uint8_t key)> OnKeyPress;

    // Shows the lines (Latin-1), one a block. Only the lines that changed
    // since the last call are laid out again: dropped from the top, added
    // at the end, or changed from some line on. Setting the whole text
    // each time laid out every line, up to 40 of 9999 columns, at every
    // tick of the main window's timer.
    void ShowLines(const std::deque<std::string>& lines);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::deque<std::string> shown;
};

// The byte a key press stands for, or -1 when it types nothing.
int KeyByte(const QKeyEvent& event);

// The text with NULs removed and every other byte below 32 or above 126
// written as "#" and its decimal code; blanks and control bytes at both
// ends are trimmed first.
std::string TerminalText(const std::string& text);
// Where the terminal's caret goes in the memo text: p + column, p the first
// position (from 1) with line LF characters before it; at most the end.
int TerminalCaretPosition(const std::string& text, int line, int column);
// "dd.hh:mm:ss.zzz " of the clock's local time.
std::string TerminalStamp();
