#include "panel/commands/JobCommands.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/serial.h"
#include "panel/diagnostics/Calibrate.h"
#include "panel/diagnostics/grvsensor.h"
#include "panel/hook/MainFrmHook.h"
#include "panel/settings/MainMenu.h"
#include "platform/Clock.h"
#include "shared/Dialogs.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <QLabel>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
using namespace std::chrono_literals;

const std::string Escape = "\x1b";

QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

void Log(const std::string& text) {
    GetLog()->Write(text, true, true);
}

struct TDiagnostic {
    int number;
    const char* logLine;
    const char* timeout;
};

const TDiagnostic Diagnostics[] = {
    {2, "Confidence Test 02 Menu Click", "00:10:00"},
    {8, "Default Calibration Menu Click", "00:10:00"},
    {21, "Line Sensor 21 Menu Click", "00:10:30"},
    {24, "Reed Switch 24 Menu Click", "00:10:00"},
    {29, "Led and Hex Display 29 Menu Click", "00:10:00"},
    {31, "Button Diagnostic 31 Menu Click", "00:10:00"},
    {34, "Flag Position 34 Menu Click", "00:10:00"},
    {37, "Lift Lower Continuous 37 Menu Click", "00:10:00"},
    {38, "Lift Lower Demand 38 Menu Click", "00:10:00"},
    {48, "Default Gains 48 Menu Click", "00:10:00"},
    {58, "Flag setup 58 Menu Click", "00:10:00"},
    {64, "Set label mode 64 Menu Click", "00:10:00"},
};

const char* const DefaultCalibrationWarning =
    "Warning: running diagnostic 8 (default calibration) will default the\r\n"
    "calibration constants to the nominal tolerances of the mechananical parts\r\n"
    "in the cutter.  This will erase any calibrate (07) and will change the\r\n"
    "the size of cut objects.  After running this diagnostic you will need to\r\n"
    "recalibrate the cutter using calibrate (07) diagnostic.\r\n"
    "Are you sure you want to run diagnostic 8 (default calibration)?";

struct TOneShot {
    const char* logLine;
    const char* request;
    const char* message; // put before the reply; null: no message
    bool terminal;       // the terminal view and mode are switched on first
};

const TOneShot OneShots[] = {
    {"Reset Service Loop Sensor Click", ".winterresetsensor:", nullptr, true},
    {"Supply Motor Off Click", ".wintersupply;0:", nullptr, true},
    {"Supply Motor On Click", ".wintersupply;1:", nullptr, true},
    {"Takeup Motor Off Click", ".wintertakeup;0:", nullptr, true},
    {"Takeup Motor On Click", ".wintertakeup;1:", nullptr, true},
    {"set rev2 high", ".wrev2set;1:", "High rev2 = ", true},
    {"set rev2 low", ".wrev2set;0:", "Low rev2 = ", true},
    {"Get Board Rev", ".vrev2get:", "Board Rev = ", true},
    {"Dynamic Interconnect Present Click", ".vdynampresent:", "", false},
};

struct TSensorRow {
    const char* request;
    QLabel* TGrvSensorForm::*label;
    const char* prefix;
};

const TSensorRow SensorRows[] = {
    {".vintertop:", &TGrvSensorForm::Label1, "Top sensor "},
    {".vintermiddle:", &TGrvSensorForm::Label2, "Middle sensor "},
    {".vinterbottom:", &TGrvSensorForm::Label3, "Bottom sensor "},
    {".vintertoptake:", &TGrvSensorForm::Label4, "Top takeup sensor (LOOP) "},
    {".vintermidtake:", &TGrvSensorForm::Label5, "Middle takeup sensor (FILL) "},
    {".vinterbottomtake:", &TGrvSensorForm::Label6, "Bottom takeup sensor (TAKEUP ON) "},
    {".vinterline:", &TGrvSensorForm::Label7, "Line Sensor "},
    {".vinterreed:", &TGrvSensorForm::Label8, "Reed Switch "},
};

const char* const SensorLoopName = "Read All Sensors Continuously";

// On a "none" port a round returns at once: the loop waits this between
// rounds there, so that it does not spin.
constexpr auto InertRound = 100ms;

struct TSquareUnits {
    const char* defaultSize;
    const char* word;
    int perUnit; // cutter units (1/1016 inch)
};
const TSquareUnits SquareUnits[2] = {{"10", "inches", 1016}, {"25", "cm", 400}};

// Sets a flag for the life of the object.
struct TActive {
    bool& flag;
    explicit TActive(bool& f) : flag(f) { flag = true; }
    ~TActive() { flag = false; }
};

// What a refusal names: the log line without its " Menu Click" or " Click".
std::string CommandName(const std::string& logLine) {
    for (const std::string tail : {" Menu Click", " Click"})
        if (logLine.ends_with(tail)) return logLine.substr(0, logLine.size() - tail.size());
    return logLine;
}

