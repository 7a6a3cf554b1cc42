/*
 * Runs a dialog that finds a line sensor's size and offset by scanning a printed rectangle.
 * LoadFromCutter reads the current offset and size through LineSensor(), notes which reads were
 * sound, and places the dialog beside a picture window. Search zeroes and writes the values, sends
 * the scan requests of the Requests table through Exchange, parses six integers into origin, skew
 * and scale, and derives the size. After the user jogs the head to the rectangle's corner, it
 * derives the offset from two head positions. ShowTegrionSetup runs the dialog modally: OK writes
 * the edits, Cancel writes back the values read at opening. Conversations are held only while
 * talking to the cutter and released while the user acts.
 */
#include "panel/settings/Tegrion.h"

#include "link/Conversation.h"
#include "link/serial.h"
#include "panel/core/JogKept.h"
#include "panel/settings/CutterSettings.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/SettingsPage.h"
#include "panel/settings/joystick.h"
#include "platform/Clock.h"
#include "shared/Dialogs.h"
#include "shared/EventNesting.h"
#include "shared/Option.h"
#include "shared/ui/ConversationInput.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/ui/ScreenPositionForm.h"
#include "shared/utils.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

// Set by the constructor and cleared by the destructor only while it still points at that
// instance; ShowTegrionSetup does nothing while it is null.
TTegrionForm* TegrionForm = nullptr;

// Shown with the raw scan reply appended when ParseTargetScan fails.
const char* const TargetsNotFoundText =
    "One or more targets were not found in response string\r\nexpected: Origin.x,Origin.y, "
    "Skew.x,Skew.y, Scale.x, Scale.y\r\nfooutput response:\r\n";
// Shown by WaitForMotionEnd when its bound passes or the dialog is cancelled.
const char* const MotionNotFinishedText = "Cutter did not finish moving";

