// The main window's diagnostics, interconnect requests, job control, sensor
// loop, calibration read-out and square, file sending and firmware upload,
// offscreen on the test clock against a scripted cutter.
#include "PanelFixture.h"
#include "ProgressRecorder.h"
#include "PumpedPort.h"
#include "ReadRefusal.h"
#include "ScriptedPort.h"

#include "link/usbdevs.h"
#include "panel/diagnostics/Calibrate.h"
#include "panel/diagnostics/LineTest.h"
#include "panel/diagnostics/Memory.h"
#include "panel/diagnostics/grvsensor.h"
#include "panel/settings/Tegrion.h"
#include "panel/settings/joystick.h"
#include "shared/EventNesting.h"
#include "shared/Option.h"
#include "shared/ProgressHook.h"
#include "shared/ui/progress.h"
#include "shared/utils.h"
#include "sim/SimLoader.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <gmock/gmock.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <sys/stat.h>

using namespace std::chrono_literals;
using testing::HasSubstr;
using Texts = std::vector<std::string>;

namespace {

// A device whose every write fails.
class TFailingWrites : public TScriptedTransport {
public:
    using TScriptedTransport::TScriptedTransport;
    // Every write reports failure the way a system call does, with errno set to EIO and -1
    // returned, so the port under test sees a device that takes no byte at all; SetUp picks this
    // transport only while failWrites is set.
    int write(const char*, int) override {
        errno = EIO;
        return -1;
    }
};

// Measures the longest text handed to the link at once.
class TMeasuredPort : public TPumpedPort {
public:
    using TPumpedPort::TPumpedPort;
    // The size is recorded before the text goes on, and the hook runs only after the base class
    // has handled it, so a hook that resizes the file or sets CancelRequested acts between two
    // pieces of one send.
    void send_text(const std::string& text) override {
        longest = std::max(longest, text.size());
        TPumpedPort::send_text(text);
        if (sent) sent(text);
    }
    // The largest text size seen by this port object; ALongFileGoesInPiecesAsOneText compares it
    // with 1536 KiB to show the file never goes whole.
    size_t longest = 0;
    std::function<void(const std::string&)> sent; // after each text
};

// Fixture that opens the main window offscreen on the test clock and makes every port talk to one
// shared scripted cutter, whose answers come from the replies map and the onMessage hook.
class JobCommands : public TPanelClockTest {
protected:
    // Advanced is set before MakeWindows so the job items exist enabled; the port factory and the
    // cutter's answer are installed before any test opens a port.
    void SetUp() override {
        TPanelClockTest::SetUp();
        // Hidden items read as disabled: the job items are advanced ones.
        GetOption().Advanced = true;
        MakeWindows();
        Activate();
        main->MakePortObject = [this](const std::string& name, int baud, uint8_t parity,
                                      int dataBits, uint8_t stopBits, int bufferSize,
                                      bool noHandshake) -> std::shared_ptr<TSerial> {
            // Counted before the throw, so a failed attempt still counts; tests compare portsMade
            // before and after to prove no port was made or reopened.
            ++portsMade;
            if (makeFails) throw std::runtime_error("no port");
            // Each port gets a new transport over the same scripted cutter, so messages, written
            // bytes and replies carry over when the panel closes and reopens its port.
            std::unique_ptr<TLinkTransport> transport =
                failWrites ? std::make_unique<TFailingWrites>(scripted)
                           : std::make_unique<TScriptedTransport>(scripted);
            return MakePort<TMeasuredPort>(name, baud, parity, dataBits, stopBits, bufferSize,
                                           noHandshake, std::move(transport));
        };
        // Runs for each message the cutter takes. The time is recorded first for the loop-pace
        // checks, then the hook runs, so text it says is queued ahead of the mapped reply. A
        // message with no entry gets no answer, which the panel sees as a silent cutter.
        scripted->answer = [this](TScriptedCutter& c, const std::string& message) {
            times.push_back(GetClock().Steady());
            if (onMessage) onMessage(message);
            const auto found = replies.find(message);
            // The key is the whole message with its ESC in front; the reply goes back with a CR,
            // e.g. replies[Esc + ".vrev2get:"] = "R7" answers with "R7\r".
            if (found != replies.end()) c.Say(found->second + "\r");
        };
        // A zero interval makes the timer fire whenever the event loop runs out of events,
        // including inside the panel's own waits, so the pumped port is serviced while a command
        // is in progress.
        pump.setInterval(0);
        QObject::connect(&pump, &QTimer::timeout, [this] {
            // The cast gives null when no port is open or the port is another kind, and pumping is
            // then skipped.
            if (auto port = std::dynamic_pointer_cast<TPumpedPort>(main->ComPort())) port->Pump();
        });
        pump.start();
    }
    void TearDown() override {
        // The pump stops first so it cannot fire against a window the base teardown has already
        // destroyed.
        pump.stop();
        TPanelClockTest::TearDown();
    }

    std::shared_ptr<TSerial> Port() {
        // EXPECT rather than ASSERT because ASSERT cannot return from a function with a value; a
        // null port still lets the marks be taken.
        const auto port = OpenPort();
        EXPECT_NE(port, nullptr);
        // The three marks make Sent, Written and LogLines report only what happens after this
        // call, so a loop of cases can call Port() once per case.
        mark = scripted->Messages().size();
        writtenMark = scripted->Written().size();
        logMark = LogText().size();
        return port;
    }
    // The log lines written since Port(), without their time stamps.
    Texts LogLines() { return LogLinesFrom(logMark); }
    // Every status bar text from now on, with the reply time-out in effect
    // when it was shown: "text (45 s)".
    void RecordStatus() {
        // The slot reads the time-out at the moment the text is shown. Empty texts, which come
        // when the bar is cleared, are skipped, and -1 stands for no port.
        QObject::connect(main->StatusBar, &QStatusBar::messageChanged, [this](const QString& m) {
            if (m.isEmpty()) return;
            const auto port = main->ComPort();
            // reply_timeout is a span in days; Seconds turns it into seconds and lround rounds it,
            // e.g. 45/86400 day gives "45".
            const long seconds = port ? std::lround(Seconds(port->reply_timeout.load())) : -1;
            statuses.push_back(m.toStdString() + " (" + std::to_string(seconds) + " s)");
        });
    }
    // The messages since Port().
    Texts Sent() {
        const Texts all = scripted->Messages();
        // The min keeps the start within the list when it holds fewer messages than mark, so the
        // result is then empty rather than out of range.
        return Texts(all.begin() + long(std::min(mark, all.size())), all.end());
    }
    std::string Written() { return scripted->Written().substr(writtenMark); }
    // A TDaySpan is a fraction of a day, so the factor is 86400 s per day: the 600 s diagnostic
    // time-out is 600/86400, about 0.00694 day.
    static double Seconds(TDaySpan span) { return span * 86400; }