// Inside the send's wait the job command goes out at once; its answer is
// left for the send's next drain, since reading there would take the
// send's input.
void JobCommand(TSerial& port, const char* name, const std::string& text) {
    const TConversation interject(&port, name, TTalk::Interject);
    if (!port.may_talk()) {
        port.send_text(text);
        return;
    }
    std::string reply;
    port.send_and_read_retry(text, 80, reply);
}

} // namespace

void TJobCommands::RunDiagnostic(int number) {
    const auto row = std::find_if(std::begin(Diagnostics), std::end(Diagnostics),
                                  [number](const TDiagnostic& d) { return d.number == number; });
    Log(row->logLine);
    TConversation talk(CommandName(row->logLine), TReady::AsItIs);
    if (talk.refused()) return;
    if (number == 8 &&
        GetDialogs().Ask(DefaultCalibrationWarning, TDialogKind::Confirmation,
                         {TDialogButton::Yes, TDialogButton::No}) != TDialogButton::Yes)
        return;
    if (!talk.Ready(TReady::Opened)) return;
    main.ShowTerminal();
    main.SetTerminalMode(true);
    const auto port = main.Link().ComPort();
    if (!port) return;
    // The diagnostic's time-out stays in effect afterwards.
    port->set_timeout(TimeTextToDays(row->timeout));
    port->send_text(Escape + ".cdiag_run;" + std::to_string(number) + ":");
}

void TJobCommands::Calibrate(bool digitize) {
    Log("Calibrate 07 Menu Click");
    // The dialog would run the open command a second time.
    if (!ReadiedPort("Calibrate", TReady::Opened) || !CalibrateFrm) return;
    CalibrateFrm->DigitizeMode = digitize;
    CalibrateFrm->Calibrate();
}

void TJobCommands::RunOneShot(int index) {
    const TOneShot& row = OneShots[index];
    Log(row.logLine);
    const TConversation talk(CommandName(row.logLine), TReady::Opened);
    if (!talk) return;
    if (row.terminal) {
        main.ShowTerminal();
        main.SetTerminalMode(true);
    }
    const auto port = main.Link().ComPort();
    if (!port) return;
    std::string reply;
    port->send_and_read_retry(Escape + row.request, 100, reply);
    // Its port was closed inside the wait, or could not open (its device
    // went): no answer came to be shown.
    if (!main.Link().IsComPort(port.get()) || !port->is_open.load())
        return Log(CommandName(row.logLine) + " stopped");
    if (row.message && !main.Link().Closing.load())
        GetDialogs().ShowMessage(row.message + reply, TDialogKind::Information);
}

void TJobCommands::PWMAmplifierStatus() {
    Log("PWM Amplifer Status Click");
    const TConversation talk("PWM Amplifier Status", TReady::Opened);
    if (!talk) return;
    main.SetTerminalMode(false);
    TMainLink& link = main.Link();
    const auto port = link.ComPort();
    if (!port) return;
    port->no_drain.store(true);
    struct TDrainBack {
        TSerial& port;
        ~TDrainBack() { port.no_drain.store(false); }
    } drainBack{*port};
    port->drain_input();
    std::string first, second;
    port->send_and_read_retry(Escape + ".vampstatus:", 80, first);
    if (link.ComPort() != port || link.Closing.load()) return;
    port->read_reply(80, second);
    if (link.ComPort() != port || link.Closing.load()) return;
    GetDialogs().ShowMessage(first + "\r" + second, TDialogKind::Information);
    port->drain_input();
}

void TJobCommands::FOOutput() {
    const TConversation talk("FO Output", TReady::Opened);
    if (!talk) return;
    main.ClearTerminal();
    main.ShowTerminal();
    main.SetTerminalMode(true);
    const auto port = main.Link().ComPort();
    if (!port) return;
    port->max_terminal_lines.store(700);
    port->send_text(Escape + ".vfooutput;1:");
}

void TJobCommands::PauseJob() {
    Log("Open Pause Click");
    const auto port = main.Link().ComPort();
    if (!port) return;
    JobCommand(*port, "Pause Job", Escape + ".wstate;pause:");
    main.SetEnabled(TMainItem::PauseJob, false);
    main.SetEnabled(TMainItem::ContinueJob, true);
}

void TJobCommands::ContinueJob() {
    Log("Continue Menu Click");
    const auto port = main.Link().ComPort();
    if (!port) return;
    JobCommand(*port, "Continue Job", Escape + ".wstate;ready:");
    main.SetEnabled(TMainItem::PauseJob, true);
    main.SetEnabled(TMainItem::ContinueJob, false);
}

