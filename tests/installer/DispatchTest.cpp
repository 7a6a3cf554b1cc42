/*
 * Checks how the form, when its timer fires, picks a handler from the first argument, logs the
 * command line and handles handler exceptions. TRecordingForm replaces each handler with one that
 * records its name, marked "(debug)" when the debug flag is passed, and may throw, so no real
 * command runs. Words match regardless of case. Some words have debug forms that set the flag,
 * some accept "debug" but ignore it, and the rest fall to the unsupported message. A thrown
 * exception becomes an error dialog and the window still closes.
 */
#include "InstallerTest.h"
#include "installer/mainform.h"

#include "FakeClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gmock/gmock.h>
#include <unistd.h>

#include <stdexcept>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Records which handler the dispatcher chose instead of running it.
class TRecordingForm : public TPermoraForm {
public:
    using TPermoraForm::TPermoraForm;
    void DeleteTreeCommand(bool d) override { Called("DeleteTreeCommand", d); }
    void DeleteFileCommand(bool d) override { Called("DeleteFileCommand", d); }
    void MoveCommand(bool d) override { Called("MoveCommand", d); }
    void CopyCommand() override { Called("CopyCommand", false); }
    void KillCommand() override { Called("KillCommand", false); }
    // Besides recording, this handler shows one message naming the command word, so tests can see
    // whether the dispatcher logs a handler's messages.
    void RegistryCommand() override {
        Called("RegistryCommand", false);
        // Command holds the word lower-cased: YRTSIGER shows "message of yrtsiger".
        showdisp("message of " + Command);
    }
    void PathCommand(bool d) override { Called("PathCommand", d); }
    void FixHelp(bool d) override { Called("FixHelp", d); }
    void InstallXolmDriver() override { Called("InstallXolmDriver", false); }
    void InstallBafoDriver() override { Called("InstallBafoDriver", false); }
    void AddFirewallException() override { Called("AddFirewallException", false); }
    void QuestionCommand(bool d) override { Called("QuestionCommand", d); }

    std::vector<std::string> Calls;
    // When non-empty, each handler throws a runtime_error with this text after recording its call.
    std::string Throw;

private:
    void Called(const std::string& name, bool debug) {
        Calls.push_back(name + (debug ? "(debug)" : ""));
        if (!Throw.empty()) throw std::runtime_error(Throw);
    }
};

// Puts "Permora" first as the program name.
std::vector<std::string> Argv(std::vector<std::string> params) {
    params.insert(params.begin(), "Permora");
    return params;
}

// Shown and logged for any word the dispatcher does not take.
const std::string Unsupported = "Only registry, path, deletefile, deletetree, move, kill, fixhelp, "
                                "xolmdriver, firewall, copy and ques commands supported.";

using Dispatch = TInstallerTest;

struct TWordCase {
    std::string Word;
    std::string Handler; // empty: the unsupported-command message
};

void PrintTo(const TWordCase& c, std::ostream* os) {
    *os << '"' << c.Word << '"';
}

class DispatchWords : public TInstallerTest, public testing::WithParamInterface<TWordCase> {};

// Each word gets two more arguments, one containing a space. The log must hold the command line
// first, each word followed by a space with no quoting, then any shown message.
TEST_P(DispatchWords, RunsTheHandlerOfTheWordAndLogsTheCommandLine) {
    const auto& c = GetParam();
    // The registry handler here shows one message through showdisp.
    const std::string shown = c.Handler.empty()                ? Unsupported
                              : c.Handler == "RegistryCommand" ? "message of registry"
                                                               : "";
    if (!shown.empty()) dialogs.ExpectMessage(shown);
    // Timer1Timer is called directly, so no window or event loop is involved.
    TRecordingForm form(Argv({c.Word, "Arg Two", "three"}));
    form.Timer1Timer();

    const std::string line = "Permora " + c.Word + " Arg Two three ";
    if (c.Handler.empty())
        EXPECT_THAT(form.Calls, IsEmpty());
    else
        EXPECT_THAT(form.Calls, ElementsAre(c.Handler));
    if (shown.empty())
        EXPECT_THAT(log->Lines(), ElementsAre(line));
    else
        EXPECT_THAT(log->Lines(), ElementsAre(line, shown));
}

