/*
 * Tests the dialog layer behind GetDialogs: THeadlessDialogs, in use by default, answers without a
 * user, and TScriptedDialogs, while it exists, takes over GetDialogs, answers calls from a queue
 * of expectations in the order they were added and records each call. A mismatched text or kind,
 * an unexpected call, an answer that is no offered button and an expectation still queued when the
 * object is destroyed each raise a nonfatal gtest failure, which these tests catch with
 * EXPECT_NONFATAL_FAILURE. An unexpected call still gets an answer that changes nothing, so the
 * code under test can carry on.
 */
#include "shared/Dialogs.h"

#include "ScriptedDialogs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace {

using B = TDialogButton;

struct THarmlessCase {
    std::vector<B> buttons;
    B answer;
};

TEST(HeadlessDialogs, AnswerEachQuestionWithTheChoiceThatChangesNothing) {
    // The choice that changes nothing wins: Cancel over No, No over Yes, NoToAll when there is no
    // No, Abort among Abort, Retry and Ignore, Retry among Retry and Ignore, Ok for an empty list.
    const THarmlessCase cases[] = {
        {{B::Yes, B::No, B::Cancel}, B::Cancel},
        {{B::Yes, B::No}, B::No},
        {{B::Abort, B::Retry, B::Ignore}, B::Abort},
        {{B::Ok, B::Cancel}, B::Cancel},
        {{B::Yes, B::YesToAll, B::No, B::NoToAll}, B::No},
        {{B::Yes, B::YesToAll, B::NoToAll}, B::NoToAll},
        {{B::Ok}, B::Ok},
        {{B::Retry, B::Ignore}, B::Retry},
        {{}, B::Ok},
    };
    THeadlessDialogs headless;
    for (const THarmlessCase& c : cases) {
        EXPECT_EQ(HarmlessButton(c.buttons), c.answer);
        EXPECT_EQ(headless.Ask("Go on?", TDialogKind::Confirmation, c.buttons), c.answer);
    }
    // The headless InputQuery counts as cancelled, InputBox gives back its default, and every file
    // or folder picker returns no path.
    EXPECT_EQ(headless.InputQuery("Caption", "Prompt", "default"), std::nullopt);
    EXPECT_EQ(headless.InputBox("Caption", "Prompt", "default"), "default");
    EXPECT_EQ(headless.OpenFile("Open", "/tmp", "All files (*)"), std::nullopt);
    EXPECT_EQ(headless.SaveFile("Save", "/tmp/x", "All files (*)"), std::nullopt);
    EXPECT_EQ(headless.PickFolder("Folder", "/tmp"), std::nullopt);
}

TEST(HeadlessDialogs, AreInUseUntilOthersAreInstalled) {
    EXPECT_NE(dynamic_cast<THeadlessDialogs*>(&GetDialogs()), nullptr);
    {
        TScriptedDialogs scripted;
        // While scripted exists, GetDialogs returns it; once it is destroyed, the headless dialogs
        // are back.
        EXPECT_EQ(&GetDialogs(), &scripted);
    }
    EXPECT_NE(dynamic_cast<THeadlessDialogs*>(&GetDialogs()), nullptr);
}

TEST(ScriptedDialogs, AnswerInOrder) {
    TScriptedDialogs dialogs;
    // Each Expect call returns the object so they chain, and the calls below must come in this
    // same order.
    dialogs.ExpectMessage("Done.", TDialogKind::Information)
        .ExpectAsk("Overwrite?", B::Yes)
        .ExpectInput("Name:", std::string("cutter"))
        .ExpectInput("Again:", std::nullopt)
        .ExpectOpenFile("Open cut file", std::string("/tmp/a.plt"))
        .ExpectSaveFile("Save backup", std::nullopt)
        .ExpectPickFolder("Data folder", std::string("/tmp"));
    TDialogs& d = GetDialogs();
    d.ShowMessage("Done.", TDialogKind::Information);
    EXPECT_EQ(d.Ask("Overwrite?", TDialogKind::Confirmation, {B::Yes, B::No}), B::Yes);
    EXPECT_EQ(d.InputBox("Caption", "Name:", "x"), "cutter");
    // With no answer, InputBox returns its own preset "kept", not the "x" of the earlier call.
    EXPECT_EQ(d.InputBox("Caption", "Again:", "kept"), "kept");
    EXPECT_EQ(d.OpenFile("Open cut file", "", ""), "/tmp/a.plt");
    EXPECT_EQ(d.SaveFile("Save backup", "", ""), std::nullopt);
    EXPECT_EQ(d.PickFolder("Data folder", ""), "/tmp");
    // All seven expectations were used, and each was recorded as shown.
    EXPECT_EQ(dialogs.Pending(), 0u);
    EXPECT_EQ(dialogs.Shown().size(), 7u);
}

