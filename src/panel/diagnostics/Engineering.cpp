/*
 * Runs the cutter's engineering tuning window: per-axis gains and periods are read into and sent
 * from 69 edits, motion tests have their response captured and plotted, and the on-board
 * diagnostic is started, stopped and drained. Each action that talks to the cutter first opens a
 * named TConversation and returns when it is refused, so it never talks over another exchange.
 * AxisCode, set from Axis Select, goes into the gain, period, save and default commands and into
 * some motion commands. ReadBack fills ValueEdits in the order MakeControls created them, which is
 * also the order SendValues slices them. A motion test sends its "S" command, then Capture waits
 * for a header, reads data lines and hands them to the main window's plot.
 */
#include "panel/diagnostics/Engineering.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/serial.h"
#include "panel/diagnostics/ChartAxes.h"
#include "panel/diagnostics/Memory.h"
#include "panel/diagnostics/motorequation.h"
#include "panel/hook/MainFrmHook.h"
#include "platform/Clock.h"
#include "shared/CommandCheck.h"
#include "shared/Dialogs.h"
#include "shared/StringUtils.h"
#include "shared/ui/ConversationInput.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/utils.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

#include <algorithm>
#include <functional>

// Set by the constructor and cleared by the destructor only while it still points to that window,
// so a later window's pointer survives an earlier one's destruction.
TEngineeringFrm* EngineeringFrm = nullptr;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Sent before ".cdiag_run" and again on its own once the cutter has gone quiet.
const std::string Esc = "\x1b";
// Waits of the diagnostic's start and of a send end here at the latest,
// whatever the cutter keeps printing.
constexpr auto WaitBound = 10s;
// WaitQuiet's gap: the input queue must stay empty this long for the wait to end.
constexpr auto QuietTime = 1s;
// How often a wait lets the window process events while its 1 ms polling loop runs.
constexpr auto EventPeriod = 50ms;
// The header wait gives up after this many ignored lines or this long.
constexpr int HeaderLineBound = 4500;
constexpr auto HeaderTimeBound = 60s;
// Silence that ends a header or data wait: no line for over 4 s gives up.
constexpr auto CaptureQuiet = 4s;
// Total time Empty Buffer keeps reading, even if lines keep coming.
constexpr auto EmptyBufferBound = 60s;

// Which values follow the code in a motion command; MotionTest spells out each case.
enum class TArgs { AccelVel, PowerVel, AccelVelAxis, AccelVelSix, Pen };

// One motion test: caption is the menu text and the conversation's name, code is the number after
// "S", and penMode is the mode sent for Pen rows and -1 elsewhere.
struct TMotionRow {
    const char* caption;
    int code;
    TArgs args;
    int penMode;
};

// The Start menu's motion tests in menu order; a null caption opens or
// closes a sub-menu (its name in the code's place is not used).
const TMotionRow ClosureRow{"Closure total - read x error = cyan", 24, TArgs::AccelVel, -1};
const TMotionRow CircleRows[] = {
    {"Circle", 18, TArgs::AccelVel, -1},
    {"Diamond", 22, TArgs::AccelVel, -1},
};
const TMotionRow PositionErrorRows[] = {
    {"up left", 25, TArgs::AccelVel, -1},          {"up right", 26, TArgs::AccelVel, -1},
    {"down right", 27, TArgs::AccelVel, -1},       {"down left", 28, TArgs::AccelVel, -1},
    {"Integration error", 2, TArgs::AccelVel, -1},
};
const TMotionRow DacRow{"Set dac to max", 33, TArgs::AccelVelAxis, -1};
const TMotionRow VelocityErrorRows[] = {
    {"Up Left", 29, TArgs::AccelVel, -1},    {"Up Right", 30, TArgs::AccelVel, -1},
    {"Down Right", 31, TArgs::AccelVel, -1}, {"Down Left", 32, TArgs::AccelVel, -1},
    {"x only", 37, TArgs::AccelVelAxis, -1}, {"y only", 38, TArgs::AccelVelAxis, -1},
};
const TMotionRow ShootRows[] = {
    {"xshoot", 0, TArgs::AccelVel, -1},
    {"yshoot", 1, TArgs::AccelVel, -1},
    {"xy plot", 34, TArgs::AccelVelSix, -1},
    {"Last n vect err", 3, TArgs::PowerVel, -1},
};
// All six share code 21 and differ only in penMode, which is why FindMotion matches Pen rows on
// both.
const TMotionRow PenRows[] = {
    {"z force mode", 21, TArgs::Pen, 0},    {"Z pen down slow", 21, TArgs::Pen, 1},
    {"Z pen down fast", 21, TArgs::Pen, 2}, {"Z pen up slow", 21, TArgs::Pen, 3},
    {"Z pen up fast", 21, TArgs::Pen, 4},   {"Z keep pen up", 21, TArgs::Pen, 5},
};