// xolmdriverdebug, bafodriverdebug, firewalldebug and copydebug reach their handler without the
// flag. registrydebug and killdebug are refused like unknown words. The empty word is refused even
// with arguments after it.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchWords,
    testing::Values(
        TWordCase{"registry", "RegistryCommand"}, TWordCase{"fixhelp", "FixHelp"},
        TWordCase{"fixhelpdebug", "FixHelp(debug)"}, TWordCase{"path", "PathCommand"},
        TWordCase{"pathdebug", "PathCommand(debug)"}, TWordCase{"deletetree", "DeleteTreeCommand"},
        TWordCase{"DeleteTreeDebug", "DeleteTreeCommand(debug)"},
        TWordCase{"deletefile", "DeleteFileCommand"},
        TWordCase{"deletefiledebug", "DeleteFileCommand(debug)"}, TWordCase{"MOVE", "MoveCommand"},
        TWordCase{"movedebug", "MoveCommand(debug)"}, TWordCase{"ques", "QuestionCommand"},
        TWordCase{"quesdebug", "QuestionCommand(debug)"},
        TWordCase{"xolmdriver", "InstallXolmDriver"},
        TWordCase{"xolmdriverdebug", "InstallXolmDriver"},
        TWordCase{"bafodriver", "InstallBafoDriver"},
        TWordCase{"bafodriverdebug", "InstallBafoDriver"},
        TWordCase{"firewall", "AddFirewallException"},
        TWordCase{"firewalldebug", "AddFirewallException"}, TWordCase{"copy", "CopyCommand"},
        TWordCase{"copydebug", "CopyCommand"}, TWordCase{"Kill", "KillCommand"},
        // No debug forms, and words that are no command.
        TWordCase{"registrydebug", ""}, TWordCase{"killdebug", ""}, TWordCase{"yrtsigerdebug", ""},
        TWordCase{"delete", ""}, TWordCase{"", ""}),
    [](const auto& info) { return CaseName(info.index, info.param.Word); });

// With nothing after the program name, the usage text is shown and logged as 14 lines, split at
// "\r\n". The log text keeps the final "\r\n".
TEST_F(Dispatch, WithoutParametersShowsAndLogsTheUsageText) {
    const std::string usage =
        "No Command found in parameter list:\r\n"
        "Permora Build 17 5-11-11\r\n"
        "Permora registry HKEY_LOCAL_MACHINE|HKEY_CURRENT_USER key r|rw\r\n"
        "Permora path directory1 directory2 ...\r\n"
        "Permora deletetree directory1 directory2 ...\r\n"
        "Permora deletefile file1 file2 ...\r\n"
        "Permora kill application\r\n"
        "Permora move file msg\r\n"
        "Permora ques \"Question\" Answer1 \"Answer1 script\" Answer2 \"Answer2 script\" ... "
        "Answer6 \"Answer 6 script\"\r\n"
        "Permora xolmdriver\r\n"
        "Permora bafodriver\r\n"
        "Permora firewall application_path\r\n"
        "Permora copy srcpath destpath\r\n"
        "Permora fixhelp\r\n";
    dialogs.ExpectMessage(usage);
    TRecordingForm form(Argv({}));
    form.Timer1Timer();

    EXPECT_THAT(form.Calls, IsEmpty());
    EXPECT_EQ(log->Lines().size(), 14u);
    EXPECT_EQ(log->Lines().front(), "No Command found in parameter list:");
    EXPECT_TRUE(log->Text().ends_with("\r\nPermora fixhelp\r\n"));
}

