/*
 * Shows the "ques" dialog as a fixed 204 by 262 window with a read-only memo and six buttons, and
 * fills them from the argument vector when Ask is called. Each button ends exec with its own
 * number, 1 to 6, and reject ends it with 2. Ask shows the dialog again until the chosen answer
 * has a non-empty script, then starts "/bin/sh -c script" without waiting for it. Without a
 * display the question is only logged.
 */
#include "installer/question.h"

#include "shared/Dialogs.h"
#include "shared/LogOutput.h"
#include "shared/utils.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// The length is passed explicitly, so the whole std::string is converted through the local 8-bit
// encoding, embedded NULs included.
QString Widget(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

struct TButtonPlace {
    int Left;
    int Top;
};
// Button k uses entry k-1: two columns at 16 and 104, three rows 32 apart.
const TButtonPlace ButtonPlaces[6] = {{16, 128},  {104, 128}, {16, 160},
                                      {104, 160}, {16, 192},  {104, 192}};

} // namespace

TQuestionForm::TQuestionForm(std::vector<std::string> args, QWidget* parent)
    : QDialog(parent), Args(std::move(args)) {
    // No close box: an answer is the only way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle("Question");
    setFixedSize(204, 262);
    Memo = new QPlainTextEdit(this);
    Memo->setGeometry(8, 8, 177, 105);
    Memo->setReadOnly(true);
    QPushButton** fields[6] = {&Button1, &Button2, &Button3, &Button4, &Button5, &Button6};
    for (int k = 0; k < 6; ++k) {
        auto* button = new QPushButton(QString("Button%1").arg(k + 1), this);
        button->setGeometry(ButtonPlaces[k].Left, ButtonPlaces[k].Top, 75, 25);
        button->setAutoDefault(false);
        // The dialog's result is the button's number, 1 to 6; 0 stays only if exec ends some other
        // way.
        connect(button, &QPushButton::clicked, this, [this, k] { done(k + 1); });
        *fields[k] = button;
    }
}

void TQuestionForm::reject() {
    done(2);
}

std::array<QPushButton*, 6> TQuestionForm::Buttons() const {
    return {Button1, Button2, Button3, Button4, Button5, Button6};
}

std::string TQuestionForm::ParamStr(int index) const {
    return index >= 0 && static_cast<size_t>(index) < Args.size() ? Args[index] : std::string();
}

int TQuestionForm::ParamCount() const {
    // args[0] is not counted: {"prog","ques","Q?","Yes","yes.sh"} has size 5 and gives 4.
    return Args.empty() ? 0 : static_cast<int>(Args.size()) - 1;
}

// Some button runs a script when pressed.
bool TQuestionForm::HasAnswer() const {
    // Answer k exists when its script index 2k+2 is an argument, which is the case when ParamCount
    // > 2k+1. With ParamCount 4, k=1 gives 4 > 3, so "yes.sh" at index 4 is checked.
    for (int k = 1; k <= 6; ++k)
        if (ParamCount() > 2 * k + 1 && !ParamStr(2 * k + 2).empty()) return true;
    return false;
}

void TQuestionForm::Ask(bool debug) {
    const std::string question = ParamStr(2);
    if (NoDisplay) {
        GetLog()->Write("ques without a display, not asked: " + question, true, true);
        return;
    }
    Memo->setPlainText(Widget(question));
    const auto buttons = Buttons();
    for (int k = 1; k <= 6; ++k) {
        // The caption is set even on a hidden button; beyond the arguments it becomes "".
        buttons[k - 1]->setVisible(ParamCount() > 2 * k + 1);
        buttons[k - 1]->setText(Widget(ParamStr(2 * k + 1)));
    }
    // Nothing could end the dialog.
    if (!HasAnswer()) {
        GetDialogs().ShowMessage(question, TDialogKind::Information);
        return;
    }
    std::string script;
    while (script.empty()) {
        // The dialog is hidden and its result cleared before each exec, so a round that ends
        // without a button gives 0, and 0 selects no script.
        if (isVisible()) hide();
        setResult(0);
        const int chosen = exec();
        // The cancel result 2 picks the second answer, so Escape runs that answer's script if it
        // has one.
        if (chosen >= 1 && chosen <= 6) script = ParamStr(2 * chosen + 2);
        if (script.empty()) GetDialogs().ShowMessage("No answer given", TDialogKind::Information);
    }
    const std::vector<std::string> command{"/bin/sh", "-c", script};
    if (debug)
        GetDialogs().ShowMessage("running batch file '/bin/sh -c " + script + "'",
                                 TDialogKind::Information);
    RunDetached(command);
}