void TJobCommands::CancelJob() {
    Log("Cancel Menu Click");
    TMainLink& link = main.Link();
    if (!link.ComPort()) return;
    if (GetDialogs().Ask("Are you sure you wish to cancel this job?", TDialogKind::Confirmation,
                         {TDialogButton::Yes, TDialogButton::No}) != TDialogButton::Yes)
        return;
    // Whatever happens below, the running send is to stop.
    struct TCancel {
        std::atomic<bool>& requested;
        ~TCancel() { requested.store(true); }
    } cancel{link.CancelRequested};
    if (main.IsEnabled(TMainItem::PauseJob)) {
        PauseJob();
        GetClock().SleepFor(1000ms);
    }
    const auto port = link.ComPort();
    if (!port) return;
    {
        const TConversation interject(port, "Cancel Job", TTalk::Interject);
        port->send_text(Escape + ".r:");
    }
    GetClock().SleepFor(1000ms);
    ContinueJob();
}

bool TJobCommands::SensorLoopGoesOn() const {
    return GrvSensorForm && GrvSensorForm->isVisible() && !main.Link().Closing.load() &&
           main.Link().ComPort();
}

void TJobCommands::ReadLoopSensors() {
    Log("read loop Sensors Click");
    {
        // Started inside another one's wait it does nothing.
        const TConversation start(SensorLoopName, TReady::Opened);
        if (!start || SensorLoopActive) return;
        main.ShowTerminal();
        main.SetTerminalMode(true);
    }
    TActive active(SensorLoopActive);
    if (!GrvSensorForm) return;
    GrvSensorForm->show();
    // Rounds follow each other at the link's pace; between them the loop
    // holds no conversation: a command chosen inside a round has run at its
    // end, and one chosen here runs at once.
    while (SensorLoopGoesOn()) {
        if (!ReadSensorRound()) return;
        ProcessMessages();
        const auto port = main.Link().ComPort();
        if (port && port->is_none() && SensorLoopGoesOn()) WaitProcessingEvents(InertRound);
    }
}

bool TJobCommands::ReadSensorRound() {
    // One round is one conversation: a command chosen inside its waits is
    // kept and runs when it ends.
    const TConversation round(SensorLoopName, TReady::Opened, TTalk::Round);
    if (!round) return false;
    // Checked after every request: against a silent cutter one request can
    // take minutes.
    for (const TSensorRow& row : SensorRows) {
        if (!SensorLoopGoesOn()) return false;
        std::string reply;
        main.Link().ComPort()->send_and_read_retry(Escape + row.request, 100, reply);
        if (!GrvSensorForm) return false;
        (GrvSensorForm->*row.label)->setText(Latin1(row.prefix + reply));
    }
    return true;
}

void TJobCommands::ReadCalibrationConstants() {
    Log("Read Calibration Constants Menu Click");
    const TConversation talk("Read Calibration Constants", TReady::AsItIs);
    if (talk.refused() || !MainMenuFrm) return;
    // Each cell's request clears the flag: the count keeps a failed one.
    if (const std::shared_ptr<TSerial> port = MainComPort()) port->error_count.store(0);
    const int32_t x = MainMenuFrm->ReadMemoryLong(0x6000001C);
    const int32_t y = MainMenuFrm->ReadMemoryLong(0x60000004);
    if (main.Link().Closing.load()) return;
    const std::shared_ptr<TSerial> port = MainComPort();
    // A failed read is no constant: shown as 0 it would pass for one.
    if (!port || port->error_flag.load() || port->error_count.load() != 0) {
        if (port && !port->abandoned())
            GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Error);
        return;
    }
    const auto text = [](int32_t value) { return std::to_string(value); };
    GetDialogs().ShowMessage("Calibration Constants x=" + text(x) + " y=" + text(y) + "\r\n" +
                                 "Encoder Counts/inch  x = " + text(x / 34) + " y=" + text(y / 22),
                             TDialogKind::Information);
}

void TJobCommands::CalibrationSquareOutput() {
    const TConversation talk("Calibration Square Output", TReady::Opened);
    if (!talk) return;
    main.ShowTerminal();
    main.SetTerminalMode(true);
    const TSquareUnits& units = SquareUnits[GetOption().Units == 0 ? 0 : 1];
    const auto size = [&units](const char* prompt) {
        return TextToFloat(GetDialogs().InputBox(
            "Calibration Square Size", prompt + std::string(units.word), units.defaultSize));
    };
    long double x = size("X (media movement) size in ");
    if (std::fabs(x) < 0.02L) return;
    long double y = size("Y (knife movement) size in ");
    if (std::fabs(y) < 0.02L) return;
    x *= units.perUnit;
    y *= units.perUnit;
    // Plotter text: it travels without the escape character, and its
    // numbers in the "." forms whatever the locale.
    const std::string text = "BJ5;\r\n\r\nPUPA0,0PRPD" + FloatToTextGDot(x) + ",0 " + "0," +
                             FloatToTextFDot(0, y) + " " + FloatToTextFDot(0, -x) + ",0" +
                             "PA0,0;\r\n" + "PRPU" + FloatToTextFDot(0, x + 127) + ",0;\r\n" +
                             "PG0;\r\n\r\n";
    if (const auto port = main.Link().ComPort()) port->send_text(text);
}
