/*
 * Runs the cutter's scale calibration dialog. It shows the current constants, then has the user
 * either digitize three corners of a printed square or type drawn and measured lengths, and sends
 * the resulting lengths to the cutter. Each step that talks to the cutter holds its own
 * TConversation and none is held across a dialog, so the user can jog between corners. TJogKept
 * writes the user's jog distance back when digitizing ends. The running flag stops Calibrate from
 * re-entering itself, and the global CalibrateFrm points at the last dialog built.
 */
#include "panel/diagnostics/Calibrate.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/serial.h"
#include "panel/core/JogKept.h"
#include "panel/diagnostics/CalToPrint.h"
#include "panel/diagnostics/hpgl.h"
#include "panel/hook/MainFrmHook.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/joystick.h"
#include "shared/CommandCheck.h"
#include "shared/Dialogs.h"
#include "shared/EventNesting.h"
#include "shared/StringUtils.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/ui/ScreenPositionForm.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

TCalibrateFrm* CalibrateFrm = nullptr;

const Tcaltable CalibrationTable[4] = {
    {"583", 7950, 8000},
    {"591", 7950, 8000},
    {"1472", 7950, 8000},
    {"1497", 7950, 8000},
};

namespace {

const std::string Esc = "\x1b";
// What the status line names while the calibration talks to the cutter.
const char* const TalkName = "Calibrate";
constexpr int WriteReplyLimit = 20;
constexpr int32_t XConstantAddress = 0x6000001C;
constexpr int32_t YConstantAddress = 0x60000004;
constexpr long double Pi = 3.141592653589793238462643383279502884L;
constexpr int ScaleRounds = 20;

std::shared_ptr<TSerial> CurrentPort() {
    TMainLink* link = GetMainLink();
    return link ? link->ComPort() : nullptr;
}

// A typed 19.01 is 0.01 above 19, though its binary form lies a hair
// beyond: the tolerance takes in that last bit.
constexpr long double WholeTolerance = 0.01L + 1e-12L;

bool Whole(long double value) {
    long double magnitude = std::fabs(value);
    // The truncation accepts values up to 1e-7 below a whole number and up to 0.01 above it:
    // 19.00999 and 18.99999999 pass, while 18.995 does not.
    return std::fabs(std::trunc(magnitude + 1e-7L) - magnitude) <= WholeTolerance;
}

// The change in percent; a drawn length of at most 0.1 counts as 1 to 1.
long double Change(long double& drawn, long double& measured) {
    if (drawn <= 0.1L) {
        // Both lengths are set to 1 through the references, so the scaling and the sent command
        // see a ratio of 1 to 1.
        drawn = measured = 1;
        return 0;
    }
    // Drawn 8000 and measured 8040 give 0.5 percent.
    return (measured - drawn) / drawn * 100;
}

struct TCorner {
    const char* move; // sent before the prompt, or null
    const char* prompt;
};

// The corners of the printed square in the order they are digitized.
const char* const CornerPrompts[3] = {
    ("Load media with printed form and move joystick to lower right corner\r\nof printed "
     "square and click ok (min x, min y)"),
    "Move joystick to upper right corner\r\nof printed square and click ok (max x, min y)",
    "Move joystick to upper left corner\r\nof printed square and click ok (max x, max y)"};

QLineEdit* AddRow(QGridLayout* grid, int row, const char* caption, const char* labelHint,
                  const char* editHint) {
    auto* label = new QLabel(caption);
    label->setObjectName(caption);
    label->setToolTip(labelHint);
    auto* edit = new QLineEdit("19");
    edit->setToolTip(editHint);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

} // namespace

// Multiplies both values by 10 until each is whole, at most 20 times; 19.5 and 19.25 become 1950
// and 1925 after two rounds. Infinite or NaN input, or no whole pair by then, gives false.
bool ScaleToIntegers(long double& a, long double& b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    for (int round = 0;; ++round) {
        if (Whole(a) && Whole(b)) return true;
        if (round == ScaleRounds) return false;
        a *= 10;
        b *= 10;
    }
}

TExtendedPoint IntPointToFloat(TPoint p) {
    return ExtendedPoint(p.X, p.Y);
}

TCalibrateFrm::TCalibrateFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("CalibrateFrm");
    setWindowTitle("CALIBRATE DIAGNOSTIC MENU");
    auto* grid = new QGridLayout(this);
    XDrawn = AddRow(grid, 0, "X Drawn", "distance in the x axis that you requested to be drawn.",
                    "distance in the x axis that you requested to be drawn.");
    XMeasured = AddRow(grid, 1, "X Measured", "Distance in the X axis that Actually was drawn.",
                       "Distance in the X axis that Actually was drawn.");
    YDrawn = AddRow(grid, 2, "Y Drawn", "Distance in the Y axis that you requested to be drawn.",
                    "Distance in the Y axis that you requested to be drawn.");
    YMeasured = AddRow(grid, 3, "Y Measured", "Distance in the Y axis that Actually was drawn.",
                       "Distance in the Y axis that Actually was drawn.");
    Xentered = AddRow(grid, 4, "X Entered", "Distance in the X axis that Actually was drawn.",
                      "size of x axis drawn square in units");
    YEntered = AddRow(grid, 5, "Y Entered", "Distance in the Y axis that Actually was drawn.",
                      "size of y axis drawn square in units");
    Rotation = AddRow(grid, 6, "Rotate (degrees)", "Degrees rotation found.",
                      "Amount of rotation found in digitized points");
    grid->addWidget(new QLabel("Current"), 0, 2);
    grid->addWidget(new QLabel("Calibration"), 1, 2);
    curcal = new QLabel("1.000, 1.000");
    curcal->setTextFormat(Qt::PlainText); // the model's reply shows as sent
    grid->addWidget(curcal, 2, 2);
    OKButton = new QPushButton("OK");
    CancelButton = new QPushButton("Cancel");
    grid->addWidget(OKButton, 3, 2);
    grid->addWidget(CancelButton, 4, 2);
    grid->setRowStretch(7, 1);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Collects the three printer rows' edits and the labels in column 0 of their grid rows, so
    // ShowPrinterRows hides or shows them together.
    for (QLineEdit* edit : {Xentered, YEntered, Rotation}) {
        printerRows.push_back(edit);
        for (int i = 0; i < grid->count(); ++i)
            if (grid->itemAt(i)->widget() == edit) {
                int row, column, rows, columns;
                grid->getItemPosition(i, &row, &column, &rows, &columns);
                printerRows.push_back(grid->itemAtPosition(row, 0)->widget());
            }
    }
    resize(360, 278);
    FormCreate();
    NoDefaultButtons(this);
    CalibrateFrm = this;
}