namespace {

using namespace std::chrono_literals;

// Atomic, so readers get a whole pointer; null makes LoadFromCutter skip window placement and
// ShowTegrionSetup skip putting the windows back.
std::atomic<TTegrionWindows*> tegrionWindows{nullptr};

// What the status line names while the dialog talks to the cutter.
const char* const TalkName = "Tegrion Setup";

// Each line passes through WithSampleFolder before the procedure box shows it; indented lines
// continue the step above.
const char* const ProcedureLines[] = {
    "This diagnostics allows automatic determination of sensor size and sensor offset.  Follow "
    "the steps below to ",
    "first determine the sensor size and then digitize the sensor offset.",
    "1. Before running this procedure run the Calibrate to Printer diagnostic.",
    "2. Print the 6x3 rectangle in c:\\program files\\korvel lumetra\\sample directory on the "
    "same printer you ran ",
    "    the calibrate to printer diagnostic.",
    "3. Enter the designed size of the rectangle in the Rectangle Size boxes",
    "4. Load Media into cutter.",
    "5. Move the Tegrion Sensor beam near the lower right corner of the 6x3 rectangle",
    "6. Click on Find Sensor Size and Offset.  This determines the size of sensor based on the "
    "focal length and ",
    "    the current setting of the threshold.",
    "7. After scanning the scale, skew, and origin points you will be asked to joystick carriage "
    "to lower right ",
    "    corner of rectangle.",
    "8. Click on OK to save new values or Cancel to restore original values.",
};

// Heads the raw scan reply in the jog prompt, naming its six fields in ParseTargetScan's order.
const char* const ScanHeadText = "Origin.x,Origin.y, Skew.x,Skew.y, Scale.x, Scale.y\r\n";
const char* const JoystickText =
    "Use joystick and bomb site to move carriage to lower right corner and click OK";
// Shared by both size rows.
const char* const SizeHint = "Size of optical sensor dot on vinyl. (Decrease value to increase "
                             "vector lengths in 3 point scaling)";

// The default rectangle, 3 by 6 inch.
constexpr TPoint DefaultRectangle{3048, 6096};
// How long the cutter may take to finish the scan's moves.
constexpr auto MotionBound = 60s;
// Terminal line limit while the dialog runs; ShowTegrionSetup puts NormalLines back on every
// return after it sets this.
constexpr int DialogLines = 700;
constexpr int NormalLines = 40;

// ---- the requests

enum class TPrimitive : uint8_t { Retry, Read, Text };

// primitive picks send_and_read_retry, send_and_read or send_text; escape prefixes the text with
// ESC; limit is passed to the read call and unused by Text.
struct TRequest {
    TPrimitive primitive;
    bool escape;
    const char* text; // the arguments follow it
    int limit;
    const char* timeout; // null: as left
};

// Indexes into Requests, so each name's position must match its row in that table.
enum TRequestName : uint8_t {
    ModeDraw,
    JogOne,
    PenOc,
    Scan,
    WaitScan,
    ScanOutput,
    WaitMotion,
    HeadHome,
    PenCycle,
    MoveBy,
};

// clang-format off
const TRequest Requests[] = {
    {TPrimitive::Retry, true,  ".wmode;draw:",  20,  "00:00:02"},
    {TPrimitive::Retry, true,  ".wjog;1:",      20,  "00:00:02"},
    {TPrimitive::Read,  false, "pg0;oc",        100, "00:00:02"},
    {TPrimitive::Text,  false, "bj1;;fo",       0,   "00:00:02"},
    {TPrimitive::Read,  false, "wa;",           80,  "00:01:00"},
    {TPrimitive::Read,  true,  ".vfooutput:",   200, "00:01:00"},
    {TPrimitive::Read,  false, "wa;",           500, "00:00:01"},
    {TPrimitive::Read,  false, "ap0pg0pupdwa;", 80,  "00:00:02"},
    {TPrimitive::Text,  false, "appdpu;",       0,   "00:00:02"},
    {TPrimitive::Text,  false, "pupr",          0,   nullptr},
};
// clang-format on

std::shared_ptr<TSerial> CurrentPort() {
    // Null when there is no main link.
    TMainLink* link = GetMainLink();
    return link ? link->ComPort() : nullptr;
}

// No port, or the main window is closing: nothing more is sent.
bool LinkGone() {
    TMainLink* link = GetMainLink();
    return !link || link->Closing.load() || !link->ComPort();
}

// Returns an empty reply without a port and always for Text requests. Example: Exchange(MoveBy,
// "10,-5;") sends "pupr10,-5;" with no ESC and leaves the port's earlier time-out in effect, since
// MoveBy's is null.
std::string Exchange(TRequestName name, const std::string& arguments = {}) {
    const TRequest& request = Requests[name];
    std::string reply;
    const std::shared_ptr<TSerial> port = CurrentPort();
    if (!port) return reply;
    // A request's time-out stays in effect for the requests after it.
    if (request.timeout) port->set_timeout(TimeTextToDays(request.timeout));
    const std::string text = (request.escape ? "\x1b" : "") + std::string(request.text) + arguments;
    switch (request.primitive) {
    case TPrimitive::Retry:
        port->send_and_read_retry(text, request.limit, reply);
        break;
    case TPrimitive::Read:
        port->send_and_read(text, request.limit, reply);
        break;
    case TPrimitive::Text:
        port->send_text(text);
        break;
    }
    return reply;
}

// Uses the line menu page when it exists, otherwise one function-local object kept for the
// program's life, so callers always get a reference.
TLineSensorSettings& LineSensor() {
    static TLineSensorSettings own;
    return LineMenuFrm ? static_cast<TLineSensorSettings&>(*LineMenuFrm) : own;
}

// Clamps to the int32 range so sums and differences of int32 coordinates cannot wrap; 3000000000
// becomes 2147483647.
int32_t Saturated(long long value) {
    return int32_t(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max()));
}

// A range label with its text for inches and for centimetres.
struct TRangeRow {
    QLabel* TTegrionForm::*label;
    const char* inch;
    const char* cm;
};

// LoadFromCutter shows the cm texts when the Units option is nonzero.
const TRangeRow RangeRows[] = {
    {&TTegrionForm::LabelXSize, "3 to 59 Inches", "7.6 to 150 cm"},
    {&TTegrionForm::LabelYSize, "3 to 59 Inches", "7.6 to 150 cm"},
    {&TTegrionForm::LabelXSensorOffset, "-4 to +4 Inches", "-10 to +10 cm"},
    {&TTegrionForm::LabelYSensorOffset, "-4 to +4 Inches", "-10 to +10 cm"},
    {&TTegrionForm::LabelSensorSize, "0 to 0.1 Inch", "0 to 0.25 cm"},
    {&TTegrionForm::LabelYSensorSize, "0 to 0.1 Inch", "0 to 0.25 cm"},
};