// An Axis Select entry: item is the menu text, code becomes AxisCode, and text is shown in the
// axis edit.
struct TAxisRow {
    const char* item;
    int code;
    const char* text;
};
const TAxisRow AxisRows[] = {
    {"x", 6, "x axis"},
    {"y", 7, "y axis"},
    {"z force mode", 0, "Z axis Force mode"},
    {"z pen down slow", 1, "Z axis pen down slow"},
    {"z pen down fast", 2, "Z axis pen down fast"},
    {"z pen up slow", 3, "Z axis pen up slow"},
    {"z pen up fast", 4, "Z axis pen up fast"},
    {"z keep pen up", 5, "Z axis keep pen up"},
};

// Finds the row for a menu choice by code; a Pen row must also match penMode, while other rows
// ignore it. The first match in the built order wins.
const TMotionRow* FindMotion(int code, int penMode) {
    auto match = [&](const TMotionRow& row) {
        return row.code == code && (row.args != TArgs::Pen || row.penMode == penMode);
    };
    // Built once on the first call; it points at the namespace-scope rows, which live for the
    // whole program.
    static const std::vector<const TMotionRow*> all = [] {
        std::vector<const TMotionRow*> rows{&ClosureRow, &DacRow};
        for (const auto& r : CircleRows)
            rows.push_back(&r);
        for (const auto& r : PositionErrorRows)
            rows.push_back(&r);
        for (const auto& r : VelocityErrorRows)
            rows.push_back(&r);
        for (const auto& r : ShootRows)
            rows.push_back(&r);
        for (const auto& r : PenRows)
            rows.push_back(&r);
        return rows;
    }();
    for (const auto* row : all)
        if (match(*row)) return row;
    return nullptr;
}

// A value that goes inside a plain-text command must not end it.
bool EndsPlainCommand(const std::string& text) {
    // Any escape, CR or LF counts, wherever it sits in the text.
    return text.find_first_of("\x1b\r\n") != std::string::npos;
}

// Strips only spaces: "  4 " gives "4", an all-space text gives "", and tabs stay.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    // find_last_not_of cannot fail here, since a non-space was already found.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Text(const QLineEdit* edit) {
    return edit->text().toLatin1().toStdString();
}

void SetText(QLineEdit* edit, const std::string& text) {
    edit->setText(QString::fromLatin1(text.data(), int(text.size())));
}

void SetTerminalMode(bool on) {
    // Without a main-window hook the call does nothing.
    if (auto* hook = GetMainFrmHook()) hook->SetTerminalMode(on);
}

// Waits while busy() holds, checking every 1 ms and processing events
// every 50 ms; false when the bound passed or the link's abort rule holds.
// With no cutter ("none") nothing is sent or received to wait for.
bool WaitWhile(TSerial& port, const std::function<bool()>& busy, std::chrono::milliseconds bound) {
    // Returns true at once with no cutter, so callers carry on as if the wait had succeeded.
    if (port.is_none()) return true;
    const auto& clock = GetClock();
    const auto start = clock.Steady();
    auto events = start;
    while (busy()) {
        // The bound counts from the start. Abandonment is checked on each pass and once more after
        // the loop, so an abort during the last sleep still returns false.
        if (port.abandoned() || clock.Steady() - start > bound) return false;
        if (clock.Steady() - events >= EventPeriod) {
            ProcessMessages();
            events = clock.Steady();
        }
        clock.SleepFor(1ms);
    }
    return !port.abandoned();
}

bool WaitSent(TSerial& port) {
    // Busy until the port's output queue is empty, for at most WaitBound.
    return WaitWhile(
        port, [&] { return !port.output_queue.is_empty(); }, WaitBound);
}

