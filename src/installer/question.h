#pragma once
// The question dialog of "ques": the question and up to six answers, each
// with the shell script that its choice runs.
#include <QDialog>
#include <array>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

class TQuestionForm : public QDialog {
    Q_OBJECT
public:
    // args is the program's argument vector: 2 the question, then for
    // answer k its caption (2k+1) and its script (2k+2).
    explicit TQuestionForm(std::vector<std::string> args, QWidget* parent = nullptr);

    // Asks until an answer with a script is chosen and starts that script
    // without waiting for it.
    void Ask(bool debug);

    QPlainTextEdit* Memo;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button6;
    std::array<QPushButton*, 6> Buttons() const;

    // Set when nobody can answer: the question is only logged.
    bool NoDisplay = false;

    // Escape and the close box end the dialog with the cancel result, 2:
    // the second answer.
    void reject() override;

private:
    std::string ParamStr(int index) const;
    int ParamCount() const;
    bool HasAnswer() const;

    std::vector<std::string> Args;
};