// One grid line of the dialog; label and edit are member pointers the constructor fills through.
struct TValueRow {
    const char* description;
    QLabel* TTegrionForm::*label;
    QLineEdit* TTegrionForm::*edit;
    const char* name;
    const char* hint;
};

const TValueRow ValueRows[] = {
    {"X Rectangle Size", &TTegrionForm::LabelXSize, &TTegrionForm::XSize, "XSize",
     "Amount to move media in x axis to get sensor to pen location."},
    {"Y Rectangle Size", &TTegrionForm::LabelYSize, &TTegrionForm::YSize, "YSize",
     "Amount to move carriage in y axis to get sensor to pen location."},
    {"X Sensor Offset", &TTegrionForm::LabelXSensorOffset, &TTegrionForm::FindSensorOffsetX,
     "FindSensorOffsetX",
     "Amount to move media in x axis to get sensor to pen location. (Increase value to move plot "
     "in negative x direction)"},
    {"Y Sensor Offset", &TTegrionForm::LabelYSensorOffset, &TTegrionForm::FindSensorOffsetY,
     "FindSensorOffsetY",
     "Amount to move carriage in y axis to get sensor to pen location. (Increase value to move "
     "plot in negative y direction)"},
    {"X Sensor Size", &TTegrionForm::LabelSensorSize, &TTegrionForm::SensorSize, "SensorSize",
     SizeHint},
    {"Y Sensor Size", &TTegrionForm::LabelYSensorSize, &TTegrionForm::YSensorSize, "YSensorSize",
     SizeHint},
};

// Created without a parent; adding it to the layout parents it. A null hint leaves no tooltip.
QPushButton* MakeButton(const char* caption, const char* name, const char* hint) {
    auto* button = new QPushButton(caption);
    button->setObjectName(name);
    if (hint) button->setToolTip(hint);
    button->setAutoDefault(false);
    return button;
}

} // namespace

TTegrionWindows* GetTegrionWindows() {
    return tegrionWindows.load();
}

// Stored atomically; readers see either the old pointer or the new one.
void SetTegrionWindows(TTegrionWindows* windows) {
    tegrionWindows.store(windows);
}

// Takes fields 1 to 6 of a comma-separated reply as origin x,y, skew x,y, scale x,y; any field
// that is not an integer gives nullopt. Example: "100,200,100,5300,3200,200" gives origin
// (100,200), skew (100,5300), scale (3200,200).
std::optional<TTargetScan> ParseTargetScan(const std::string& reply) {
    int32_t fields[6];
    for (int i = 0; i < 6; ++i)
        if (!TextToInteger(GetField(reply, ",", i + 1), fields[i])) return std::nullopt;
    return TTargetScan{{fields[0], fields[1]}, {fields[2], fields[3]}, {fields[4], fields[5]}};
}

// Uses only skew Y and scale X, each mirrored about the origin when below it, so a scan in either
// direction yields a positive span. The size is half of the span beyond the rectangle: origin X
// 100, scale X 3200, r.X 3048 gives (3200 - 100 - 3048) / 2 = 26; scale X 0 is first mirrored to
// 200.
TPoint SensorSizeFromScan(TTargetScan scan, TPoint r) {
    const long long originX = scan.Origin.X, originY = scan.Origin.Y;
    long long skewY = scan.Skew.Y, scaleX = scan.Scale.X;
    if (skewY < originY) skewY = 2 * originY - skewY;
    if (scaleX < originX) scaleX = 2 * originX - scaleX;
    // Division truncates toward zero, as the cutter's own arithmetic does.
    return {Saturated((scaleX - originX - r.X) / 2), Saturated((skewY - originY - r.Y) / 2)};
}