// Until a second has passed with nothing received at every check.
bool WaitQuiet(TSerial& port) {
    const auto& clock = GetClock();
    auto quietSince = clock.Steady();
    return WaitWhile(
        port,
        [&] {
            // The queue is checked, not read, so any input still queued restarts the quiet second.
            if (!port.input_queue.is_empty()) quietSince = clock.Steady();
            return clock.Steady() - quietSince < QuietTime;
        },
        WaitBound);
}

bool Pause(TSerial& port, std::chrono::milliseconds time) {
    const auto end = GetClock().Steady() + time;
    // Bounded one second past the pause itself, so in practice only abandonment makes it fail;
    // with no cutter it returns at once.
    return WaitWhile(
        port, [&] { return GetClock().Steady() < end; }, time + 1s);
}

std::string Decimal(long long value) {
    return IntegerText(value);
}

void ShowInfo(const std::string& text) {
    GetDialogs().ShowMessage(text, TDialogKind::Information);
}

// An item's conversation on the port opened on demand: a start inside
// another conversation's wait (a capture's, a read-back's) is refused.
TConversation Talk(const char* name) {
    return TConversation(name, TReady::Opened);
}

} // namespace

// ---- pure parts

bool IsWholeNumberText(const std::string& text) {
    // Leading spaces and one sign are allowed, then at least one digit and nothing else: "  -12"
    // passes, while "12 ", "+" and "" fail.
    size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    if (text[i] == '+' || text[i] == '-') ++i;
    if (i >= text.size()) return false;
    return std::all_of(text.begin() + long(i), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// ---- the window

TEngineeringFrm::TEngineeringFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("EngineeringFrm");
    setWindowTitle("Engineering Tuning Diagnostic");
    resize(761, 608);
    // MakeControls creates MainMenu, which MakeMenus fills, so this order is needed.
    MakeControls();
    MakeMenus();
    FormCreate();
    NoDefaultButtons(this);
    EngineeringFrm = this;
}

TEngineeringFrm::~TEngineeringFrm() {
    if (EngineeringFrm == this) EngineeringFrm = nullptr;
}

void TEngineeringFrm::MakeControls() {
    auto* grid = new QGridLayout(this);
    MainMenu = new QMenuBar(this);
    grid->setMenuBar(MainMenu);
    auto edit = [&](const char* name, const char* label, const char* text, int row, int column) {
        auto* e = new QLineEdit(text, this);
        e->setObjectName(name);
        if (label) grid->addWidget(new QLabel(label, this), row, column);
        grid->addWidget(e, row, column + 1);
        return e;
    };
    // Read-only rows across the top: scale gets the capture statistics, behind gets the header
    // tail or the lines being ignored.
    scale = new QLineEdit(this);
    behind = new QLineEdit(this);
    for (auto* e : {scale, behind}) {
        e->setReadOnly(true);
        e->setStyleSheet("background: lightgray");
    }
    scale->setObjectName("scale");
    behind->setObjectName("behind");
    grid->addWidget(scale, 0, 0, 1, 12);
    grid->addWidget(behind, 1, 0, 1, 12);
    // Read-only; only SelectAxis changes its text.
    axis = edit("axis", "Axis", "x axis", 2, 0);
    axis->setReadOnly(true);
    axis->setStyleSheet("background: lightgray");
    accel = edit("accel", "Acceleration", "4", 2, 2);
    vel = edit("vel", "Velocity", "60", 2, 4);
    power = edit("power", "Force", "1", 2, 6);
    redscaletb = edit("redscaletb", "red scale", "0.6106", 3, 0);
    bluescaletb = edit("bluescaletb", "blue scale", "1.0558", 3, 2);
    greenscaletb = edit("greenscaletb", "green scale", "1", 3, 4);
    TuningEquationButton = new QPushButton("Tuning Equation", this);
    TuningEquationButton->setObjectName("TuningEquationButton");
    grid->addWidget(TuningEquationButton, 3, 6, 1, 2);
    // When TuningForm is null the button does nothing.
    connect(TuningEquationButton, &QPushButton::clicked, this, [] {
        if (TuningForm) TuningForm->show();
    });
    // It shows a drawing.
    MarkNeverTalks(TuningEquationButton);
    grid->addWidget(new QLabel("Gains", this), 4, 0);
    grid->addWidget(new QLabel("Periods", this), 4, 8);
    // Each value edit is appended to ValueEdits, so creation order fixes the indices: v1-v24 are
    // 0-23, p1-p24 are 24-47, p is 48, vfb is 49 and r1-r19 are 50-68.
    auto value = [&](const QString& name, const QString& label, int row, int column) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        grid->addWidget(new QLabel(label, this), row, column);
        grid->addWidget(e, row, column + 1);
        ValueEdits.push_back(e);
    };
    for (int i = 1; i <= 24; ++i)
        value(QString("v%1").arg(i), QString("v%1").arg(i), 4 + i, 0);
    for (int i = 1; i <= 24; ++i)
        value(QString("p%1").arg(i), QString("p%1").arg(i), 4 + i, 2);
    value("p", "p", 5, 4);
    value("vfb", "vfb", 6, 4);
    // The r edits are labelled p1-p19 on screen; they are the 19 values SendPeriodsClick sends
    // from index 50.
    for (int i = 1; i <= 19; ++i)
        value(QString("r%1").arg(i), QString("p%1").arg(i), 4 + i, 8);
}