// A wrong filter, default, caption or preset folder must be visible to a test.
TEST(ScriptedDialogs, RecordAllEachCallAskedAndTheAnswer) {
    using K = TScriptedKind;
    TScriptedDialogs dialogs;
    // ExpectMessage with no kind accepts the Warning shown below without a failure.
    dialogs.ExpectMessage("Done.")
        .ExpectAsk("Overwrite?", B::No)
        .ExpectInput("Copy Count", std::string("3"))
        .ExpectInput("Again:", std::nullopt)
        .ExpectOpenFile("Open", std::string("/tmp/a.plt"))
        .ExpectSaveFile("Save As", std::nullopt)
        .ExpectPickFolder("Data folder", std::string("/tmp"));
    TDialogs& d = GetDialogs();
    d.ShowMessage("Done.", TDialogKind::Warning);
    d.Ask("Overwrite?", TDialogKind::Confirmation, {B::Yes, B::No});
    d.InputQuery("Enter number of copies", "Copy Count", "1");
    d.InputBox("Size", "Again:", "10");
    d.OpenFile("Open", "/data/*.plt", "Cut files (*.plt)");
    d.SaveFile("Save As", "/data/plotdata.xls", "Excel (*.xls)");
    d.PickFolder("Data folder", "/data");
    // Fields left out must hold their defaults: there is no answer where the dialog was cancelled,
    // and button appears only on Ask.
    const std::vector<TAskedDialog> expected = {
        {.kind = K::Message, .text = "Done.", .dialogKind = TDialogKind::Warning},
        {.kind = K::Ask,
         .text = "Overwrite?",
         .dialogKind = TDialogKind::Confirmation,
         .buttons = {B::Yes, B::No},
         .button = B::No},
        {.kind = K::Input,
         .caption = "Enter number of copies",
         .text = "Copy Count",
         .preset = "1",
         .answer = "3"},
        {.kind = K::Input, .caption = "Size", .text = "Again:", .preset = "10"},
        {.kind = K::OpenFile,
         .text = "Open",
         .preset = "/data/*.plt",
         .filter = "Cut files (*.plt)",
         .answer = "/tmp/a.plt"},
        {.kind = K::SaveFile,
         .text = "Save As",
         .preset = "/data/plotdata.xls",
         .filter = "Excel (*.xls)"},
        {.kind = K::PickFolder, .text = "Data folder", .preset = "/data", .answer = "/tmp"},
    };
    EXPECT_EQ(dialogs.Asked(), expected);
    // Asked with a kind keeps only calls of that kind, here the two input boxes, in call order.
    EXPECT_EQ(dialogs.Asked(K::Input).size(), 2u);
    EXPECT_EQ(DescribeAsked(dialogs.Asked(K::Input)[0]),
              "input box \"Enter number of copies\": \"Copy Count\", preset \"1\", answered "
              "\"3\"");
}

// An unexpected call is recorded too, answered as Cancel or the harmless button.
TEST(ScriptedDialogs, RecordAnUnexpectedCallWithTheHarmlessAnswer) {
    TScriptedDialogs dialogs;
    // An unexpected InputQuery is recorded with its preset and no answer; the unexpected Ask is
    // answered No, the harmless choice of Yes and No.
    EXPECT_NONFATAL_FAILURE(GetDialogs().InputQuery("Caption", "Name:", "x"),
                            "unanswered dialog, nothing was expected: input box \"Caption\"");
    EXPECT_NONFATAL_FAILURE(GetDialogs().Ask("Go?", TDialogKind::Confirmation, {B::Yes, B::No}),
                            "unanswered");
    ASSERT_EQ(dialogs.Asked().size(), 2u);
    EXPECT_EQ(dialogs.Asked()[0].preset, "x");
    EXPECT_EQ(dialogs.Asked()[0].answer, std::nullopt);
    EXPECT_EQ(dialogs.Asked()[1].button, B::No);
}

TEST(ScriptedDialogs, FailOnAnUnexpectedDialog) {
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage("Saved.", TDialogKind::Information);
    // Texts must match exactly: "Saved!" is not "Saved.".
    EXPECT_NONFATAL_FAILURE(GetDialogs().ShowMessage("Saved!", TDialogKind::Information),
                            "unexpected dialog message: \"Saved!\"");
    // A question with the message's text still fails, since the queued expectation is a message;
    // it gets No.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EQ(GetDialogs().Ask("Saved.", TDialogKind::Confirmation, {B::Yes, B::No}), B::No),
        "unexpected dialog question");
    // A matching text shown with a different kind than expected fails and names both kinds.
    EXPECT_NONFATAL_FAILURE(GetDialogs().ShowMessage("Saved.", TDialogKind::Error),
                            "shown as Error, expected Information");
}

TEST(ScriptedDialogs, FailOnADialogNobodyAnswers) {
    TScriptedDialogs dialogs;
    // With nothing queued, InputBox fails the test but still returns its default.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EQ(GetDialogs().InputBox("Caption", "Name:", "default"), "default"),
        "unanswered dialog");
}

// The expected Yes is not among the offered buttons, so the call fails and is answered Cancel, the
// harmless one of Retry and Cancel.
TEST(ScriptedDialogs, FailOnAnAnswerThatIsNoButton) {
    TScriptedDialogs dialogs;
    dialogs.ExpectAsk("Retry?", B::Yes);
    EXPECT_NONFATAL_FAILURE(
        EXPECT_EQ(GetDialogs().Ask("Retry?", TDialogKind::Warning, {B::Retry, B::Cancel}),
                  B::Cancel),
        "has no button Yes");
}

TEST(ScriptedDialogs, FailWhenAnExpectedDialogNeverCame) {
    // The braces make dialogs go out of scope inside the macro, where the leftover expectation is
    // reported as it is destroyed.
    EXPECT_NONFATAL_FAILURE(
        {
            TScriptedDialogs dialogs;
            dialogs.ExpectMessage("Saved.");
        },
        "expected dialog never came: message: \"Saved.\"");
}

} // namespace
