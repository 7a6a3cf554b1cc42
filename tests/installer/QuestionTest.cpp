// ques offscreen: a timer answers the dialog while it runs; the chosen
// script leaves a marker file.
#include "installer/question.h"
#include "InstallerTest.h"
#include "installer/mainform.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using TAction = std::function<void(TQuestionForm&)>;

// k counts from 1, so Press(f, 2) clicks Buttons()[1].
void Press(TQuestionForm& form, int k) {
    form.Buttons()[static_cast<size_t>(k - 1)]->click();
}

class Question : public TInstallerTest {
protected:
    // Runs the command; each time the dialog shows, the next action answers.
    void Run(std::vector<std::string> params, std::vector<TAction> actions) {
        params.insert(params.begin(), "Permora");
        TPermoraForm form(params);
        // The dialog belongs to the form, so this reference is valid only while form lives.
        TQuestionForm& dialog = *form.QuestionForm;
        size_t next = 0;
        QTimer timer;
        timer.setInterval(10);
        // The timer fires inside the dialog's modal loop, which runs within Timer1Timer. It acts
        // only while this dialog is the active modal window.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() != &dialog) return;
            // If the dialog shows more times than there are actions, the test fails and the dialog
            // is closed with result 0, so the test cannot hang.
            if (next == actions.size()) {
                ADD_FAILURE() << "the dialog showed once more";
                dialog.done(0);
                return;
            }
            // The captions and the question are recorded before the action, because the action
            // ends the dialog.
            Captions.push_back(VisibleCaptions(dialog));
            Asked = dialog.Memo->toPlainText().toStdString();
            actions[next++](dialog);
        });
        timer.start();
        form.Timer1Timer();
        // Timer1Timer has returned, so every round of the dialog is over.
        EXPECT_EQ(next, actions.size()) << "the dialog showed fewer times";
    }

    static std::vector<std::string> VisibleCaptions(const TQuestionForm& dialog) {
        std::vector<std::string> captions;
        // Only visible buttons are listed; a hidden one means its caption did not get a button.
        for (QPushButton* button : dialog.Buttons())
            if (button->isVisible()) captions.push_back(button->text().toStdString());
        return captions;
    }

    // A script that writes its answer into the marker file.
    std::string Writes(const std::string& answer) {
        // The single quotes keep the marker path as one word for the shell.
        return "echo " + answer + " > '" + tmp / "marker" + "'";
    }

    // The detached script's marker, waited for a few seconds at most.
    std::string Marker() {
        // Waits up to 500 × 10 ms, that is 5 seconds. The extra 20 ms gives echo time to finish,
        // since the redirection creates the file before anything is written to it.
        for (int i = 0; i < 500 && !Exists(tmp / "marker"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Exists(tmp / "marker") ? ReadFile(tmp / "marker") : "";
    }

    std::vector<std::vector<std::string>> Captions;
    std::string Asked;
};

TEST_F(Question, TheSecondButtonRunsTheSecondScript) {
    Run({"ques", "Install the samples?", "Yes", Writes("one"), "No", Writes("two")},
        {[](TQuestionForm& f) { Press(f, 2); }});

    EXPECT_EQ(Marker(), "two\n");
    EXPECT_EQ(Asked, "Install the samples?");
    EXPECT_THAT(Captions, ElementsAre(ElementsAre("Yes", "No")));
}

// Escape and closing give the cancel result: the second answer.
TEST_F(Question, EscapeOrClosingSelectsTheSecondAnswer) {
    // Both ways give the cancel result, so both must run the second script.
    const TAction ways[] = {[](TQuestionForm& f) { QTest::keyClick(&f, Qt::Key_Escape); },
                            [](TQuestionForm& f) { f.close(); }};
    for (const TAction& way : ways) {
        Run({"ques", "Which?", "A", Writes("a"), "B", Writes("b")}, {way});
        EXPECT_EQ(Marker(), "b\n");
        // The marker is removed so the next round's Marker waits for a new file.
        ASSERT_EQ(unlink((tmp / "marker").c_str()), 0);
    }
}

// Without a second answer Escape, like an empty script, is no answer.
TEST_F(Question, EscapeWithoutASecondAnswerOrAnEmptyScriptAsksAgain) {
    // One message follows Escape, because the second script is empty; the other follows pressing
    // A, whose script is also empty. Only C then runs.
    dialogs.ExpectMessage("No answer given").ExpectMessage("No answer given");
    Run({"ques", "Which?", "A", "", "B", "", "C", Writes("c")},
        {[](TQuestionForm& f) { QTest::keyClick(&f, Qt::Key_Escape); },
         [](TQuestionForm& f) { Press(f, 1); }, [](TQuestionForm& f) { Press(f, 3); }});

    EXPECT_EQ(Marker(), "c\n");
    // Every round shows the same three captions, so checking the last round is enough.
    EXPECT_THAT(Captions.back(), ElementsAre("A", "B", "C"));
}

TEST_F(Question, ACaptionWithoutItsScriptShowsNoButton) {
    // Seven pairs are given but six buttons are expected: the seventh pair gets no button.
    Run({"ques", "Q", "1", Writes("1"), "2", Writes("2"), "3", Writes("3"), "4", Writes("4"), "5",
         Writes("5"), "6", Writes("6"), "7", Writes("7")},
        {[](TQuestionForm& f) { Press(f, 6); }});
    EXPECT_EQ(Marker(), "6\n");
    EXPECT_THAT(Captions, ElementsAre(ElementsAre("1", "2", "3", "4", "5", "6")));

    Captions.clear();
    ASSERT_EQ(unlink((tmp / "marker").c_str()), 0);
    // "2" has no script, so only one button is shown.
    Run({"ques", "Q", "1", Writes("1"), "2"}, {[](TQuestionForm& f) { Press(f, 1); }});
    EXPECT_EQ(Marker(), "1\n");
    EXPECT_THAT(Captions, ElementsAre(ElementsAre("1")));
}

// Nothing could end the dialog: the question is shown with OK instead.
TEST_F(Question, AQuestionWithoutAnswersIsShownWithOkAndRunsNothing) {
    // With no usable answer, each question comes as a plain message and the dialog never shows, so
    // the list of actions is empty.
    dialogs.ExpectMessage("Nothing to choose").ExpectMessage("Only empty");
    Run({"ques", "Nothing to choose"}, {});
    Run({"ques", "Only empty", "A", ""}, {});
}

TEST_F(Question, TheDebugFormShowsTheCommandAndNothingIsLogged) {
    const std::string script = Writes("x");
    // The debug form shows the shell command before running it.
    dialogs.ExpectMessage("running batch file '/bin/sh -c " + script + "'");
    Run({"quesdebug", "Q", "X", script}, {[](TQuestionForm& f) { Press(f, 1); }});

    EXPECT_EQ(Marker(), "x\n");
    // The logged command line ends with a blank after its last parameter, and no other line is
    // logged.
    EXPECT_THAT(log->Lines(), ElementsAre("Permora quesdebug Q X " + script + " "));
}

TEST_F(Question, TheScriptRunsInASessionOfItsOwn) {
    // The sixth field of /proc/$$/stat is the session id; it equals the shell's own pid only when
    // the shell leads its own session.
    const std::string script = "read pid comm state ppid pgrp session rest < /proc/$$/stat; "
                               "[ \"$session\" = \"$$\" ] && echo own > '" +
                               tmp / "marker" + "'";
    Run({"ques", "Q", "X", script}, {[](TQuestionForm& f) { Press(f, 1); }});

    EXPECT_EQ(Marker(), "own\n");
}

TEST_F(Question, WithoutADisplayTheQuestionIsOnlyLogged) {
    std::vector<std::string> params{"Permora", "ques", "Proceed?", "Yes", Writes("yes")};
    TPermoraForm form(params);
    // Setting this before dispatch makes the command take the no-display path even though the
    // offscreen platform is running.
    form.QuestionForm->NoDisplay = true;
    form.Timer1Timer();

    // Waits for any script that would have been started in the background.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Exists(tmp / "marker"));
    EXPECT_THAT(log->Lines(), ElementsAre("Permora ques Proceed? Yes " + Writes("yes") + " ",
                                          "ques without a display, not asked: Proceed?"));
}

TEST_F(Question, TheDialogHasNoCloseBox) {
    TPermoraForm form({"Permora"});
    const TQuestionForm& dialog = *form.QuestionForm;
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Question");
    EXPECT_EQ(dialog.size(), QSize(204, 262));
    // With both hints cleared, the window offers no close control.
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(dialog.Button4->geometry(), QRect(104, 160, 75, 25));
    EXPECT_EQ(dialog.Memo->geometry(), QRect(8, 8, 177, 105));
}

} // namespace