    // Shared by every transport SetUp makes, so its records outlive any one port object.
    std::shared_ptr<TScriptedCutter> scripted = std::make_shared<TScriptedCutter>();
    std::map<std::string, std::string> replies;
    std::function<void(const std::string&)> onMessage;
    std::vector<std::chrono::steady_clock::time_point> times;
    bool makeFails = false;
    bool failWrites = false; // the port's device takes no byte
    // Positions in the message list, the written bytes and the log text taken by Port().
    size_t mark = 0;
    size_t writtenMark = 0;
    size_t logMark = 0;
    Texts statuses;
    QTimer pump;
};

// Each request the panel sends reaches the cutter with this byte in front, so every expected
// message is built as Esc plus the request.
const std::string Esc = "\x1b";

// ---- numbered diagnostics

// The handler as a plain function of the window (sanitizer builds check
// calls through pointers to members of a class with two bases strictly).
#define CLICK(name) [](TMainFrm& m) { m.name(nullptr); }
using THandler = void (*)(TMainFrm&);

// One numbered diagnostic: the handler to click, the request it must send, the reply time-out in
// seconds it must set, and a line its click must write to the log.
struct TDiagnosticCase {
    THandler handler;
    const char* bytes;
    double timeout; // seconds
    const char* logLine;
};

// Diagnostic 21 differs from the rest by its 630 s time-out; case 8 alone asks for confirmation
// first.
const TDiagnosticCase diagnosticCases[] = {
    {CLICK(ConfidenceTest02MenuClick), ".cdiag_run;2:", 600, "Confidence Test 02 Menu Click"},
    {CLICK(DefaultCalibration08MenuClick), ".cdiag_run;8:", 600, "Default Calibration Menu Click"},
    {CLICK(LineSensor211Click), ".cdiag_run;21:", 630, "Line Sensor 21 Menu Click"},
    {CLICK(ReedSwitch24MenuClick), ".cdiag_run;24:", 600, "Reed Switch 24 Menu Click"},
    {CLICK(LEDandHEXDisplay29MenuClick), ".cdiag_run;29:", 600,
     "Led and Hex Display 29 Menu Click"},
    {CLICK(ButtonDiagnostic31MenuClick), ".cdiag_run;31:", 600, "Button Diagnostic 31 Menu Click"},
    {CLICK(FlagPosition34MenuClick), ".cdiag_run;34:", 600, "Flag Position 34 Menu Click"},
    {CLICK(LiftLowerContinuous37MenuClick), ".cdiag_run;37:", 600,
     "Lift Lower Continuous 37 Menu Click"},
    {CLICK(LiftLowerDemand38MenuClick), ".cdiag_run;38:", 600, "Lift Lower Demand 38 Menu Click"},
    {CLICK(DefaultGains48MenuClick), ".cdiag_run;48:", 600, "Default Gains 48 Menu Click"},
    {CLICK(FlagSetup58MenuClick), ".cdiag_run;58:", 600, "Flag setup 58 Menu Click"},
    {CLICK(LabelMode1Click), ".cdiag_run;64:", 600, "Set label mode 64 Menu Click"},
};

// Only diagnostic 8 asks this question before sending; the test answers Yes, and another test
// answers No.
const char* const DefaultCalibrationWarning =
    "Warning: running diagnostic 8 (default calibration) will default the\r\n"
    "calibration constants to the nominal tolerances of the mechananical parts\r\n"
    "in the cutter.  This will erase any calibrate (07) and will change the\r\n"
    "the size of cut objects.  After running this diagnostic you will need to\r\n"
    "recalibrate the cutter using calibrate (07) diagnostic.\r\n"
    "Are you sure you want to run diagnostic 8 (default calibration)?";

// Each case starts with terminal mode off and the chart view shown, so the checks prove the
// handler itself turns the terminal on, sets the time-out before the request goes and leaves it
// set afterwards.
TEST_F(JobCommands, EachDiagnosticSendsItsNumberUnderItsTimeOut) {
    for (const TDiagnosticCase& c : diagnosticCases) {
        SCOPED_TRACE(c.bytes);
        const auto port = Port();
        main->SetTerminalMode(false);
        main->ChartMenuClick(nullptr);
        // Only case 8 is given a scripted answer; the other handlers ask nothing.
        if (std::string(c.bytes) == ".cdiag_run;8:")
            dialogs->ExpectAsk(DefaultCalibrationWarning, TDialogButton::Yes);
        // The time-out is in effect when the command goes, and after it.
        double atSend = 0;
        // Reading the time-out inside the hook catches its value while the request is being
        // written, not only once the handler returns.
        onMessage = [&](const std::string&) { atSend = Seconds(port->reply_timeout.load()); };
        c.handler(*main);
        EXPECT_EQ(Sent(), Texts{Esc + c.bytes});
        EXPECT_NEAR(atSend, c.timeout, 1e-6);
        EXPECT_NEAR(Seconds(port->reply_timeout.load()), c.timeout, 1e-6);
        // Both the port's flag and the menu check must show terminal mode after any diagnostic.
        EXPECT_TRUE(port->terminal_mode.load());
        EXPECT_TRUE(main->TerminalMenu->isChecked());
        EXPECT_THAT(LogLines(), testing::Contains(c.logLine));
    }
}

// With No the handler must stop before both the request and the time-out change, so the time-out
// is compared with its exact value before the click.
TEST_F(JobCommands, DefaultCalibrationAnsweredNoSendsNothingAndKeepsTheTimeOut) {
    const auto port = Port();
    const TDaySpan before = port->reply_timeout.load();
    dialogs->ExpectAsk(DefaultCalibrationWarning, TDialogButton::No);
    main->DefaultCalibration08MenuClick(nullptr);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(port->reply_timeout.load(), before);
}

TEST_F(JobCommands, DiagnosticWithNoPortChosenSendsNothing) {
    // An empty port option makes the handler ask for a port; the scripted selection of -1 picks
    // none, so no port object may be made and no byte written.
    GetOption().Port = "";
    selectionAnswers = {-1};
    main->ConfidenceTest02MenuClick(nullptr);
    EXPECT_EQ(main->ComPort(), nullptr);
    EXPECT_EQ(portsMade, 0);
    EXPECT_TRUE(scripted->Written().empty());
}

// ---- the interconnect one-shots

struct TOneShotCase {
    // One interconnect request: message is the text the reply is appended to in the dialog (null
    // for no dialog, "" for the bare reply), and terminal is the TerminalMode expected afterwards.
    THandler handler;
    const char* request;
    const char* message; // null: none
    bool terminal;
    const char* logLine;
};

// Only the dynamic interconnect request leaves terminal mode off; the motor and sensor requests
// show no dialog at all.
const TOneShotCase oneShotCases[] = {
    {CLICK(ResetServiceLoopSensorClick), ".winterresetsensor:", nullptr, true,
     "Reset Service Loop Sensor Click"},
    {CLICK(SupplyMotorOffClick), ".wintersupply;0:", nullptr, true, "Supply Motor Off Click"},
    {CLICK(SupplyMotorOnClick), ".wintersupply;1:", nullptr, true, "Supply Motor On Click"},
    {CLICK(TakeupMotorOffClick), ".wintertakeup;0:", nullptr, true, "Takeup Motor Off Click"},
    {CLICK(TakeupMotorOnClick), ".wintertakeup;1:", nullptr, true, "Takeup Motor On Click"},
    {CLICK(SetRev2high1Click), ".wrev2set;1:", "High rev2 = ", true, "set rev2 high"},
    {CLICK(SetRev2low1Click), ".wrev2set;0:", "Low rev2 = ", true, "set rev2 low"},
    {CLICK(GetBoardRev1Click), ".vrev2get:", "Board Rev = ", true, "Get Board Rev"},
    {CLICK(DynamicInterconnectPresent1Click), ".vdynampresent:", "", false,
     "Dynamic Interconnect Present Click"},
};

// The time-out is set to 7 s first so the checks show these requests use the one in effect and
// keep it, while every reply is "R7" and appears after the case's message prefix.
TEST_F(JobCommands, EachOneShotSendsItsRequestAndShowsItsMessage) {
    for (const TOneShotCase& c : oneShotCases) {
        SCOPED_TRACE(c.request);
        const auto port = Port();
        // "00:00:07" is seven seconds written as a time of day, turned into 7/86400 day.
        port->set_timeout(TimeTextToDays("00:00:07"));
        replies = {{Esc + c.request, "R7"}};
        main->SetTerminalMode(false);
        if (c.message) dialogs->ExpectMessage(std::string(c.message) + "R7");
        c.handler(*main);
        EXPECT_EQ(Sent(), Texts{Esc + c.request});
        // The handlers are compared with the case's terminal flag, since one of the cases leaves
        // terminal mode off.
        EXPECT_EQ(main->TerminalMode, c.terminal);
        // The time-out in effect is used and kept.
        EXPECT_NEAR(Seconds(port->reply_timeout.load()), 7, 1e-6);
        EXPECT_THAT(LogText(), HasSubstr(c.logLine));
        // No scripted dialog may be left unshown, which catches a handler that skips its message.
        EXPECT_EQ(dialogs->Pending(), 0u);
    }
}

TEST_F(JobCommands, BoardRevShowsAnEmptyReplyAndTagsAsTheyAre) {
    // No reply entry yet, so the cutter stays silent and the handler goes through all its tries
    // before showing the bare prefix.
    Port();
    dialogs->ExpectMessage("Board Rev = ");
    main->GetBoardRev1Click(nullptr);
    // A silent cutter: each of the three tries sent the request.
    EXPECT_EQ(Sent(), Texts(3, Esc + ".vrev2get:"));
    // The reply carries markup, and the message must show it unchanged.
    replies = {{Esc + ".vrev2get:", "<b>x</b>"}};
    dialogs->ExpectMessage("Board Rev = <b>x</b>");
    main->GetBoardRev1Click(nullptr);
}

TEST_F(JobCommands, PwmStatusShowsTwoLinesAndLeavesTerminalModeOff) {
    const auto port = Port();
    // The answer arrives as two CRLF lines; the dialog shows them joined by one CR, e.g. "amp
    // ok\r\nfault none\r\n" becomes "amp ok\rfault none".
    onMessage = [&](const std::string& m) {
        if (m == Esc + ".vampstatus:") scripted->Say("amp ok\r\nfault none\r\n");
    };
    dialogs->ExpectMessage("amp ok\rfault none");
    main->PWMAmplifierStatus1Click(nullptr);
    EXPECT_EQ(Sent(), Texts{Esc + ".vampstatus:"});
    // After the status read, terminal mode is off in both the window and the port, and no_drain is
    // back off.
    EXPECT_FALSE(main->TerminalMode);
    EXPECT_FALSE(port->terminal_mode.load());
    EXPECT_FALSE(port->no_drain.load());
    EXPECT_THAT(LogText(), HasSubstr("PWM Amplifer Status Click"));
}

TEST_F(JobCommands, FoOutputClearsTheTerminalAndAllowsSevenHundredLines) {
    const auto port = Port();
    // The limit is lowered first so the check can see the command raise it to 700.
    port->max_terminal_lines = 40;
    main->FOOutputDebug1Click(nullptr);
    EXPECT_EQ(Sent(), Texts{Esc + ".vfooutput;1:"});
    EXPECT_EQ(port->max_terminal_lines.load(), 700);
    EXPECT_TRUE(port->terminal_mode.load());
}

// Old lines go and the terminal shows, for each of two runs in a row; the
// limit is 40 again in between (Clear Log) and 700 when the command goes.
TEST_F(JobCommands, FoOutputTwiceClearsTheTerminalEachTimeAndShowsIt) {
    const auto port = Port();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // A line put in before the click must be gone once the command has run.
        main->AddText("old line", false);
        // Switching to the chart view first lets the end of the loop prove the command brought the
        // terminal back, on the second run as well as the first.
        main->ChartMenuClick(nullptr);
        port->max_terminal_lines = 700;
        int limitAtSend = 0;
        // 99 is a value the check rejects, so a hook that never ran fails rather than passes.
        size_t linesAtSend = 99;
        onMessage = [&](const std::string&) {
            limitAtSend = port->max_terminal_lines.load();
            // TerminalLines is read under TerminalLock, the lock the window holds while it changes
            // that list.
            std::lock_guard lock(main->TerminalLock);
            linesAtSend = main->TerminalLines.size();
        };
        main->FOOutputDebug1Click(nullptr);
        EXPECT_EQ(limitAtSend, 700);
        // At most one line may exist when the request goes, so the clearing must come before the
        // request.
        EXPECT_LE(linesAtSend, 1u) << "cleared before the request";
        {
            std::lock_guard lock(main->TerminalLock);
            EXPECT_THAT(main->TerminalLines, testing::Not(testing::Contains("old line")));
        }
        EXPECT_TRUE(main->TerminalMenu->isChecked());
        EXPECT_TRUE(main->TerminalMode);
    }
    EXPECT_EQ(Sent(), Texts(2, Esc + ".vfooutput;1:"));
}