void TEngineeringFrm::MakeMenus() {
    // Wraps an action so that triggering it runs the given function; the action is returned so
    // Stop Diagnostic can be marked.
    auto item = [&](QMenu* menu, const char* caption, std::function<void()> run) {
        auto* action = menu->addAction(caption);
        connect(action, &QAction::triggered, this, [run] { run(); });
        return action;
    };
    auto motion = [&](QMenu* menu, const TMotionRow& row) {
        // row is captured by reference, which holds because it names an element of the static
        // tables, not a copy.
        item(menu, row.caption, [this, &row] { MotionTest(row.code, row.penMode); });
    };
    auto* start = MainMenu->addMenu("Start");
    motion(start, ClosureRow);
    for (const auto& row : CircleRows)
        motion(start, row);
    item(start, "Empty Buffer", [this] { EmptyBufferClick(); });
    auto* position = start->addMenu("Position Error");
    for (const auto& row : PositionErrorRows)
        motion(position, row);
    item(start, "Set Default gains", [this] { SetDefaultGainsClick(); });
    motion(start, DacRow);
    auto* velocity = start->addMenu("Velocity Error");
    for (const auto& row : VelocityErrorRows)
        motion(velocity, row);
    for (const auto& row : ShootRows)
        motion(start, row);
    item(start, "Start Engineering Diagnostic", [this] { StartEngineeringDiagnosticClick(); });
    // Chosen inside a capture's wait, it is never dropped: it goes out as
    // the next bytes.
    MarkEndsConversation(item(start, "Stop Diagnostic", [this] { StopDiagnosticClick(); }));
    // Shows the memory window without opening a conversation.
    item(start, "Memory Dump", [] {
        if (MemoryForm) MemoryForm->show();
    });
    start->addSeparator();
    for (const auto& row : PenRows)
        motion(start, row);

    auto* axes = MainMenu->addMenu("Axis Select");
    // The same capture by reference as for motion rows: AxisRows outlives the window.
    for (const auto& row : AxisRows)
        item(axes, row.item, [this, &row] { SelectAxis(row.code, row.text); });

    auto* gains = MainMenu->addMenu("Gains");
    item(gains, "Get gains and Periods", [this] { GetMenuClick(); });
    item(gains, "Send Gains", [this] { SendGainsClick(); });
    item(gains, "Send Periods", [this] { SendPeriodsClick(); });
    item(gains, "Save to eerom", [this] { SaveToEeromClick(); });
    item(gains, "Toggle High Gain", [this] { ToggleHighGainClick(); });
}

void TEngineeringFrm::FormCreate() {
    // Makes the next show prepare the port.
    FirstShow = true;
}

void TEngineeringFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shown inside another's wait, the port is left to that conversation
    // and prepared at a later show.
    if (FirstShow && LinkTalk().MayTalk()) {
        ReadiedPort("Engineering", TReady::Prepared);
        FirstShow = false;
    }
    // Every show leaves terminal mode off, even when the port is not prepared.
    SetTerminalMode(false);
}

// ---- gains and periods

void TEngineeringFrm::SelectAxis(int code, const char* text) {
    // This conversation is still held while GetMenuClick opens its own for the read-back.
    const TConversation talk = Talk("Axis Select");
    if (!talk) return;
    SetTerminalMode(false);
    AxisCode = code;
    axis->setText(text);
    GetMenuClick();
}

void TEngineeringFrm::GetMenuClick() {
    const TConversation talk = Talk("Get gains and Periods");
    if (talk) ReadBack();
}