TTegrionForm::TTegrionForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TegrionForm");
    setWindowTitle("Tegrion Setup");
    auto* layout = new QVBoxLayout(this);
    ProcedureMemo = new QPlainTextEdit;
    ProcedureMemo->setObjectName("ProcedureMemo");
    ProcedureMemo->setReadOnly(true);
    ProcedureMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QStringList lines;
    for (const char* line : ProcedureLines)
        lines << QString::fromLocal8Bit(WithSampleFolder(line));
    ProcedureMemo->setPlainText(lines.join('\n'));
    layout->addWidget(ProcedureMemo, 1);

    auto* grid = new QGridLayout;
    const char* const headings[3] = {"Description", "Range", "Value"};
    for (int column = 0; column < 3; ++column)
        grid->addWidget(new QLabel(headings[column]), 0, column);
    int row = 1;
    for (const TValueRow& value : ValueRows) {
        auto* description = new QLabel(value.description);
        description->setToolTip(value.hint);
        // The chained assignment stores the new widget in the member and in the local at once.
        QLabel* range = this->*value.label = new QLabel;
        QLineEdit* edit = this->*value.edit = new QLineEdit;
        edit->setObjectName(value.name);
        edit->setToolTip(value.hint);
        grid->addWidget(description, row, 0);
        grid->addWidget(range, row, 1);
        grid->addWidget(edit, row, 2);
        ++row;
    }
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    FindSensorSizeButton =
        MakeButton("Find Sensor Size and Offset", "FindSensorSizeButton", nullptr);
    RetryButton = MakeButton("Retry", "RetryButton",
                             "Moves sensor to corner and preforms find sensor size and offset "
                             "again.");
    OKButton = MakeButton("OK", "OKButton", "Save Data to Cutter");
    CancelButton = MakeButton("Cancel", "CancelButton", "Do not save any changes.");
    for (QPushButton* button : {FindSensorSizeButton, RetryButton, OKButton, CancelButton})
        buttons->addWidget(button);
    layout->addLayout(buttons);
    connect(FindSensorSizeButton, &QPushButton::clicked, this,
            &TTegrionForm::FindSensorSizeButtonClick);
    connect(RetryButton, &QPushButton::clicked, this, &TTegrionForm::RetryButtonClick);
    // OK only closes the dialog; ShowTegrionSetup writes the values after exec returns Accepted.
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &TTegrionForm::CancelButtonClick);
    // Cancel ends a search inside its waits.
    MarkEndsConversation(CancelButton);
    resize(760, 520);
    NoDefaultButtons(this);
    TegrionForm = this;
}

TTegrionForm::~TTegrionForm() {
    if (TegrionForm == this) TegrionForm = nullptr;
}

// Shows three decimals in the unit system of the Units option.
void TTegrionForm::ShowPoint(QLineEdit* x, QLineEdit* y, TPoint units) {
    const int metric = GetOption().Units;
    x->setText(QString::fromStdString(UnitsToDisplayText(units.X, 3, metric)));
    y->setText(QString::fromStdString(UnitsToDisplayText(units.Y, 3, metric)));
}

// An unknown value leaves both edits empty, which EditValue turns into nullopt, so nothing is
// written for it.
void TTegrionForm::ShowOpening(QLineEdit* x, QLineEdit* y, TPoint units, bool known) {
    if (known) {
        ShowPoint(x, y, units);
    } else {
        x->clear();
        y->clear();
    }
}

TPoint TTegrionForm::EditUnits(const QLineEdit* x, const QLineEdit* y) const {
    const int metric = GetOption().Units;
    return {DisplayTextToUnits(EditText(x), metric), DisplayTextToUnits(EditText(y), metric)};
}

// Either edit empty gives nullopt, so a half-filled pair is never written.
std::optional<TPoint> TTegrionForm::EditValue(const QLineEdit* x, const QLineEdit* y) const {
    if (x->text().isEmpty() || y->text().isEmpty()) return std::nullopt;
    return EditUnits(x, y);
}

// Clears cancelled, shows the default rectangle, then reads the offset and, only with a port, the
// size; each known flag comes from LastReadSound just after its read.
void TTegrionForm::LoadFromCutter() {
    cancelled = false;
    const bool metric = GetOption().Units != 0;
    for (const TRangeRow& row : RangeRows)
        (this->*row.label)->setText(metric ? row.cm : row.inch);
    ShowPoint(XSize, YSize, DefaultRectangle);
    // A value not read must never be written back as 0.
    offsetKnown = sizeKnown = false;
    openingOffset = LineSensor().ReadSensorOffset();
    offsetKnown = LineSensor().LastReadSound();
    if (CurrentPort()) {
        openingSize = LineSensor().ReadSensorSize();
        sizeKnown = LineSensor().LastReadSound();
    }
    ShowOpening(FindSensorOffsetX, FindSensorOffsetY, openingOffset, offsetKnown);
    ShowOpening(SensorSize, YSensorSize, openingSize, sizeKnown);
    TTegrionWindows* windows = GetTegrionWindows();
    if (!windows) return;
    // Shows the picture, moves the main window right by the picture's width, and places the dialog
    // near the main window's left edge.
    const QRect picture = windows->ShowPicture();
    windows->MoveMainWindow({picture.width(), 0});
    PlaceWindow(*this, {windows->MainWindowFrame().left() - 100, picture.top() + 200});
}