TCalibrateFrm::~TCalibrateFrm() {
    if (CalibrateFrm == this) CalibrateFrm = nullptr;
}

void TCalibrateFrm::FormCreate() {
    // The height with every row showing, restored after a printer run.
    FullHeight = height();
}

void TCalibrateFrm::ShowCurrentCalibration() {
    const std::shared_ptr<TSerial> port = CurrentPort();
    if (!port || !MainMenuFrm) return;
    // It stays so afterwards.
    port->set_timeout(TimeTextToDays("00:00:05"));
    std::string model;
    MainMenuFrm->ReadModel(model);
    for (const Tcaltable& row : CalibrationTable) {
        if (model != row.Model) continue;
        // The raw constants are divided by fixed factors, 34 for x and 22 for y, and then by the
        // model's counts. An x constant of 34 * 7950 reads as 1.000.
        long double x =
            (long double)MainMenuFrm->ReadMemoryLong(XConstantAddress) / 34 / row.XCounts;
        long double y =
            (long double)MainMenuFrm->ReadMemoryLong(YConstantAddress) / 22 / row.YCounts;
        curcal->setText(QString::fromStdString(FloatToTextF(3, x) + ", " + FloatToTextF(3, y)));
        return;
    }
    // A model not in CalibrationTable shows its reply between asterisks instead of numbers.
    curcal->setText(QString::fromStdString("no info *" + model + "*"));
}

void TCalibrateFrm::Calibrate() {
    // A second call while one runs returns at once; TDone clears the flag on every return below.
    if (running) return;
    running = true;
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{running};
    {
        // The user jogs the head between the steps: each talks in a
        // conversation of its own, none across a dialog.
        const TConversation talk(TalkName, TReady::Prepared);
        if (!talk) return;
        ShowCurrentCalibration();
    }
    if (DigitizeMode) {
        if (!DigitizeSquare()) return;
        ShowPrinterRows(true);
        resize(width(), FullHeight);
        // Answering No goes straight to the send. Yes shows the filled rows in the dialog, and
        // only OK there goes on to the send.
        if (GetDialogs().Ask("Preview calibration numbers?", TDialogKind::Confirmation,
                             {TDialogButton::Yes, TDialogButton::No}) == TDialogButton::Yes &&
            RunNestedLoop(TNestedLoop::Modal, [this] { return exec(); }) != QDialog::Accepted)
            return;
    } else {
        ShowPrinterRows(false);
        // Down to the rows that show: Xentered's place is the one of the
        // last full layout, which a printer run left far lower.
        layout()->activate();
        resize(width(), sizeHint().height());
        // Here the user types the drawn and measured lengths, and Cancel ends the run.
        if (RunNestedLoop(TNestedLoop::Modal, [this] { return exec(); }) != QDialog::Accepted)
            return;
    }
    ConfirmAndSend();
}