void TEngineeringFrm::ReadBack() {
    const auto port = MainComPort();
    if (!port) return;
    // It stays so afterwards.
    port->set_timeout(TimeTextToDays("00:00:02"));
    SetTerminalMode(false);
    // Input already waiting is dropped first, so the first reply read belongs to this request.
    port->drain_input();
    // no_drain is forced on for the read-back; exchange returns its earlier value, which is
    // restored at the end.
    const bool noDrain = port->no_drain.exchange(true);
    std::string line;
    // For example, AxisCode 7 sends "S 9 7 " and reads the first reply line.
    port->send_and_read("S 9 " + Decimal(AxisCode) + " ", 5000, line);
    // After an empty first reply, one more line is read and dropped. line stays empty, so the loop
    // below starts by reading a fresh line for the first edit.
    if (line.empty() && !port->abandoned()) {
        std::string dropped;
        port->read_reply(5000, dropped);
    }
    int k = 1;
    // Fills the edits in ValueEdits order from comma fields. When a field comes back empty, the
    // next reply line is read and its first field is used. If no line comes, the current edit is
    // cleared and the rest keep their old text.
    for (auto* edit : ValueEdits) {
        std::string field = GetField(line, ",", k++);
        if (field.empty()) {
            line.clear();
            if (!port->abandoned()) port->read_reply(5000, line);
            if (line.empty()) {
                edit->clear();
                break;
            }
            field = GetField(line, ",", 1);
            k = 2;
        }
        SetText(edit, field);
    }
    port->no_drain = noDrain;
}

void TEngineeringFrm::SendValues(int code, int first, int count, const char* name,
                                 bool terminalOff) {
    // Only code 6 is named as gains; SendPeriodsClick passes 7.
    const TConversation talk = Talk(code == 6 ? "Send Gains" : "Send Periods");
    if (!talk) return;
    if (terminalOff) SetTerminalMode(false);
    std::string command = "S " + Decimal(code) + " " + Decimal(AxisCode) + " ";
    // Every value is checked before anything is sent. The first invalid one is reported by its
    // zero-based index within the group, and nothing goes out.
    for (int i = 0; i < count; ++i) {
        const std::string text = Text(ValueEdits[size_t(first + i)]);
        if (!IsWholeNumberText(text)) {
            ShowInfo(std::string(name) + " " + Decimal(i) + " value '" + text + "' is invalid");
            return;
        }
        // For example, gains on axis 6 build "S 6 6 v1 v2 ... vfb " with 50 values, each followed
        // by one space.
        command += text + " ";
    }
    const auto port = MainComPort();
    if (!port) return;
    port->send_text(command);
    // Once the bytes are out and 100 ms have passed, the values are read back so the edits show
    // what the cutter now holds; a failed wait skips the read-back.
    if (!WaitSent(*port) || !Pause(*port, 100ms)) return;
    ReadBack();
}

void TEngineeringFrm::SendGainsClick() {
    // ValueEdits 0-49: v1-v24, p1-p24, p and vfb.
    SendValues(6, 0, 50, "Gain", true);
}

void TEngineeringFrm::SendPeriodsClick() {
    // ValueEdits 50-68, the r edits; terminal mode is left as it is.
    SendValues(7, 50, 19, "Period", false);
}

void TEngineeringFrm::SaveToEeromClick() {
    const TConversation talk = Talk("Save to eerom");
    if (!talk) return;
    SetTerminalMode(false);
    const auto port = MainComPort();
    if (!port) return;
    // The read-back follows at once, without WaitSent.
    port->send_text("S 8 " + Decimal(AxisCode) + " ");
    ReadBack();
}

void TEngineeringFrm::SetDefaultGainsClick() {
    const TConversation talk = Talk("Set Default gains");
    if (!talk) return;
    SetTerminalMode(false);
    const auto port = MainComPort();
    if (!port) return;
    port->send_text("S 19 " + Decimal(AxisCode) + " ");
    ReadBack();
}

void TEngineeringFrm::ToggleHighGainClick() {
    const TConversation talk = Talk("Toggle High Gain");
    if (!talk) return;
    SetTerminalMode(false);
    // This command carries no axis, and no read-back follows.
    if (const auto port = MainComPort()) port->send_text("S 36 ");
}

// ---- the diagnostic itself