// Placed again with the size it shows with, which its layout settles only
// now: still wholly on the screen.
void TTegrionForm::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, such as un-minimising; only the
    // program's own shows re-place the dialog.
    if (!event->spontaneous()) PlaceWindow(*this, pos());
    QDialog::showEvent(event);
}

// Each value is written only when given and while a port exists.
void TTegrionForm::WriteValues(std::optional<TPoint> offset, std::optional<TPoint> size) {
    if (offset && CurrentPort()) LineSensor().WriteSensorOffset(*offset);
    if (size && CurrentPort()) LineSensor().WriteSensorSize(*size);
}

void TTegrionForm::SaveToCutter() {
    WriteValues(EditValue(FindSensorOffsetX, FindSensorOffsetY),
                EditValue(SensorSize, YSensorSize));
}

void TTegrionForm::RestoreOpening() {
    ShowOpening(FindSensorOffsetX, FindSensorOffsetY, openingOffset, offsetKnown);
    ShowOpening(SensorSize, YSensorSize, openingSize, sizeKnown);
    // The values as read: the 3-decimal texts would not always give them back.
    WriteValues(offsetKnown ? std::optional(openingOffset) : std::nullopt,
                sizeKnown ? std::optional(openingSize) : std::nullopt);
}

// Refuses a second search while one runs; TDone clears searching on every return from Search.
void TTegrionForm::FindSensorSizeButtonClick() {
    if (searching) return;
    searching = true;
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{searching};
    Search();
}

// Sends the offset edits' units as MoveBy arguments, then starts a new search under the same
// guard.
void TTegrionForm::RetryButtonClick() {
    if (searching) return;
    const TConversation talk(TalkName, TReady::AsItIs);
    if (talk.refused()) return;
    const TPoint by = EditUnits(FindSensorOffsetX, FindSensorOffsetY);
    Exchange(MoveBy, IntegerText(by.X) + "," + IntegerText(by.Y) + ";");
    FindSensorSizeButtonClick();
}

void TTegrionForm::CancelButtonClick() {
    reject();
}

// cancelled stops the search loops at their next check; CancelRequested tells the link to cancel
// and is cleared by ShowTegrionSetup after a rejected run.
void TTegrionForm::reject() {
    cancelled = true;
    if (TMainLink* link = GetMainLink()) link->CancelRequested.store(true);
    QDialog::reject();
}

// Returns false on cancel, a lost link, no main page, or the port's error flag; only the last
// shows a message.
bool TTegrionForm::ReadHead(TPoint& position) {
    if (cancelled || LinkGone() || !MainMenuFrm) return false;
    position = MainMenuFrm->ReadPosition();
    if (cancelled || LinkGone()) return false;
    // An offset from a position never read would look plausible.
    if (CurrentPort()->error_flag.load()) {
        GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Error);
        return false;
    }
    return true;
}

// Polls WaitMotion until its reply is empty and the input queue drained, then counts a round when
// the reply ended with CR. Two counted rounds end the wait with true; any non-empty reply resets
// the count. Gives up with a message after MotionBound or on cancel.
bool TTegrionForm::WaitForMotionEnd() {
    const TClockSource& clock = GetClock();
    const auto end = clock.Steady() + MotionBound;
    const auto stuck = [&] {
        if (!cancelled && clock.Steady() < end) return false;
        GetDialogs().ShowMessage(MotionNotFinishedText, TDialogKind::Error);
        return true;
    };
    for (int count = 0; count < 2;) {
        if (stuck()) return false;
        WaitForTheCutter(300ms);
        std::string reply;
        do {
            if (LinkGone()) return false;
            if (stuck()) return false;
            reply = Exchange(WaitMotion);
            WaitForTheCutter(100ms);
            if (!reply.empty()) count = 0;
        } while (!LinkGone() && (!CurrentPort()->input_queue.is_empty() || !reply.empty()));
        if (LinkGone()) return false;
        if (CurrentPort()->reply_end.load() == CRReceived) ++count;
        if (MainMenuFrm) MainMenuFrm->ReadPosition();
    }
    return true;
}