// Input that came before the request is not taken for its answer, and what
// the cutter says after the two lines is drained at the end.
TEST_F(JobCommands, PwmStatusDrainsBeforeTheRequestAndAfterTheMessage) {
    const auto port = Port();
    // This text is waiting before the click; if the handler took it as its answer, the dialog
    // would show "stale".
    scripted->Say("stale\r\n");
    main->ChartMenuClick(nullptr);
    onMessage = [&](const std::string& m) {
        if (m == Esc + ".vampstatus:") scripted->Say("amp ok\r\nfault none\r\nleft over\r\n");
    };
    // The third line the cutter sends is not part of the message; the handler must drain it
    // afterwards.
    dialogs->ExpectMessage("amp ok\rfault none", TDialogKind::Information);
    main->PWMAmplifierStatus1Click(nullptr);
    std::string after;
    // A one-second read of up to 80 bytes must come back empty, showing the left-over line was
    // drained by the handler and not left for the next reader.
    port->set_timeout(TimeTextToDays("00:00:01"));
    port->read_reply(80, after);
    EXPECT_EQ(after, "") << "left over after the drain";
    // This handler keeps the chart view, unlike the diagnostics and the FO output request.
    EXPECT_TRUE(main->ChartMenu->isChecked()) << "the view is not switched";
    EXPECT_THAT(LogLines(), testing::Contains("PWM Amplifer Status Click"));
}

// ---- job control

TEST_F(JobCommands, JobItemsDoNothingWithoutAPort) {
    // Pause is enabled first so the check can show that clicks with no port change nothing.
    main->PauseMenu->setEnabled(true);
    main->PauseMenuClick(nullptr);
    main->ContinueMenuClick(nullptr);
    main->CancelMenuClick(nullptr);
    EXPECT_EQ(portsMade, 0);
    EXPECT_TRUE(main->PauseMenu->isEnabled());
    EXPECT_FALSE(main->CancelRequested.load());
}

// The window would run the open command a second time, or show itself and
// poll a port that is not there.
TEST_F(JobCommands, WindowItemsStopWhenTheOpenCommandLeavesNoPort) {
    // An empty port option makes each handler run the open command, whose selection is answered
    // with none; the window must then stay hidden and no second selection may follow.
    GetOption().Port = "";
    const struct {
        const char* name;
        THandler handler;
        QWidget* window;
    } items[] = {
        {"Calibrate 07", CLICK(Calibrate07MenuClick), CalibrateFrm},
        {"Calibrate To Printer", CLICK(CalibrateToPrinter071Click), CalibrateFrm},
        {"Tegrion Setup", CLICK(TegrionSetup1Click), TegrionForm},
        {"Joy Stick", CLICK(JoyStickMenuClick), JoystickFrm},
        {"Line Sensor Test", CLICK(LineSensorTestMenuClick), LineTestForm},
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.name);
        // The window pointers are read when the table is built, after MakeWindows, and a null one
        // would make the visibility check crash.
        ASSERT_NE(item.window, nullptr);
        selectionAnswers = {-1};
        const int before = selectionsShown;
        item.handler(*main);
        // Exactly one more selection: the handler does not run the open command again after it
        // found no port.
        EXPECT_EQ(selectionsShown, before + 1);
        EXPECT_EQ(main->ComPort(), nullptr);
        EXPECT_FALSE(item.window->isVisible());
    }
    EXPECT_EQ(portsMade, 0);
}