// The yrtsiger word runs the registry handler, and its message is still shown. Neither the command
// line nor that message reaches the log.
TEST_F(Dispatch, SilentRegistryWordLogsNeitherCommandLineNorMessages) {
    dialogs.ExpectMessage("message of yrtsiger");
    TRecordingForm form(Argv({"YRTSIGER", "HKEY_CURRENT_USER", "\\Software\\secret", "rw"}));
    form.Timer1Timer();

    EXPECT_THAT(form.Calls, ElementsAre("RegistryCommand"));
    EXPECT_THAT(log->Lines(), IsEmpty());
}

// The same handler under the registry word logs both the command line and its message.
TEST_F(Dispatch, PlainRegistryWordLogsItsMessages) {
    dialogs.ExpectMessage("message of registry");
    TRecordingForm form(Argv({"registry", "HKEY_CURRENT_USER", "\\Software\\x", "rw"}));
    form.Timer1Timer();

    EXPECT_THAT(log->Lines(), ElementsAre("Permora registry HKEY_CURRENT_USER \\Software\\x rw ",
                                          "message of registry"));
}

// Shown is the error dialog text; Logged is the exact log afterwards.
struct TExceptionCase {
    std::vector<std::string> Params;
    std::string Shown;
    std::vector<std::string> Logged;
};

void PrintTo(const TExceptionCase& c, std::ostream* os) {
    *os << c.Params[0];
}

class DispatchExceptions : public TInstallerTest,
                           public testing::WithParamInterface<TExceptionCase> {};

// The window is shown first so the test can check that it is hidden after the exception dialog.
TEST_P(DispatchExceptions, AreShownNotLoggedAndTheWindowStillCloses) {
    dialogs.ExpectMessage(GetParam().Shown, TDialogKind::Error);
    TRecordingForm form(Argv(GetParam().Params));
    form.Throw = "automation failed";
    form.show();
    form.Timer1Timer();

    EXPECT_EQ(log->Lines(), GetParam().Logged);
    EXPECT_FALSE(form.isVisible());
}

// The dialog joins a fixed sentence, the lower-cased word with its first two params separated by
// spaces, and the exception text, using "\r". A missing second param leaves a trailing space
// ("/opt/app/run "), and a third param is dropped ("a b"). For yrtsiger only the sentence is shown
// and nothing is logged.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchExceptions,
    testing::Values(
        TExceptionCase{{"firewall", "/opt/app/run"},
                       "exception processing security modification\rfirewall /opt/app/run "
                       "\rautomation failed",
                       {"Permora firewall /opt/app/run "}},
        TExceptionCase{{"Copy", "a", "b", "c"},
                       "exception processing security modification\rcopy a b\rautomation failed",
                       {"Permora Copy a b c "}},
        TExceptionCase{{"yrtsiger", "HKEY_LOCAL_MACHINE", "\\k", "r"},
                       "exception processing security modification",
                       {}}),
    [](const auto& info) { return CaseName(info.index, info.param.Params[0]); });

// Uses the real form with a fake clock. Killing a program name that cannot exist still advances
// the steady clock by exactly 1000 ms before returning.
TEST_F(Dispatch, KillWaitsOneSecondBeforeClosing) {
    TScopedFakeClock fake;
    const auto before = fake.clock.Steady();
    TPermoraForm form(Argv({"kill", "no-such-program-" + std::to_string(getpid())}));
    form.Timer1Timer();

    EXPECT_EQ(fake.clock.Steady() - before, std::chrono::milliseconds(1000));
}

// The timer starts only when the window shows, with a 100 ms interval. Events are pumped for up to
// 5 s until the handler runs. The timer must then be stopped and the window hidden, so the command
// runs once.
TEST_F(Dispatch, TheTimerRunsTheCommandOnceAfterTheWindowShows) {
    TRecordingForm form(Argv({"copy", "a", "b"}));
    EXPECT_FALSE(form.Timer1->isActive());
    form.show();
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 100);
    EXPECT_EQ(form.windowTitle().toStdString(), "Permora");

    QElapsedTimer waited;
    waited.start();
    while (form.Calls.empty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_THAT(form.Calls, ElementsAre("CopyCommand"));
    EXPECT_FALSE(form.Timer1->isActive());
    EXPECT_FALSE(form.isVisible());
}

} // namespace