void TCalibrateFrm::ShowPrinterRows(bool on) {
    for (QWidget* widget : printerRows)
        widget->setVisible(on);
}

long double TCalibrateFrm::AskSize(const char* caption, const char* prompt, long double factor) {
    constexpr long double Limit = std::numeric_limits<int32_t>::max();
    for (;;) {
        // Asks again until the size is at least 1 and the side in device units fits; 6 inches
        // times 1016 gives 6096.
        long double size = TextToFloat(GetDialogs().InputBox(caption, prompt, "6"));
        // Beyond 32 bits the drawn side would not fit.
        if (size >= 1 && size * factor <= Limit) return size;
    }
}

TCalibrateFrm::TSquare TCalibrateFrm::AskSquare() {
    std::string unit;
    while (unit != "inch" && unit != "mm")
        unit = GetDialogs().InputBox("Units", "Enter units of measure (inch, mm)", "inch");
    const long double factor = unit == "inch" ? 1016 : 40;
    long double xSize = AskSize("X (media movement) axis size", "X size of printed square", factor);
    Xentered->setText(QString::fromStdString(FloatToTextG(xSize)));
    const std::string xText = FloatToTextFDot(0, xSize * factor);
    XMeasured->setText(QString::fromStdString(xText));
    long double ySize = AskSize("Y (pen movement) axis size", "Y size of printed square", factor);
    YEntered->setText(QString::fromStdString(FloatToTextG(ySize)));
    const std::string yText = FloatToTextFDot(0, ySize * factor);
    YMeasured->setText(QString::fromStdString(yText));
    // The fit gets truncated sides, and the texts used in the moves are formatted with no
    // decimals.
    return {std::trunc(xSize * factor), std::trunc(ySize * factor), xText, yText};
}

void TCalibrateFrm::ShowPrintedForm() {
    if (CalToPrintForm) {
        // Moved to the screen's left edge at its current height, and its frame width is then
        // passed to the main window hook.
        MoveOntoScreen(*CalToPrintForm, {0, CalToPrintForm->y()});
        CalToPrintForm->show();
        if (TMainFrmHook* hook = GetMainFrmHook())
            hook->SetLeft(CalToPrintForm->frameSize().width());
    }
}

void TCalibrateFrm::PrepareDigitizing(TSerial& port) {
    // Each write answers with the value now in effect: an answer left unread
    // would be taken for the first corner's position.
    for (const char* write : {".wmode;draw:", ".wjog;1:"}) {
        std::string reply;
        port.send_and_read_retry(Esc + write, WriteReplyLimit, reply);
    }
    port.send_text("ap0pg0pd;");
}

bool TCalibrateFrm::DigitizeCorner(const std::string& move, const char* prompt,
                                   std::optional<TConversation>& talk,
                                   std::shared_ptr<TSerial>& port, THpglPoint& corner) {
    if (!move.empty()) {
        // The move to the next corner is sent in a short conversation closed before the prompt, so
        // the user can jog while the prompt is open.
        const TConversation moving(TalkName, TReady::AsItIs);
        if (!moving) return false;
        moving.Port()->send_text(move);
    }
    ShowJogPrompt(prompt);
    // A fresh conversation for the read. DigitizeSquare closes it after each corner except the
    // last, whose conversation is still needed for the return move.
    talk.emplace(TalkName, TReady::AsItIs);
    port = talk->Port();
    if (!port || !MainMenuFrm) return false;
    // Cleared first, so error_flag after ReadPosition tells only of this read.
    port->error_flag.store(false);
    TPoint position = MainMenuFrm->ReadPosition();
    // A corner that could not be read would make the fit meaningless.
    if (port->error_flag.load()) {
        talk.reset();
        GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Error);
        return false;
    }
    corner = IntPointToFloat(position);
    return true;
}