// Cancel of a running job sends pause, reset and ready; a paused one skips the pause; No sends
// nothing. The seconds are a lower bound on the test clock for the plain waits, two when pausing
// first, one otherwise.
TEST_F(JobCommands, CancelJob) {
    const struct {
        const char* name;
        bool paused;
        TDialogButton answer;
        Texts sent;
        bool cancelled;
        double seconds; // the plain waits
    } cases[] = {
        {"running", false, TDialogButton::Yes,
         Texts{Esc + ".wstate;pause:", Esc + ".r:", Esc + ".wstate;ready:"}, true, 2},
        {"paused", true, TDialogButton::Yes, Texts{Esc + ".r:", Esc + ".wstate;ready:"}, true, 1},
        {"answered no", false, TDialogButton::No, Texts{}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Port();
        // Only the state requests get an answer; the reset request gets none.
        replies = {{Esc + ".wstate;pause:", "ok"}, {Esc + ".wstate;ready:", "ok"}};
        // Reset each round because an earlier case leaves the request set.
        main->CancelRequested = false;
        // The two menu items tell the handler whether the job is paused: Continue enabled and
        // Pause disabled means paused.
        main->PauseMenu->setEnabled(!c.paused);
        main->ContinueMenu->setEnabled(c.paused);
        dialogs->ExpectAsk("Are you sure you wish to cancel this job?", c.answer);
        const auto before = GetClock().Steady();
        main->CancelMenuClick(nullptr);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(main->CancelRequested.load(), c.cancelled);
        EXPECT_GE(GetClock().Steady() - before, std::chrono::duration<double>(c.seconds));
        // After a cancel the menus are back in the running state, ready for the next job.
        if (c.cancelled) {
            EXPECT_TRUE(main->PauseMenu->isEnabled());
            EXPECT_FALSE(main->ContinueMenu->isEnabled());
        }
    }
}

// ---- the sensor loop

// The rounds follow each other at the link's pace, with no pause of the
// loop's own (the test clock moves only when something waits).
TEST_F(JobCommands, SensorLoopFillsTheLabelsAndTheRoundsFollowWithoutAPause) {
    // Every message is answered with a running count, so each label shows which request's reply it
    // holds. Hiding the form while the twentieth request is in flight must stop the loop with no
    // twenty-first request.
    Port();
    int count = 0;
    onMessage = [&](const std::string& m) {
        scripted->Say(std::to_string(++count) + "\r");
        // Any request outside the sensor family fails the test while the loop runs.
        if (m.find(".vinter") == std::string::npos) ADD_FAILURE() << m;
        if (count == 20) GrvSensorForm->hide();
    };
    main->ReadLoopSensorsClick(nullptr);
    // Eight requests make one round, so index 8 starts the second round and index 16 the third.
    ASSERT_EQ(Sent().size(), 20u);
    EXPECT_EQ(Sent()[0], Esc + ".vintertop:");
    EXPECT_EQ(Sent()[7], Esc + ".vinterreed:");
    EXPECT_EQ(Sent()[8], Esc + ".vintertop:");
    // The test clock moves only when something waits, so under 50 ms between round starts shows
    // the loop adds no pause of its own.
    EXPECT_LT(times[8] - times[0], 50ms);
    EXPECT_LT(times[16] - times[8], 50ms);
    // The top label holds reply 17, the third round's first, and the reed label reply 16, the
    // second round's last; the third round was stopped before reaching it.
    EXPECT_EQ(GrvSensorForm->Label1->text().toStdString(), "Top sensor 17");
    EXPECT_EQ(GrvSensorForm->Label8->text().toStdString(), "Reed Switch 16");
    // Plain text format keeps a reply from being read as rich text.
    EXPECT_EQ(GrvSensorForm->Label1->textFormat(), Qt::PlainText);
}

// Each of the eight rows: its request, and its label showing its prefix and
// its own reply.
TEST_F(JobCommands, SensorLoopEachRowsRequestAndLabel) {
    // Each row pairs a request with a pointer to the label member it must fill and the prefix put
    // before the reply.
    const struct {
        const char* request;
        QLabel* TGrvSensorForm::*label;
        const char* prefix;
    } rows[] = {
        {".vintertop:", &TGrvSensorForm::Label1, "Top sensor "},
        {".vintermiddle:", &TGrvSensorForm::Label2, "Middle sensor "},
        {".vinterbottom:", &TGrvSensorForm::Label3, "Bottom sensor "},
        {".vintertoptake:", &TGrvSensorForm::Label4, "Top takeup sensor (LOOP) "},
        {".vintermidtake:", &TGrvSensorForm::Label5, "Middle takeup sensor (FILL) "},
        {".vinterbottomtake:", &TGrvSensorForm::Label6, "Bottom takeup sensor (TAKEUP ON) "},
        {".vinterline:", &TGrvSensorForm::Label7, "Line Sensor "},
        {".vinterreed:", &TGrvSensorForm::Label8, "Reed Switch "},
    };
    Port();
    for (const auto& row : rows)
        replies[Esc + row.request] = std::string("r") + row.request;
    onMessage = [&](const std::string&) {
        // Sent() holds eight messages once the eighth request has gone, so exactly one round runs.
        if (Sent().size() == 8) GrvSensorForm->hide();
    };
    main->ReadLoopSensorsClick(nullptr);
    Texts requests;
    for (const auto& row : rows) {
        requests.push_back(Esc + row.request);
        EXPECT_EQ((GrvSensorForm->*row.label)->text().toStdString(),
                  std::string(row.prefix) + "r" + row.request);
    }
    EXPECT_EQ(Sent(), requests);
    EXPECT_THAT(LogLines(), testing::Contains("read loop Sensors Click"));
    EXPECT_EQ(GrvSensorForm->windowTitle().toStdString(),
              "Sorvan Sensor Diagnostic.  Updates continuously until close");
}

// The first request's hook hides the form; the silent cutter makes the handler retry, and at that
// second try a new start is clicked, which must not start a second loop.
TEST_F(JobCommands, SensorLoopHiddenMidRequestSendsNoFurtherRequestAndIgnoresASecondStart) {
    Port();
    int count = 0;
    onMessage = [&](const std::string&) {
        ++count;
        if (count == 1) GrvSensorForm->hide();
        if (count == 2) main->ReadLoopSensorsClick(nullptr);
    };
    main->ReadLoopSensorsClick(nullptr);
    // A silent cutter: the request in progress still makes its three tries.
    EXPECT_EQ(Sent(), Texts(3, Esc + ".vintertop:"));
    // Only the prefix is shown because the silent cutter never answered.
    EXPECT_EQ(GrvSensorForm->Label1->text().toStdString(), "Top sensor ");
}

// ---- calibration constants and square

TEST_F(JobCommands, CalibrationConstantsDivideTowardZero) {
    Port();
    // The base addresses of the two constants; each constant is read as four cells two addresses
    // apart.
    const int32_t x = 0x6000001C, y = 0x60000004;
    // The cells go most significant first: 00 00 1F E0 is 0x00001FE0 = 8160, and FF FF FF 24 is
    // 0xFFFFFF24, which read as a signed 32-bit value is -220.
    const int cells[2][4] = {{0, 0, 0x1F, 0xE0}, {255, 255, 255, 0x24}}; // 8160, -220
    for (int i = 0; i < 4; ++i) {
        // The address goes in the request in decimal, so the key is built the way the panel writes
        // it.
        replies[Esc + ".cd;0;" + std::to_string(x + 2 * i) + ":"] = std::to_string(cells[0][i]);
        replies[Esc + ".cd;0;" + std::to_string(y + 2 * i) + ":"] = std::to_string(cells[1][i]);
    }
    dialogs->ExpectMessage(
        "Calibration Constants x=8160 y=-220\r\nEncoder Counts/inch  x = 240 y=-10");
    main->ReadCalibrationConstantsMenuClick(nullptr);
    // Four cells for each of the two constants: eight reads.
    EXPECT_EQ(Sent().size(), 8u);
}

// A read that failed is no constant: shown as 0 it would pass for one.
TEST_F(JobCommands, CalibrationConstantsThatCouldNotBeReadSaySo) {
    // Every cell but one answers a number; the one failing cell must make the whole read an error
    // rather than yield a constant.
    const int32_t x = 0x6000001C, y = 0x60000004;
    const struct {
        const char* what;
        int32_t address; // the cell that fails
        const char* reply;
    } cases[] = {
        {"unparsable", x, "abc"},
        {"refused", y + 6, "error: bad argument"},
        {"one cell among good ones", x + 2, "12q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Port();
        for (int i = 0; i < 4; ++i) {
            replies[Esc + ".cd;0;" + std::to_string(x + 2 * i) + ":"] = "1";
            replies[Esc + ".cd;0;" + std::to_string(y + 2 * i) + ":"] = "2";
        }
        // Written after the loop so it replaces the good reply for that one cell.
        replies[Esc + ".cd;0;" + std::to_string(c.address) + ":"] = c.reply;
        dialogs->ExpectMessage("lost communication with cutter", TDialogKind::Error);
        main->ReadCalibrationConstantsMenuClick(nullptr);
        EXPECT_EQ(dialogs->Pending(), 0u);
    }
}

// The expected HPGL text of the square. Sizes are in plotter units, 1016 per inch and 400 per cm,
// so 10 inches is 10160 and 25 cm is 10000. The return is the rounded negative X, and beyond is
// the rounded X plus 127, e.g. 10049 + 127 = 10176.
std::string Square(const std::string& x, const std::string& y, const std::string& minusX,
                   const std::string& beyond) {
    return "BJ5;\r\n\r\nPUPA0,0PRPD" + x + ",0 0," + y + " " + minusX + ",0PA0,0;\r\nPRPU" +
           beyond + ",0;\r\nPG0;\r\n\r\n\r";
}

// An unanswered box gives the unit's default, a size below the minimum writes nothing, and an X
// with no digits stops before the Y box is asked. Under a comma locale "25.123" still reads as
// 25.123 cm, 10049.2 units.
TEST_F(JobCommands, CalibrationSquare) {
    const struct {
        const char* name;
        uint8_t units;
        std::optional<std::string> x, y; // nullopt: Cancel
        char decimal;
        std::string written;
    } cases[] = {
        {"inches by default", 0, std::nullopt, std::nullopt, '.',
         Square("10160", "10160", "-10160", "10287")},
        {"cm", 1, "25", "25", '.', Square("10000", "10000", "-10000", "10127")},
        {"fractional cm under a comma locale", 1, "25.123", "25", ',',
         Square("10049.2", "10000", "-10049", "10176")},
        {"too small", 0, "2.5", "0.01", '.', ""},
        {"no digits", 0, "abc", std::nullopt, '.', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Port();
        // The comma case changes the process's separators, so they and the units are put back
        // after the loop.
        SetLocaleSeparators(c.decimal, '-');
        GetOption().Units = c.units;
        const std::string word = c.units ? "cm" : "inches";
        dialogs->ExpectInput("X (media movement) size in " + word, c.x);
        // The Y box is expected in every case but "abc", nullopt included, since an unanswered X
        // still gives its default.
        if (c.x != "abc") dialogs->ExpectInput("Y (knife movement) size in " + word, c.y);
        main->SetTerminalMode(false);
        const size_t asked = dialogs->Asked().size();
        main->CalibrationSquareOutput1Click(nullptr);
        EXPECT_EQ(Written(), c.written);
        // Terminal mode is turned on even when the size is refused and nothing is written.
        EXPECT_TRUE(main->TerminalMode);
        // Each box with its caption and the unit's default.
        const auto boxes = dialogs->Asked();
        for (size_t i = asked; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].caption, "Calibration Square Size");
            EXPECT_EQ(boxes[i].preset, c.units ? "25" : "10");
        }
    }
    SetLocaleSeparators('.', '-');
    GetOption().Units = 0;
}

// ---- sending a file

class SendFile : public JobCommands {
protected:
    void SetUp() override {
        JobCommands::SetUp();
        // Index 6 is COM7 as the comment says, so the default port counts as a present device
        // during every send.
        ComPresent[6] = true; // COM7
    }
    void TearDown() override {
        ComPresent[6] = false;
        JobCommands::TearDown();
    }
    // Letters cycling from A to Z make any dropped or reordered byte show, and the leading CR
    // makes the cutter see an empty first message, which the hooks skip.
    std::string MakeFile(size_t size) {
        std::string data;
        for (size_t i = 0; i < size; ++i)
            data += char('A' + i % 26);
        data[0] = '\r'; // bytes go unchanged, a CR too
        std::ofstream(dir / "cut.plt", std::ios::binary) << data;
        return data;
    }
    void Expect(const std::string& copies) {
        // The open dialog is answered with cut.plt and the copy box with the given count.
        dialogs->ExpectOpenFile("Open", dir / "cut.plt");
        dialogs->ExpectInput("Copy Count", copies);
    }
    // After any send or refused send: the time-out is back, the three job items are disabled and
    // the shared progress window is hidden.
    void ExpectEnded(TSerial& port, TDaySpan timeout) {
        EXPECT_EQ(port.reply_timeout.load(), timeout);
        EXPECT_FALSE(main->PauseMenu->isEnabled());
        EXPECT_FALSE(main->ContinueMenu->isEnabled());
        EXPECT_FALSE(main->CancelMenu->isEnabled());
        ASSERT_NE(GetProgressHook(), nullptr);
        EXPECT_FALSE(GetProgressHook()->IsShown());
    }
};

// The shared window after another user's run: the send shows it under
// its own caption, not the one left behind, from the first copy on.
TEST_F(SendFile, TheWindowShowsItsOwnCaptionAfterAnotherUsersRun) {
    // Captions other users of the shared window may leave behind; each is set, shown and hidden
    // before the send starts.
    const char* const left[] = {"Receiving Memory data from Engraver", "Save Settings Progress",
                                "Restoring EEROM takes about 11 minutes.",
                                "Copy 2 complete.  Bytes per Second 0.0"};
    for (const char* before : left) {
        SCOPED_TRACE(before);
        TProgressHook* shared = GetProgressHook();
        ASSERT_NE(shared, nullptr);
        // What the other user leaves: its caption, shown, then hidden.
        shared->SetCaption(before);
        shared->Show();
        shared->Hide();
        const auto port = Port();
        MakeFile(100);
        Expect("1");
        Texts seen;
        // A 100-byte file with one copy makes one non-empty message, so seen gets exactly one
        // title, the one on screen while the first copy goes.
        onMessage = [&](const std::string& m) {
            if (!m.empty()) seen.push_back(GetProgressFrm()->windowTitle().toStdString());
        };
        main->SendFileMenuClick(nullptr);
        EXPECT_EQ(seen, Texts{"Transmit Progress"}) << "the first copy under the send's caption";
        EXPECT_EQ(GetProgressFrm()->windowTitle().toStdString(), "Transmit Progress");
        // The time-out is compared with itself, so only the menus and the window are checked here.
        ExpectEnded(*port, port->reply_timeout.load());
        // Cleared so the next round's hook does not capture this round's variables.
        onMessage = nullptr;
    }
}

namespace {
// The shared window's title each time it is shown, as the screen shows it.
class TShownCaptions : public TProgressRecorder {
public:
    // Records the title the shared window has at the moment it is shown, which is what the user
    // sees.
    void Show() override {
        TProgressRecorder::Show();
        shown.push_back(GetProgressFrm()->windowTitle().toStdString());
    }
    Texts shown;
};
} // namespace

// Users of the shared window one after another, each showing it after the
// other: a memory dump, a send, a dump again, a send again.
TEST_F(SendFile, EachUserShowsTheSharedWindowUnderItsOwnCaptionAfterTheOther) {
    TShownCaptions progress;
    Port();
    ASSERT_NE(MemoryForm, nullptr);
    // No dump record ever comes, so the dump ends by its time-out with four words left, then says
    // it is complete; the dump file is saved to memdump.xls.
    const auto dump = [&] {
        // The cutter here sends no record: the dump ends by its time-out.
        dialogs->ExpectSaveFile("Save As", dir / "memdump.xls")
            .ExpectMessage("timeout receiving characters.  Words left 4")
            .ExpectMessage("dump complete");
        MemoryForm->StartAddress->setText("0");
        MemoryForm->NumberOfWords->setText("4");
        MemoryForm->StartButton->click();
    };
    const auto send = [&] {
        MakeFile(100);
        Expect("1");
        main->SendFileMenuClick(nullptr);
    };
    dump();
    send();
    dump();
    send();
    // Each show carries its own user's caption, even when the window was last shown by the other
    // user.
    EXPECT_EQ(progress.shown, (Texts{"Receiving Memory data from Engraver", "Transmit Progress",
                                     "Receiving Memory data from Engraver", "Transmit Progress"}));
    EXPECT_FALSE(GetProgressHook()->IsShown());
}

namespace {
// Counts the showings of windows with this title.
class TShowings : public QObject {
public:
    // Installed on the application, so Show events of every window pass through this filter.
    explicit TShowings(QString title) : title(std::move(title)) {
        QApplication::instance()->installEventFilter(this);
    }
    // Returns false so each event still reaches its window; only top-level windows with the
    // matching title are counted.
    bool eventFilter(QObject* object, QEvent* event) override {
        const auto* widget = qobject_cast<QWidget*>(object);
        if (event->type() == QEvent::Show && widget && widget->isWindow() &&
            widget->windowTitle() == title)
            ++count;
        return false;
    }
    int count = 0;

private:
    QString title;
};
} // namespace

// A file over 5000 bytes has the send's own progress window, shown once for
// all its copies.
TEST_F(SendFile, CopiesGoWholeEachWithItsRateAndTheJobItemsFollowTheSend) {
    // 100 is far under 5000, 5000 is the edge with no CR appended, 5001 and 6000 are over it and
    // have their own progress window.
    for (size_t size : {100, 5000, 5001, 6000}) {
        SCOPED_TRACE(size);
        const auto port = Port();
        // The time-out in effect before the send, compared again at the end.
        const TDaySpan before = port->reply_timeout.load();
        const std::string data = MakeFile(size);
        Expect("3");
        Texts states;
        TShowings window("Send Message Progress");
        // The menu state is taken as each copy reaches the cutter: "101" means Pause on, Continue
        // off, Cancel on.
        onMessage = [&](const std::string& m) {
            if (m.empty()) return; // the file's own CR
            states.push_back(std::to_string(main->PauseMenu->isEnabled()) +
                             std::to_string(main->ContinueMenu->isEnabled()) +
                             std::to_string(main->CancelMenu->isEnabled()));
        };
        main->SendFileMenuClick(nullptr);
        // Under 5000 bytes the link appends CR to each copy.
        const std::string copy = size < 5000 ? data + "\r" : data;
        EXPECT_EQ(Written(), copy + copy + copy);
        // Only under 5000 does each copy end with a CR and make one message, so only there does
        // states hold exactly three entries.
        if (size < 5000) {
            EXPECT_EQ(states, Texts(3, "101"));
        }
        // The window is counted by its Show events, so the count of one proves it is shown once
        // for all three copies, not once each.
        EXPECT_EQ(window.count, size > 5000 ? 1 : 0);
        EXPECT_THAT(main->StatusBar->currentMessage().toStdString(),
                    testing::StartsWith("Copy 3 complete.  Bytes per Second "));
        // The option keeps the full path of the file sent, and is then the open dialog's preset.
        EXPECT_EQ(GetOption().HpglDirectory, dir / "cut.plt");
        EXPECT_FALSE(port->terminal_mode.load());
        ExpectEnded(*port, before);
    }
}

// The open-file preset of each stored path: "*.plt" when it names no file.
TEST_F(SendFile, TheOpenDialogStartsAtTheLastFileSent) {
    const struct {
        std::string stored, preset;
    } cases[] = {
        {dir / "hpgl/", dir / "hpgl/*.plt"},
        {dir / "hpgl/old.plt", dir / "hpgl/old.plt"},
        {"", "*.plt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        GetOption().HpglDirectory = c.stored;
        Port();
        // The open dialog is cancelled, so nothing may be written.
        dialogs->ExpectOpenFile("Open", std::nullopt);
        main->SendFileMenuClick(nullptr);
        const auto asked = dialogs->Asked(TScriptedKind::OpenFile);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().preset, c.preset);
        EXPECT_THAT(asked.back().filter, testing::StartsWith("HPGL files (*.plt)"));
        EXPECT_EQ(Written(), "");
    }
}

// One send of two copies as the user and the cutter see it: the dialogs,
// the log, each status text with the time-out in effect, the progress
// window's calls, the bytes, and what is left afterwards.
TEST_F(SendFile, WhatTheUserAndTheCutterSee) {
    TProgressRecorder progress;
    RecordStatus();
    GetOption().HpglDirectory = dir / "hpgl/";
    const auto port = Port();
    // 7 s is set before the send so the statuses show the 45 s and 5 s spans are switched in and 7
    // s is back at the end.
    port->set_timeout(TimeTextToDays("00:00:07"));
    const std::string data = MakeFile(100);
    dialogs->ExpectOpenFile("Open", dir / "cut.plt");
    dialogs->ExpectInput("Copy Count", std::string("2"));
    // The first copy takes 50 ms, the second none at all.
    const std::chrono::milliseconds copyTimes[] = {50ms, 0ms};
    Texts received;
    onMessage = [&](const std::string& m) {
        if (m.empty()) return; // the file's own CR
        received.push_back(std::to_string(std::lround(Seconds(port->reply_timeout.load()))) + " s");
        // The test clock is moved while the copy is at the cutter; copy 1's 100 bytes in 50 ms
        // give the 2000.0 bytes per second shown, copy 2's zero time gives 0.0.
        clock.clock.Advance(copyTimes[received.size() - 1]);
    };
    main->SendFileMenuClick(nullptr);

    EXPECT_EQ(dialogs->Asked(), (std::vector<TAskedDialog>{
                                    {.kind = TScriptedKind::OpenFile,
                                     .text = "Open",
                                     .preset = dir / "hpgl/*.plt",
                                     .filter = "HPGL files (*.plt);;All files (*)",
                                     .answer = dir / "cut.plt"},
                                    {.kind = TScriptedKind::Input,
                                     .caption = "Enter number of copies",
                                     .text = "Copy Count",
                                     .preset = "1",
                                     .answer = "2"},
                                }));
    const Texts log = LogLines();
    const Texts logged = {"Send file Menu Click", "open file " + dir / "cut.plt"};
    EXPECT_THAT(log, testing::IsSupersetOf(logged));
    // Checks order as well as presence: the click's line comes before the open-file line.
    EXPECT_LT(std::find(log.begin(), log.end(), logged[0]),
              std::find(log.begin(), log.end(), logged[1]));
    // Each copy is sent under 45 s and its results shown under 5 s, so the send keeps two
    // different time-outs in turn.
    EXPECT_EQ(statuses, (Texts{
                            "Sending 100 bytes. (45 s)",
                            "100 bytes sent (5 s)",
                            "Copy 1 complete.  Bytes per Second 2000.0 (5 s)",
                            "Sending 100 bytes. (45 s)",
                            "100 bytes sent (5 s)",
                            "Copy 2 complete.  Bytes per Second 0.0 (5 s)",
                        }));
    EXPECT_EQ(received, (Texts{"45 s", "45 s"}));
    // With two copies the bar moves 0, 0.5, 1; the window is hidden after the last copy and its
    // caption reset for the next user.
    EXPECT_EQ(progress.Calls(), (Texts{
                                    "caption Transmit Progress",
                                    "progress 0",
                                    "show",
                                    "progress 0.5",
                                    "caption Copy 1 complete.  Bytes per Second 2000.0",
                                    "progress 1",
                                    "caption Copy 2 complete.  Bytes per Second 0.0",
                                    "hide",
                                    "caption Transmit Progress",
                                }));
    // 100 bytes is under 5000, so each copy ends with a CR.
    EXPECT_EQ(Written(), data + "\r" + data + "\r");
    EXPECT_NEAR(Seconds(port->reply_timeout.load()), 7, 1e-6);
    EXPECT_FALSE(port->terminal_mode.load());
    EXPECT_FALSE(main->TerminalMode);
    // Saved, not only set.
    Toption stored;
    // A fresh option object loaded from storage shows the path was saved, not only set in memory.
    stored.Load();
    EXPECT_EQ(stored.HpglDirectory, dir / "cut.plt");
}

// A zero count sends nothing silently, text that is no number gives a message, and an absent
// device stops the send before the copy box.
TEST_F(SendFile, NothingIsSent) {
    const struct {
        const char* name;
        std::string port;
        std::optional<std::string> copies; // nullopt: no input box
        const char* message;               // null: none
    } cases[] = {
        {"no copies", "COM7", "0", nullptr},
        {"not a number", "COM7", "abc", "Cannot convert abc to a number"},
        {"two signs", "COM7", "+-3", "Cannot convert +-3 to a number"},
        {"absent device", "COM3", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SendFile marks only COM7 present, so the COM3 case finds no device.
        GetOption().Port = c.port;
        const auto port = Port();
        const TDaySpan before = port->reply_timeout.load();
        MakeFile(100);
        dialogs->ExpectOpenFile("Open", dir / "cut.plt");
        if (c.copies) dialogs->ExpectInput("Copy Count", *c.copies);
        if (c.message) dialogs->ExpectMessage(c.message);
        main->SendFileMenuClick(nullptr);
        EXPECT_EQ(Written(), "");
        ExpectEnded(*port, before);
    }
}

// Every wait ends on a device that takes nothing: that is no copy sent.
TEST_F(SendFile, APortWhoseWritesFailSaysTheCopyFailed) {
    // Set before Port() so the port made uses the failing transport.
    failWrites = true;
    // 100 covers a copy with its appended CR, 6000 one without.
    for (size_t size : {100, 6000}) {
        SCOPED_TRACE(size);
        const auto port = Port();
        const TDaySpan before = port->reply_timeout.load();
        MakeFile(size);
        Expect("2");
        // The first copy fails with none of its bytes sent, and its message is the only one
        // expected, so the second copy never starts.
        const std::string failed = "Copy 1 failed.  0 of " + std::to_string(size) + " bytes sent";
        dialogs->ExpectMessage(failed);
        main->SendFileMenuClick(nullptr);
        EXPECT_EQ(main->StatusBar->currentMessage().toStdString(), failed);
        EXPECT_EQ(Written(), "");
        ExpectEnded(*port, before);
    }
}

// The path is replaced with a FIFO, a folder or nothing; each must be refused before any byte goes
// to the cutter.
TEST_F(SendFile, AFileThatCannotBeReadSendsNothing) {
    GetOption().Port = "COM7";
    const std::string path = dir / "cut.plt";
    const std::string notAFile = path + " is not a file the panel can read";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, notAFile},
        {"a folder", [&] { std::filesystem::create_directory(path); }, notAFile},
        {"missing", [] {}, "Cannot read " + path + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto port = Port();
        const TDaySpan before = port->reply_timeout.load();
        // The path is cleared first so each case starts from nothing, whatever the previous one
        // left there.
        std::filesystem::remove_all(path);
        // An ASSERT inside the lambda ends only the lambda, and the failure still marks the test.
        c.make();
        Expect("1");
        dialogs->ExpectMessage(c.message);
        main->SendFileMenuClick(nullptr);
        EXPECT_EQ(Written(), "");
        ExpectEnded(*port, before);
    }
    std::filesystem::remove_all(path);
}

// The first piece has gone to the cutter when the second cannot be read.
TEST_F(SendFile, AReadErrorPartWaySaysHowMuchWentToTheCutter) {
    GetOption().Port = "COM7";
    const auto port = Port();
    const TDaySpan before = port->reply_timeout.load();
    // 2 MiB plus 100 is 2097252 bytes, the total the message names.
    const std::string data = MakeFile(2 * 1024 * 1024 + 100); // a mebibyte, then the rest
    const TReadRefusal failing(dir / "cut.plt", 1);
    // The case needs the right to make a read fail; without it the test is skipped rather than
    // failed.
    if (!failing.Active()) GTEST_SKIP() << "no right to refuse reads here";
    Expect("1");
    // The read error and the copy result come in one message, joined by CRLF: one mebibyte of
    // 2097252 went.
    dialogs->ExpectMessage("Cannot read " + dir / "cut.plt" +
                           ": Operation not permitted\r\nCopy 1 failed.  1048576 of 2097252 "
                           "bytes sent");
    main->SendFileMenuClick(nullptr);
    EXPECT_EQ(dialogs->Pending(), 0u);
    // EXPECT_TRUE on an equality keeps a mismatch from printing two mebibytes of text; the size is
    // printed instead.
    EXPECT_TRUE(Written() == data.substr(0, 1024 * 1024)) << Written().size() << " bytes";
    ExpectEnded(*port, before);
}

// The file shrinks once its first mebibyte went: the copy fails, saying how
// much of it went, and ends; no later copy starts, and no byte the file does
// not hold goes to the cutter.
TEST_F(SendFile, AFileThatShrinksDuringTheCopySaysHowMuchWentAndEnds) {
    GetOption().Port = "COM7";
    const size_t mebibyte = 1024 * 1024;
    const struct {
        const char* name;
        // The file is cut to left once the first piece has gone; sent is the byte count the failed
        // copy must report.
        size_t left; // the file's size once the first piece went
        size_t sent; // what the copy sends of it
    } cases[] = {
        {"to the first piece's end", mebibyte, mebibyte},
        // Too short to go without a CR of its own.
        {"a few bytes into the second piece", mebibyte + 100, mebibyte},
        {"half way into the second piece", mebibyte + mebibyte / 2, mebibyte + mebibyte / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto port = Port();
        const TDaySpan before = port->reply_timeout.load();
        const std::string data = MakeFile(2 * mebibyte + 100);
        int texts = 0;
        // The first text is the first piece, so the resize happens once that piece has reached the
        // cutter.
        std::dynamic_pointer_cast<TMeasuredPort>(port)->sent = [&](const std::string&) {
            if (++texts == 1) std::filesystem::resize_file(dir / "cut.plt", c.left);
            // A send that goes round for ever ends as the device going would.
            if (texts > 4) ComPresent[6] = false;
        };
        Expect("2");
        const std::string failed = "Copy 1 failed.  " + std::to_string(c.sent) + " of " +
                                   std::to_string(data.size()) + " bytes sent";
        dialogs->ExpectMessage(failed);
        main->SendFileMenuClick(nullptr);
        // The hook and the device are put back before the checks so the next case starts clean.
        std::dynamic_pointer_cast<TMeasuredPort>(port)->sent = nullptr;
        ComPresent[6] = true;
        EXPECT_EQ(dialogs->Pending(), 0u);
        EXPECT_EQ(main->StatusBar->currentMessage().toStdString(), failed);
        // At most two texts: the first piece and at most one piece of what is left.
        EXPECT_LE(texts, 2);
        // Only bytes the file held when read may appear, and no more than sent of them.
        EXPECT_TRUE(Written() == data.substr(0, c.sent)) << Written().size() << " bytes";
        ExpectEnded(*port, before);
    }
}

TEST_F(SendFile, ALongFileGoesInPiecesAsOneText) {
    GetOption().Port = "COM7";
    const auto port = Port();
    const TDaySpan before = port->reply_timeout.load();
    // Two pieces of a mebibyte and the rest: no CR after any of them.
    const std::string data = MakeFile(2 * 1024 * 1024 + 700 * 1024 + 3);
    Expect("2");
    main->SendFileMenuClick(nullptr);
    EXPECT_TRUE(Written() == data + data) << "the file's bytes, unchanged, twice";
    // No text passes 1536 KiB, so the file goes in pieces and is not read whole into one text.
    EXPECT_LE(std::dynamic_pointer_cast<TMeasuredPort>(port)->longest, size_t(1536 * 1024))
        << "the file goes in pieces, never read whole";
    EXPECT_THAT(main->StatusBar->currentMessage().toStdString(),
                testing::StartsWith("Copy 2 complete."));
    ExpectEnded(*port, before);
}

TEST_F(SendFile, ThreeDigitComNumberIsNotTheTwoDigitOne) {
    // With COM12 marked absent the send still goes to COM123, so its presence is not looked up
    // under COM12.
    GetOption().Port = "COM123";
    ComPresent[11] = false; // COM12
    Port();
    const std::string data = MakeFile(100);
    Expect("1");
    main->SendFileMenuClick(nullptr);
    EXPECT_EQ(Written(), data + "\r");
}

TEST_F(SendFile, SecondStartIsIgnoredAndCancelStopsAfterTheCopy) {
    Port();
    const std::string data = MakeFile(100);
    Expect("3");
    // At the first copy's message a second start is clicked inside a nested wait and must be
    // ignored; the cancel set there ends the send after that copy.
    onMessage = [&](const std::string& m) {
        if (m.empty()) return; // the file's own CR
        // As a click handled inside the send's wait.
        const TNestedEvents wait;
        main->SendFileMenuClick(nullptr);
        main->CancelRequested = true;
    };
    main->SendFileMenuClick(nullptr);
    // One copy of three with its CR: the second start sent nothing and the cancel took effect
    // between copies.
    EXPECT_EQ(Written(), data + "\r");
}

// Cancel Job once the first piece of a long file went: the copy ends, and
// the status bar says what went to the cutter, not the file's size.
TEST_F(SendFile, CancelDuringALongCopySaysTheBytesThatWent) {
    GetOption().Port = "COM7";
    const auto port = Port();
    const TDaySpan before = port->reply_timeout.load();
    const std::string data = MakeFile(2 * 1024 * 1024 + 100);
    // Cancel is requested as soon as any piece has gone, so the copy ends after the first
    // mebibyte.
    std::dynamic_pointer_cast<TMeasuredPort>(port)->sent = [&](const std::string&) {
        main->CancelRequested = true;
    };
    Expect("2");
    main->SendFileMenuClick(nullptr);
    std::dynamic_pointer_cast<TMeasuredPort>(port)->sent = nullptr;
    const size_t went = Written().size();
    EXPECT_EQ(went, 1024u * 1024u);
    // The status names the bytes that went, 1048576, not the file's 2097252.
    EXPECT_EQ(main->StatusBar->currentMessage().toStdString(),
              std::to_string(went) + " bytes sent");
    ExpectEnded(*port, before);
    // Put back so nothing after this test's checks sees a pending cancel.
    main->CancelRequested = false;
}

// ---- firmware upload

// The cutter with its loader, as the simulator plays it.
class TLoaderCutter {
public:
    TSimLoader loader;
    std::string written;
    std::string line;
    std::string out;
    Texts messages;
    // Whether a transport has the cutter open; opens counts every open.
    bool open = false;
    int opens = 0;
    int healAtOpen = 0; // the loader's faults go at this open (the power cycle)
    // Called with each write's bytes before the loader takes them.
    std::function<void(const std::string&)> onWrite;

    // Bytes go to the loader while it is active, which reports how many it took. Otherwise they
    // build a line until CR, and a line that is a load command makes the loader active with its
    // greeting queued for reading.
    int Write(const char* data, int size) {
        if (onWrite) onWrite(std::string(data, size));
        written.append(data, size);
        for (int i = 0; i < size;) {
            if (loader.Active()) {
                size_t consumed = 0;
                // The loader's answers are queued in out for Read, in the order written.
                out += loader.Feed(data + i, size - i, &consumed);
                i += int(consumed);
                continue;
            }
            const char byte = data[i++];
            if (byte != '\r') {
                line += byte;
                continue;
            }
            // std::exchange stores the line and empties it for the next one; the stored line keeps
            // its ESC, so loader tests compare messages with ESC in front.
            messages.push_back(std::exchange(line, {}));
            if (TSimLoader::IsLoadCommand(messages.back())) out += loader.Enter();
        }
        return size;
    }
    // Hands out up to size bytes from the front of out and removes them; 0 when nothing is queued.
    int Read(char* buffer, int size) {
        const int n = std::min(size, int(out.size()));
        std::copy_n(out.begin(), n, buffer);
        out.erase(0, n);
        return n;
    }
};

class TLoaderTransport : public TLinkTransport {
public:
    explicit TLoaderTransport(std::shared_ptr<TLoaderCutter> c) : cutter(std::move(c)) {}
    bool open(TSerial&) override {
        // Clearing the faults at one chosen open plays the power cycle the retry dialog asks for,
        // so a later try can succeed.
        if (++cutter->opens == cutter->healAtOpen) cutter->loader.faults = {};
        return cutter->open = true;
    }
    void close() override { cutter->open = false; }
    bool is_open() const override { return cutter->open; }
    int read(char* buffer, int size) override { return cutter->Read(buffer, size); }
    int write(const char* data, int size) override { return cutter->Write(data, size); }
    // Writes complete at once, so the output queue is always reported empty.
    bool tx_empty() override { return true; }

private:
    std::shared_ptr<TLoaderCutter> cutter;
};

// The retry question with the try number, the failure reason and the resend count filled in by
// Retry.
const char* const RetryText =
    "Firmware load try %d failed. Reason %s\r\n1) Power off cutter.\r\n2) Wait 3 seconds.\r\n"
    "3) Hold Load button on front panel for 5 seconds while turning on power.\r\n"
    "Click on Retry to try load firmware again and cancel to abort firmware upload.\r\n\r\n"
    "resend count %d";

// 600 bytes is room for the fixed text plus reason and numbers; snprintf would cut a longer text
// rather than overrun.
std::string Retry(int attempt, const char* reason, int resends) {
    char text[600];
    snprintf(text, sizeof text, RetryText, attempt, reason, resends);
    return text;
}

class Upload : public JobCommands {
protected:
    void SetUp() override {
        JobCommands::SetUp();
        std::filesystem::create_directories(dir / "fw");
        GetOption().FirmwareDirectory = dir / "fw/";
    }
    // The port objects talk to the loader cutter from now on.
    void UseLoader() {
        // New port objects get a transport on the shared loader cutter and still count in
        // portsMade; Port() then opens the first.
        main->MakePortObject = PumpedPorts(
            [this] { return std::make_unique<TLoaderTransport>(loader); }, [this] { ++portsMade; });
        Port();
    }
    // Bytes cycling through seven values from the seed, so images with different seeds differ and
    // a shifted byte shows.
    std::string Image(const char* name, size_t size, char seed) {
        std::string data;
        for (size_t i = 0; i < size; ++i)
            data += char(seed + i % 7);
        std::ofstream(dir / "fw" + "/" + name, std::ios::binary) << data;
        return data;
    }
    // The port state every upload end must give back: terminal on, binary and no_drain off,
    // auto_close on, a 5 s time-out, and the transfer's progress window hidden.
    void ExpectRestored() {
        const auto port = main->ComPort();
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(port->terminal_mode.load());
        EXPECT_FALSE(port->binary_mode.load());
        EXPECT_FALSE(port->no_drain.load());
        EXPECT_TRUE(port->auto_close.load());
        EXPECT_NEAR(Seconds(port->reply_timeout.load()), 5, 1e-6);
        EXPECT_TRUE(main->TerminalMenu->isChecked());
        ASSERT_NE(GetProgressHook(), nullptr);
        EXPECT_FALSE(GetProgressHook()->IsShown()) << "the block transfer left its window";
    }
    // The dialogs of the start, then those that more expects.
    void Start(const std::function<void()>& more = {}) {
        // Both start dialogs come before any extra ones, so Start gives the order dialogs expects.
        dialogs->ExpectMessage("select the pic32rel.hex file and click open");
        dialogs->ExpectOpenFile("Open", dir / "fw/pic32rel.hex");
        if (more) more();
        main->UploadFirmwareMenuClick(nullptr);
    }
    std::shared_ptr<TLoaderCutter> loader = std::make_shared<TLoaderCutter>();
};

TEST_F(Upload, ImagesGoInTheirOrderAndTheLoaderIsLeft) {
    const struct {
        const char* port;
        std::vector<int> codes;
    } cases[] = {{"COM7", {0x0E, 0x0F, 0x14, 0x12}}, {"lan127.0.0.1", {0x0E, 0x0F, 0x12}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        GetOption().Port = c.port;
        // A new loader cutter each case, so its images and written bytes hold only this case's
        // upload.
        loader = std::make_shared<TLoaderCutter>();
        UseLoader();
        const std::string images[] = {
            Image("dspic.hex", 5000, 'a'), Image("pic18app.hex", 300, 'k'),
            Image("usbapp.hex", 9000, 'p'), Image("pic32rel.hex", 4000, 'u')};
        Start();
        std::vector<int> codes;
        for (const auto& image : loader->loader.images)
            codes.push_back(image.Code);
        EXPECT_EQ(codes, c.codes);
        // Only the first image's file length is compared, since the loader's copy may hold more
        // than the file's bytes.
        EXPECT_EQ(loader->loader.images.at(0).Data.substr(0, 5000), images[0]);
        EXPECT_EQ(loader->loader.images.back().Data.substr(0, 4000), images[3]);
        EXPECT_FALSE(loader->loader.Active());
        // The written bytes end with the two-line end sequence once the loader is left.
        EXPECT_THAT(loader->written, testing::EndsWith("\x1f\x1f\r\x1f\x1f\r"));
        ExpectRestored();
    }
}

// The transfer mode, field by field: its value while an image goes and
// after the upload ends, by success, by Cancel in the retry dialog and by an
// exception. Fields the end leaves alone have no value after.
TEST_F(Upload, EachTransferModeFieldWhileAnImageGoesAndAfterEveryEnd) {
    // Each field is shown as text so the during and after values compare as strings.
    const auto flag = [](bool on) { return std::string(on ? "on" : "off"); };
    const auto seconds = [](TDaySpan span) {
        return std::to_string(std::lround(Seconds(span))) + " s";
    };
    const struct {
        const char* field;
        std::function<std::string(TSerial&)> value;
        const char* during;
        // "character log", "debug log": the check of that menu item; null: left alone
        const char* after;
    } rows[] = {
        {"reply time-out", [&](TSerial& p) { return seconds(p.reply_timeout.load()); }, "3 s",
         "5 s"},
        {"ack_timeout", [&](TSerial& p) { return seconds(p.ack_timeout); }, "3 s", nullptr},
        {"auto_close", [&](TSerial& p) { return flag(p.auto_close.load()); }, "off", "on"},
        {"terminal_mode", [&](TSerial& p) { return flag(p.terminal_mode.load()); }, "off", "on"},
        {"big_blocks", [&](TSerial& p) { return flag(p.big_blocks); }, "on", nullptr},
        {"no_drain", [&](TSerial& p) { return flag(p.no_drain.load()); }, "on", "off"},
        {"char_log", [&](TSerial& p) { return flag(p.char_log.load()); }, "off", "character log"},
        {"binary_mode", [&](TSerial& p) { return flag(p.binary_mode.load()); }, "on", "off"},
        {"protocol_echo", [&](TSerial& p) { return flag(p.protocol_echo.load()); }, "off",
         "debug log"},
    };
    const struct {
        // The two menu checks differ by end, so the fields restored from them must follow the
        // menus and not a fixed value.
        const char* end;
        bool characterLog, debugLog; // the checks of "Enable Character Log", "Enable Debug Log"
    } ends[] = {{"success", true, false}, {"cancel", false, true}, {"exception", true, true}};
    for (const auto& e : ends) {
        SCOPED_TRACE(e.end);
        const std::string end = e.end;
        loader = std::make_shared<TLoaderCutter>();
        UseLoader();
        Image("pic32rel.hex", 4000, 'u');
        main->EnableCharacterLogMenu->setChecked(e.characterLog);
        main->EnableDebugLogMenu->setChecked(e.debugLog);
        // A silent loader makes the first try fail, which brings the retry dialog answered with
        // Cancel.
        if (end == "cancel") loader->loader.faults.Silent = true;
        std::map<std::string, std::string> during;
        loader->onWrite = [&](const std::string& bytes) {
            // The file code and ETB: the image is about to go.
            if (!during.empty() || bytes.find('\x17') == std::string::npos) return;
            for (const auto& row : rows)
                during[row.field] = row.value(*main->ComPort());
        };
        TProgressRecorder progress;
        if (end == "exception")
            progress.onProgress = [](double) { throw std::runtime_error("window gone"); };
        dialogs->ExpectMessage("select the pic32rel.hex file and click open");
        dialogs->ExpectOpenFile("Open", dir / "fw/pic32rel.hex");
        if (end == "cancel")
            dialogs->ExpectAsk(Retry(1, "No Ack at EOF", 10), TDialogButton::Cancel);
        if (end == "exception")
            EXPECT_THROW(main->UploadFirmwareMenuClick(nullptr), std::runtime_error);
        else
            main->UploadFirmwareMenuClick(nullptr);
        const auto port = main->ComPort();
        ASSERT_NE(port, nullptr);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.field);
            EXPECT_EQ(during[row.field], row.during);
            if (!row.after) continue;
            // "character log" and "debug log" stand for the case's menu check; any other text is
            // the literal value expected.
            const std::string after = std::string(row.after) == "character log"
                                          ? flag(e.characterLog)
                                      : std::string(row.after) == "debug log" ? flag(e.debugLog)
                                                                              : row.after;
            EXPECT_EQ(row.value(*port), after);
        }
        EXPECT_TRUE(main->TerminalMenu->isChecked());
        // Only the successful end leaves an image at the loader.
        EXPECT_EQ(loader->loader.images.size(), end == "success" ? 1u : 0u);
    }
}

// One upload with a failed try as the user and the loader see it: the
// dialogs, the log, the status texts with the time-out in effect, the
// block transfer's caption, the loader's greeting in the terminal, the
// end sequence's one-second reads and the saved file name.
TEST_F(Upload, WhatTheUserAndTheLoaderSee) {
    UseLoader();
    RecordStatus();
    TProgressRecorder progress;
    Image("pic32rel.hex", 4000, 'u');
    // The first block is refused ten times, so try 1 fails with "No Ack at EOF" and resend count
    // 10; the third open clears the fault and the retry succeeds.
    loader->loader.faults.NakBlock = 1;
    loader->loader.faults.NakTimes = 10;
    loader->healAtOpen = 3; // the reopen after the answer
    std::optional<std::chrono::steady_clock::time_point> leaving;
    bool typed = false;
    loader->onWrite = [&](const std::string& bytes) {
        // The time the end sequence starts, to measure the reads that follow it.
        if (!leaving && bytes.find("\x1f\x1f") != std::string::npos) leaving = GetClock().Steady();
        // A key typed into the terminal inside the first try's wait.
        if (!typed && bytes.find(".cload38400;1:") != std::string::npos) {
            typed = true;
            const TNestedEvents wait;
            main->MemoKeyPress('k');
        }
    };
    const std::string retry = Retry(1, "No Ack at EOF", 10);
    Start([&] { dialogs->ExpectAsk(retry, TDialogButton::Retry); });
    const auto ended = GetClock().Steady();

    EXPECT_EQ(dialogs->Asked(), (std::vector<TAskedDialog>{
                                    {.kind = TScriptedKind::Message,
                                     .text = "select the pic32rel.hex file and click open",
                                     .dialogKind = TDialogKind::Information},
                                    {.kind = TScriptedKind::OpenFile,
                                     .text = "Open",
                                     .preset = dir / "fw/*.hex",
                                     .filter = "Firmware files (*.hex);;All files (*)",
                                     .answer = dir / "fw/pic32rel.hex"},
                                    {.kind = TScriptedKind::Ask,
                                     .text = retry,
                                     .dialogKind = TDialogKind::Confirmation,
                                     .buttons = {TDialogButton::Retry, TDialogButton::Cancel},
                                     .button = TDialogButton::Retry},
                                }));
    // All statuses show 3 s, the upload's time-out, including the one after success.
    EXPECT_EQ(statuses, (Texts{
                            "uploading pic32rel.hex (3 s)",
                            "failed on try 1 (3 s)",
                            "uploading pic32rel.hex (3 s)",
                            "pic32rel.hex upload successful (3 s)",
                        }));
    const Texts log = LogLines();
    for (const char* line :
         {"Upload Firmware Menu Click", "wait for enq", "start upload of file pic32rel.hex",
          "upload of file pic32rel.hex result No Ack at EOF",
          "upload of file pic32rel.hex result Success"})
        EXPECT_THAT(log, testing::Contains(line));
    const Texts calls = progress.Calls();
    // Two tries, each with its own transfer caption.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "caption Transmit pic32rel.hex to cutter"), 2);
    {
        std::lock_guard lock(main->TerminalLock);
        // The loader's greeting shows in the terminal.
        EXPECT_THAT(main->TerminalLines, testing::Contains(HasSubstr("cutter-sim loader 1.0")));
    }
    // The key is kept for the upload's end, through both of its port changes.
    EXPECT_THAT(loader->written, testing::EndsWith("\x1f\x1f\r\x1f\x1f\rk"));
    // Two reads of one second each against a loader that says nothing.
    ASSERT_TRUE(leaving);
    // Two one-second reads after the end sequence: at least 2 s, and under 2.5 s so no further
    // wait is added.
    EXPECT_GE(ended - *leaving, 2s);
    EXPECT_LT(ended - *leaving, 2500ms);
    Toption stored;
    stored.Load();
    EXPECT_EQ(stored.FirmwareDirectory, dir / "fw/pic32rel.hex");
}

// Without the advanced mode no file dialog comes: the preset's folder is used.
TEST_F(Upload, OrdinaryModeGoesOnWithThePreset) {
    // Set before UseLoader; without advanced mode the open dialog is skipped and only the image
    // named in the first message is sent.
    GetOption().Advanced = false;
    UseLoader();
    Image("pic32rel.hex", 4000, 'u');
    dialogs->ExpectMessage("select the pic32rel.hex file and click open");
    main->UploadFirmwareMenuClick(nullptr);
    ASSERT_EQ(loader->loader.images.size(), 1u);
    EXPECT_EQ(loader->loader.images[0].Code, 0x12);
    Toption stored;
    stored.Load();
    // The preset built from the folder option is what gets saved.
    EXPECT_EQ(stored.FirmwareDirectory, dir / "fw/*.hex");
    ExpectRestored();
}

TEST_F(Upload, RefusedBlocksAskAndRetrySucceeds) {
    UseLoader();
    Image("pic32rel.hex", 4000, 'u');
    loader->loader.faults.NakBlock = 1;
    loader->loader.faults.NakTimes = 10;
    loader->healAtOpen = 3; // the reopen after the answer
    // The loader refuses block 1 ten times and is cleared at the third open, after the Retry
    // answer, so the second try succeeds.
    Start([&] { dialogs->ExpectAsk(Retry(1, "No Ack at EOF", 10), TDialogButton::Retry); });
    ASSERT_EQ(loader->loader.images.size(), 1u);
    EXPECT_EQ(loader->loader.images[0].Code, 0x12);
    ExpectRestored();
}

TEST_F(Upload, CancelInTheRetryDialogSkipsTheEndSequence) {
    UseLoader();
    Image("dspic.hex", 4000, 'u');
    Image("pic32rel.hex", 4000, 'u');
    // A silent loader fails try 1; Cancel must end the upload without sending the end sequence.
    loader->loader.faults.Silent = true;
    Start([&] { dialogs->ExpectAsk(Retry(1, "No Ack at EOF", 10), TDialogButton::Cancel); });
    // The reader thread writes what is queued.
    std::dynamic_pointer_cast<TPumpedPort>(main->ComPort())->Pump();
    EXPECT_EQ(loader->written.find("\x1f\x1f"), std::string::npos);
    // Reopened and flushed with ETB after the answer.
    EXPECT_EQ(loader->written.substr(loader->written.size() - BigFlushLength),
              std::string(BigFlushLength, '\x17'));
    EXPECT_TRUE(loader->loader.images.empty());
    ExpectRestored();
}

TEST_F(Upload, LoaderTextWithoutEnqIsBounded) {
    // The loader says `pieces` runs of `bytes`, one a second, each byte
    // `spacing` after the last: it never falls silent for 3 s before its
    // end, so only the byte bound ends the first row in time. Its unread
    // pieces (32 KiB) reach the second row, which stays below the bound.
    const struct {
        // Each case says pieces runs of bytes, one second apart, each byte spacing after the last;
        // the retry must come between atLeast and below plus 4 s.
        const char* name;
        size_t bytes;
        int pieces;
        std::chrono::milliseconds spacing;
        std::chrono::seconds atLeast, below;
    } cases[] = {
        {"64 KiB without a pause", 8192, 12, 0ms, 7s, 8s},
        {"30 s of slow text", 1000, 1, 100ms, 30s, 31s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Port();
        Image("pic32rel.hex", 100, 'u');
        onMessage = [&](const std::string& m) {
            if (m != Esc + ".cload38400;1:") return;
            for (int i = 0; i < c.pieces; ++i)
                scripted->Say(std::string(c.bytes, 'x'), std::chrono::seconds(i), c.spacing);
        };
        std::chrono::steady_clock::time_point asked{};
        const auto start = GetClock().Steady();
        Start([&] { dialogs->ExpectAsk(Retry(1, "No Enq received", 0), TDialogButton::Cancel); });
        asked = GetClock().Steady();
        EXPECT_GE(asked - start, c.atLeast);
        EXPECT_LT(asked - start, c.below + 4s);
        onMessage = nullptr;
    }
}

// The loader's text before its ENQ at the bound's edge, a second after the
// reopen's drain: after 65535 bytes its ENQ starts the transfer, which this
// cutter does not answer; at the 65536th the wait gives up.
TEST_F(Upload, LoaderTextBeforeItsEnqIsTakenUpToItsBound) {
    const struct {
        size_t text;
        const char* reason;
    } cases[] = {{64 * 1024 - 1, "No Nak Received"}, {64 * 1024, "No Enq received"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Port();
        Image("pic32rel.hex", 100, 'u');
        // The text and its ENQ come a second after the load command; 65535 bytes then ENQ starts a
        // transfer that gets no NAK, while 65536 bytes makes the wait give up before the ENQ.
        onMessage = [&](const std::string& m) {
            if (m == Esc + ".cload38400;1:") scripted->Say(std::string(c.text, 'x') + "\x05", 1s);
        };
        Start([&] { dialogs->ExpectAsk(Retry(1, c.reason, 0), TDialogButton::Cancel); });
        EXPECT_EQ(dialogs->Pending(), 0u);
        onMessage = nullptr;
    }
}

TEST_F(Upload, ReopenThatNeverOpensEndsAfterThirtySeconds) {
    Port();
    Image("pic32rel.hex", 100, 'u');
    // Every open fails, so the reopen ends with "lost communication with cutter" after 30 to 35 s
    // of test-clock time and nothing written.
    scripted->fail_open = true;
    const auto start = GetClock().Steady();
    Start([&] { dialogs->ExpectMessage("lost communication with cutter"); });
    EXPECT_GE(GetClock().Steady() - start, 30s);
    EXPECT_LT(GetClock().Steady() - start, 35s);
    EXPECT_EQ(Written(), "");
    // Binary mode is not left on after the failed reopen.
    EXPECT_FALSE(main->ComPort()->binary_mode.load());
}

TEST_F(Upload, AnEmptyOrUnreadableImageSendsNothing) {
    const std::string pic32 = dir / "fw/pic32rel.hex";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"an empty image", [&] { Image("pic32rel.hex", 0, 'u'); }, pic32 + " is empty"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo((dir / "fw/dspic.hex").c_str(), 0600), 0); },
         dir / "fw/dspic.hex is not a file the panel can read"},
        // The bound's edge: 16 MiB is read (the next image is the one
        // refused), a byte more is not.
        {"16 MiB, then a FIFO",
         [&] {
             // 16 MiB is 16777216 bytes; at that size pic32rel passes, so the error names dspic,
             // while a byte more is refused by size.
             std::filesystem::resize_file(pic32, 16 * 1024 * 1024);
             ASSERT_EQ(mkfifo((dir / "fw/dspic.hex").c_str(), 0600), 0);
         },
         dir / "fw/dspic.hex is not a file the panel can read"},
        {"a byte past 16 MiB", [&] { std::filesystem::resize_file(pic32, 16 * 1024 * 1024 + 1); },
         pic32 + " is larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Port();
        Image("pic32rel.hex", 100, 'u');
        c.make();
        const int made = portsMade;
        Start([&] { dialogs->ExpectMessage(c.message); });
        EXPECT_EQ(Sent(), Texts{});
        EXPECT_EQ(portsMade, made) << "the port was not reopened";
        // Removed each round, because the next case makes its own FIFO at this path.
        std::filesystem::remove_all(dir / "fw/dspic.hex");
    }
}

TEST_F(Upload, SecondStartIsIgnoredAndAReopenWithNoPortObjectSendsNothing) {
    Port();
    Image("pic32rel.hex", 100, 'u');
    // At the load command a second start is clicked inside a nested wait and must be ignored; then
    // port creation is made to fail.
    onMessage = [&](const std::string& m) {
        if (m != Esc + ".cload38400;1:") return;
        // As a click handled inside the upload's wait.
        {
            const TNestedEvents wait;
            main->UploadFirmwareMenuClick(nullptr);
        }
        makeFails = true;
    };
    // Three silent seconds: no ENQ.
    Start([&] { dialogs->ExpectAsk(Retry(1, "No Enq received", 0), TDialogButton::Retry); });
    // The failed reopen leaves no port, only the load command was sent, and no ETB flush was
    // written.
    EXPECT_EQ(main->ComPort(), nullptr);
    EXPECT_EQ(Sent(), Texts{Esc + ".cload38400;1:"});
    EXPECT_EQ(Written().find('\x17'), std::string::npos);
}

} // namespace