// The edits are zeroed and written before scanning, so the scan runs with zero offset and size.
// The rectangle size comes from the X and Y edits.
void TTegrionForm::Search() {
    // Two conversations: the user moves the head with the jog window while
    // the message between them shows.
    std::optional<TConversation> talk(std::in_place, TalkName, TReady::AsItIs);
    if (talk->refused()) return;
    cancelled = false;
    for (QLineEdit* edit : {FindSensorOffsetX, FindSensorOffsetY, SensorSize, YSensorSize})
        edit->setText("0");
    SaveToCutter();
    const TPoint r = EditUnits(XSize, YSize);
    const TJogKept jog(CurrentPort());
    for (TRequestName name : {ModeDraw, JogOne, PenOc})
        Exchange(name);
    WaitForTheCutter(1000ms);
    if (cancelled || LinkGone()) return;
    // The rectangle size in units is the scan's argument, e.g. "3048,6096;".
    Exchange(Scan, IntegerText(r.X) + "," + IntegerText(r.Y) + ";");
    Exchange(WaitScan);
    Exchange(WaitScan);
    const std::string output = Exchange(ScanOutput);
    if (cancelled || LinkGone()) return;
    const std::optional<TTargetScan> scan = ParseTargetScan(output);
    if (!scan) {
        GetDialogs().ShowMessage(TargetsNotFoundText + output, TDialogKind::Error);
        return;
    }
    if (!WaitForMotionEnd()) return;
    const TPoint size = SensorSizeFromScan(*scan, r);
    ShowPoint(SensorSize, YSensorSize, size);
    Exchange(HeadHome);
    TPoint before, after;
    if (!ReadHead(before)) return;
    // Released while the prompt shows, so the jog window can talk to the cutter.
    talk.reset();
    ShowJogPrompt(ScanHeadText + output + "\r\n\r\n" + JoystickText);
    talk.emplace(TalkName, TReady::AsItIs);
    if (talk->refused() || !ReadHead(after)) return;
    Exchange(PenCycle);
    // Offset is the head's travel plus the sensor size: before (5000,2000), after (4900,2100),
    // size (26,30) gives (126,-70).
    ShowPoint(FindSensorOffsetX, FindSensorOffsetY,
              {Saturated((long long)before.X - after.X + size.X),
               Saturated((long long)before.Y - after.Y + size.Y)});
}

// Does nothing without a form or a port. From putBack on, every return hides the picture, moves
// the main window back to the left edge and restores the terminal line limit.
void ShowTegrionSetup() {
    TTegrionForm* form = TegrionForm;
    std::optional<TConversation> talk(std::in_place, TalkName, TReady::AsItIs);
    std::shared_ptr<TSerial> port = talk->Port();
    if (!form || !port) return;
    port->max_terminal_lines.store(DialogLines);
    struct TPutBack {
        ~TPutBack() {
            if (TTegrionWindows* windows = GetTegrionWindows()) {
                windows->HidePicture();
                windows->MoveMainWindow({0, windows->MainWindowFrame().top()});
            }
            if (const std::shared_ptr<TSerial> port = CurrentPort())
                port->max_terminal_lines.store(NormalLines);
        }
    } putBack;
    form->LoadFromCutter();
    // The device went while the values were read.
    if (!CurrentPort()) return;
    // The dialog still runs; its empty edits are the values not read.
    if (!form->OffsetKnown() || !form->SizeKnown())
        GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Error);
    // The dialog's buttons talk in conversations of their own.
    talk.reset();
    const bool accepted =
        RunNestedLoop(TNestedLoop::Modal, [form] { return form->exec(); }) == QDialog::Accepted;
    // When the new conversation is refused, neither saving nor restoring happens.
    talk.emplace(TalkName, TReady::AsItIs);
    if (talk->refused()) return;
    if (!accepted) {
        // Clears the cancel request reject set, then shows and writes back the opening values.
        if (TMainLink* link = GetMainLink()) link->CancelRequested.store(false);
        form->RestoreOpening();
    } else {
        form->SaveToCutter();
    }
}