void TEngineeringFrm::StartEngineeringDiagnosticClick() {
    const TConversation talk = Talk("Start Engineering Diagnostic");
    if (!talk) return;
    auto port = MainComPort();
    if (!port) return;
    // Terminal mode stays on while the diagnostic runs; it is turned off only after every wait
    // below succeeds.
    SetTerminalMode(true);
    // It stays so afterwards.
    port->set_timeout(TimeTextToDays("00:10:30"));
    port->send_text(Esc + ".cdiag_run;19:");
    // Waits for the bytes to go out, then for one quiet second, then half a second more before the
    // lone escape.
    if (!WaitSent(*port) || !WaitQuiet(*port) || !Pause(*port, 500ms)) return;
    port->send_text(Esc);
    if (!WaitSent(*port) || !WaitQuiet(*port)) return;
    SetTerminalMode(false);
}

void TEngineeringFrm::StopDiagnosticClick() {
    // An ETX byte sits between the two S commands.
    const std::string stop = std::string("S") + '\x03' + " S 23 ";
    const TConversation talk("Stop Diagnostic", TReady::Opened, TTalk::Poll);
    if (talk.refused()) {
        // Chosen inside a capture's wait: the next bytes once the exchange
        // in flight ends, like every stop.
        LinkTalk().SendStop(MainComPort(), stop, 0, TStopKind::SendOnly);
        return;
    }
    // Any other failure to open the conversation drops the stop.
    if (!talk) return;
    SetTerminalMode(false);
    if (const auto port = MainComPort()) port->send_text(stop);
}

void TEngineeringFrm::EmptyBufferClick() {
    const TConversation talk = Talk("Empty Buffer");
    if (!talk) return;
    SetTerminalMode(false);
    const auto port = MainComPort();
    if (!port) return;
    // Two seconds a read, not the diagnostic's ten and a half minutes; it
    // stays so afterwards.
    port->set_timeout(TimeTextToDays("00:00:02"));
    const auto& clock = GetClock();
    const auto start = clock.Steady();
    auto last = start;
    // Ends on abandonment, when there is no cutter, after 60 s in total, or once more than a
    // second has passed since the last line.
    while (!port->abandoned() && !port->is_none() && clock.Steady() - start < EmptyBufferBound) {
        std::string line;
        // A line that arrives restarts the one-second gap and loops again without sleeping.
        port->read_reply(100, line);
        if (!line.empty()) {
            last = clock.Steady();
            continue;
        }
        if (clock.Steady() - last > 1s) break;
        clock.SleepFor(1ms);
    }
}

// ---- motion tests and their capture

void TEngineeringFrm::MotionTest(int code, int penMode) {
    // Null for an unknown code and penMode pair, and then nothing is sent.
    const TMotionRow* row = FindMotion(code, penMode);
    if (!row) return;
    const TConversation talk = Talk(row->caption);
    if (!talk) return;
    SetTerminalMode(false);
    // Acceleration, velocity and force are trimmed of spaces; Pen rows send the force as typed.
    const std::string a = Trimmed(Text(accel)), v = Trimmed(Text(vel));
    const std::string f = Trimmed(Text(power)), typedPower = Text(power);
    // f needs no check of its own: it is typedPower with only its spaces removed.
    for (const auto& value : {a, v, typedPower})
        if (EndsPlainCommand(value)) {
            GetDialogs().ShowMessage(InvalidValueText, TDialogKind::Error);
            return;
        }
    std::vector<std::string> args;
    // With the default texts 4, 60 and 1: Circle sends "S 18 4 60 ", Last n vect err sends "S 3 1
    // 60 ", xy plot sends "S 34 4 60 6 " and Z pen down slow sends "S 21 4 60 1 1 ".
    switch (row->args) {
    case TArgs::AccelVel:
        args = {a, v};
        break;
    case TArgs::PowerVel:
        args = {f, v};
        break;
    case TArgs::AccelVelAxis:
        args = {a, v, Decimal(AxisCode)};
        break;
    case TArgs::AccelVelSix:
        args = {a, v, "6"};
        break;
    case TArgs::Pen:
        args = {a, v, Decimal(row->penMode), typedPower};
        break;
    }
    std::string command = "S " + Decimal(code) + " ";
    for (const auto& arg : args)
        command += arg + " ";
    const auto port = MainComPort();
    if (!port) return;
    port->send_text(command);
    // Capture runs while this test's conversation is still held.
    Capture();
}