bool TCalibrateFrm::ShowFit(THpglOutput& fit) {
    fit.fitScale = true;
    THpglFrame u = fit.Fit();
    long double xSide = std::fabs(u.stretch.X - u.ref.X);
    long double ySide = std::fabs(u.stretch.Y - u.ref.Y);
    // Any non-finite side or rotation ends the run with an error instead of filling the rows.
    if (!std::isfinite(xSide) || !std::isfinite(ySide) || !std::isfinite(fit.rotate)) {
        GetDialogs().ShowMessage(InvalidValueText, TDialogKind::Error);
        return false;
    }
    XDrawn->setText(QString::fromStdString(IntegerText((long long)std::trunc(xSide))));
    YDrawn->setText(QString::fromStdString(IntegerText((long long)std::trunc(ySide))));
    // Radians to degrees, with six decimals.
    Rotation->setText(QString::fromStdString(FloatToTextF(6, fit.rotate * 180 / Pi)));
    return true;
}

bool TCalibrateFrm::DigitizeSquare() {
    THpglOutput fit;
    const TSquare square = AskSquare();
    // The drawing's skew corner is (x, 0) and its stretch corner (x, y), matching the second and
    // third digitized corners.
    fit.drawing.skew = {square.x, 0};
    fit.drawing.stretch = {square.x, square.y};

    ShowPrintedForm();
    // THide hides the picture on every early return.
    struct THide {
        ~THide() {
            if (CalToPrintForm) CalToPrintForm->hide();
        }
    } hide;
    std::optional<TConversation> talk(std::in_place, TalkName, TReady::AsItIs);
    std::shared_ptr<TSerial> port = talk->Port();
    if (!port) return false;
    // It stays so afterwards.
    port->set_timeout(TimeTextToDays("00:00:02"));
    // Declared in this scope, so the jog distance is read inside the first conversation and
    // written back when DigitizeSquare returns, however it returns.
    const TJogKept jog(port);
    PrepareDigitizing(*port);
    // The setup conversation ends before the first prompt, so nothing is held while the user jogs.
    talk.reset();

    // The first corner needs no move; the second move carries the x side's text and the third the
    // y side's.
    const std::string moves[3] = {"", "pg0pr" + square.xText + ",0;", "pr0," + square.yText + ";"};
    THpglPoint* const corners[3] = {&fit.digitize.ref, &fit.digitize.skew, &fit.digitize.stretch};
    for (int i = 0; i < 3; ++i) {
        if (!DigitizeCorner(moves[i], CornerPrompts[i], talk, port, *corners[i])) return false;
        // The third corner's conversation stays open for the return move below.
        if (i < 2) talk.reset();
    }
    port->send_text("pr-" + square.xText + ",-" + square.yText + ",-100,0;");
    talk.reset();
    if (CalToPrintForm) CalToPrintForm->hide();
    return ShowFit(fit);
}

void TCalibrateFrm::ConfirmAndSend() {
    long double xd = TextToFloat(XDrawn->text().toStdString());
    long double xm = TextToFloat(XMeasured->text().toStdString());
    long double yd = TextToFloat(YDrawn->text().toStdString());
    long double ym = TextToFloat(YMeasured->text().toStdString());
    // Change may set both lengths of an axis to 1 before the scaling below.
    long double xChange = Change(xd, xm);
    long double yChange = Change(yd, ym);
    // Non-whole values are scaled by tens so the command carries integers; 8000 and 8040.5 become
    // 80000 and 80405.
    if (!ScaleToIntegers(xd, xm) || !ScaleToIntegers(yd, ym) || !std::isfinite(xChange) ||
        !std::isfinite(yChange)) {
        GetDialogs().ShowMessage(InvalidValueText, TDialogKind::Error);
        return;
    }
    const std::string question = FloatToTextF(2, xChange) + " % change in x and " +
                                 FloatToTextF(2, yChange) + " % change in y.  Continue?";
    if (GetDialogs().Ask(question, TDialogKind::Confirmation,
                         {TDialogButton::Yes, TDialogButton::No}) != TDialogButton::Yes)
        return;
    TConversation talk(TalkName, TReady::AsItIs);
    if (talk.refused()) return;
    if (TMainFrmHook* hook = GetMainFrmHook()) hook->SetTerminalMode(true);
    std::shared_ptr<TSerial> port = talk.Ready(TReady::Prepared);
    if (!port) return;
    // It stays so afterwards.
    port->set_timeout(TimeTextToDays("00:00:05"));
    port->send_text(Esc + ".ccalibrate;" + FloatToTextGDot(xd) + ";" + FloatToTextGDot(xm) + ";" +
                    FloatToTextGDot(yd) + ";" + FloatToTextGDot(ym) + ":");
    // The cutter gets a second after the command, and the port is looked up again afterwards
    // instead of reusing the earlier pointer.
    WaitForTheCutter(std::chrono::milliseconds(1000));
    port = CurrentPort();
    if (!port) return;
    port->send_text(Esc + ".r:");
}