namespace {

// Found: the header is returned. Missing: the wait gave up and a message is worth showing. Gone:
// the port was abandoned, so no message is shown.
enum class THeader { Found, Missing, Gone };

// Reads lines until the header; shows the lines passed over in behind.
THeader WaitForHeader(TSerial& port, QLineEdit* behind, std::string& header) {
    // No cutter, no header: its quiet time would pass for nothing.
    if (port.is_none()) return THeader::Missing;
    const auto& clock = GetClock();
    // The first read gets a 15-second timeout, every later one 2 seconds.
    port.set_timeout(TimeTextToDays("00:00:15"));
    const auto start = clock.Steady();
    auto quiet = start;
    int ignored = 0;
    bool first = true;
    for (;;) {
        std::string line;
        port.read_reply(100, line);
        if (first) {
            // For every later read; it stays so afterwards.
            port.set_timeout(TimeTextToDays("00:00:02"));
            // Quiet time counts from the end of the first read, so that read's longer wait does
            // not use up the 4 s.
            quiet = clock.Steady();
            first = false;
        }
        if (port.abandoned()) return THeader::Gone;
        if (!line.empty()) {
            quiet = clock.Steady();
            if (IsCaptureHeader(line)) {
                header = line;
                return THeader::Found;
            }
            SetText(behind, "Ignoring " + line);
            // Reaching HeaderLineBound ignored lines ends the wait as Missing.
            if (++ignored >= HeaderLineBound) return THeader::Missing;
        } else {
            if (clock.Steady() - quiet > CaptureQuiet) return THeader::Missing;
            clock.SleepFor(1ms);
        }
        // Checked after each read, whether a line came or not, so a steady stream of non-header
        // lines still stops at 60 s.
        if (clock.Steady() - start > HeaderTimeBound) return THeader::Missing;
    }
}

// Reads data lines to the end line or the kept maximum; false on silence.
bool ReadCaptureData(TSerial& port, TCaptureData& data) {
    const auto& clock = GetClock();
    data.X.reserve(TCaptureData::MaxLines);
    data.Y.reserve(TCaptureData::MaxLines);
    auto quiet = clock.Steady();
    for (;;) {
        std::string line;
        port.read_reply(100, line);
        if (port.abandoned()) return false;
        if (line.empty()) {
            if (clock.Steady() - quiet > CaptureQuiet) return false;
            clock.SleepFor(1ms);
            continue;
        }
        quiet = clock.Steady();
        if (!data.Take(line)) return true;
    }
}

} // namespace

void TEngineeringFrm::Capture() {
    // Only a refusal stops the capture here; any other result of opening still goes on to read.
    const TConversation talk("capture", TReady::AsItIs);
    if (talk.refused()) return;
    TMainFrmHook* const hook = GetMainFrmHook();
    if (hook) {
        hook->ShowPlot(TPlotPart::Lines);
        hook->ShowChart();
    }
    // The scales are read once per capture from the red, blue and green edits.
    RedScale = CaptureDivisor(Text(redscaletb));
    BlueScale = CaptureDivisor(Text(bluescaletb));
    GreenScale = CaptureDivisor(Text(greenscaletb));

    // The port comes straight from the main link here, not through MainComPort.
    const auto port = GetMainLink() ? GetMainLink()->ComPort() : nullptr;
    if (!port) return;
    std::string header;
    switch (WaitForHeader(*port, behind, header)) {
    case THeader::Gone:
        return;
    case THeader::Missing:
        ShowInfo("No begin seen.  Try again");
        return;
    case THeader::Found:
        break;
    }
    // behind shows the header without its first six characters; a header of six or fewer
    // characters shows nothing.
    SetText(behind, header.size() > 6 ? header.substr(6) : "");
    TCaptureData data;
    if (!ReadCaptureData(*port, data)) {
        // After an abandon no message is shown.
        if (!port->abandoned()) ShowInfo("No eof seen.  Try again");
        return;
    }
    SetText(scale, data.StatisticsText());

    if (hook) {
        hook->PlotData().SetLines(
            CaptureGroups(data, {RedScale, BlueScale, GreenScale, GreenScale}));
        // The plot title repeats the two text rows: the statistics, then the header tail.
        hook->SetPlotTitle({scale->text(), behind->text()});
        hook->DrawPlot(TPlotPart::Lines);
    }
    ProcessMessages();
}
