/*
 * Runs the line-sensor tests over the main port. A scan first moves back half the move length,
 * then alternately takes a reflectance reading and steps forward, and finally sends the return
 * move. A sweep reads every fourth intensity from 0 up. A single reading is taken once the
 * intensity edit has been still for the timer's period. Each test runs inside its own conversation
 * with its own reply time-out, and StopRequested and ReadingOwed carry state between the clicks,
 * the timer and the deferred callback.
 */
#include "panel/diagnostics/LineTest.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/PortModes.h"
#include "link/serial.h"
#include "panel/core/JogKept.h"
#include "shared/CommandCheck.h"
#include "shared/Dialogs.h"
#include "shared/ui/ConversationInput.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/ui/RadioGroup.h"
#include "shared/utils.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <utility>

TLineTestForm* LineTestForm = nullptr;

namespace {

constexpr char Escape = 27;
// Used by LineScanCount: a length of 0.4 inch gives 406.4, which truncates to 406 units.
constexpr int UnitsPerInch = 1016;
// The sweep loop runs inclusively, so it takes 81 readings at intensities 0, 4, ... 320.
constexpr int SweepSteps = 80;
// Its own, not the one the last command left: the return move "pa0,0;"
// gets no reply and waits the time-out out.
const char* const ReplyTimeout = "00:00:02";

// The sign of a forward step per direction, and whether it moves along Y.
struct TDirection {
    int sign;
    bool y;
};
// The order matches the radio group's items +X, -X, +Y, -Y, so the group's item index selects the
// entry.
constexpr TDirection Directions[] = {{1, false}, {-1, false}, {1, true}, {-1, true}};

// The label goes in column 0 and the edit in column 1 of the given row, and both are parented to
// the form.
QLineEdit* LabeledEdit(QWidget* parent, QGridLayout* layout, int row, const char* name,
                       const char* caption, const char* text) {
    auto* label = new QLabel(caption, parent);
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    layout->addWidget(label, row, 0);
    layout->addWidget(edit, row, 1);
    return edit;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

} // namespace

// Truncation comes before the parity fix: 0.4 inch gives 406 and stays, while 0.401 inch gives
// 407.4, truncates to 407 and becomes 408.
int64_t LineScanCount(const std::string& moveLength) {
    int64_t count = int64_t(TextToFloat(moveLength) * UnitsPerInch);
    if (count % 2 != 0) ++count;
    return count;
}

// Adding a half and then truncating gives 2.5 → 3 and 2.49 → 2, but -0.7 → -0.2 → 0.
int64_t LineScanStep(const std::string& stepSize) {
    return int64_t(TextToFloat(stepSize) + 0.5L);
}

TLineTestForm::TLineTestForm(QWidget* parent) : QDialog(parent) {
    setObjectName("LineTestForm");
    setWindowTitle("Line Sensor Test");
    resize(438, 569);
    auto* layout = new QGridLayout(this);
    IntensityEB = LabeledEdit(this, layout, 0, "IntensityEB", "Intensity", "512");
    MoveLengthEB = LabeledEdit(this, layout, 1, "MoveLengthEB", "Move Length (inches)", "0.4");
    StepSizeEB = LabeledEdit(this, layout, 2, "StepSizeEB", "Step Size (0.001 inch)", "1");
    DirectionRG = new TRadioGroup(" Direction ", {"+X", "-X", "+Y", "-Y"}, 4, this);
    DirectionRG->setObjectName("DirectionRG");
    DirectionRG->SetItemIndex(0);
    layout->addWidget(DirectionRG, 3, 0, 1, 2);
    StartB = Button(this, "StartB", "Start");
    StopB = Button(this, "StopB", "Stop");
    SweepIntensityButton = Button(this, "SweepIntensityButton", "Sweep Intensity");
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {StartB, StopB, SweepIntensityButton})
        buttons->addWidget(b);
    layout->addLayout(buttons, 4, 0, 1, 2);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(Memo, 5, 0, 1, 2);
    layout->setRowStretch(5, 1);
    Timer = new QTimer(this);
    // The timer repeats, so TimerTimer stops it itself to get a single reading per change.
    Timer->setInterval(2000);
    connect(StartB, &QPushButton::clicked, this, &TLineTestForm::StartBClick);
    connect(StopB, &QPushButton::clicked, this, &TLineTestForm::StopBClick);
    MarkEndsConversation(StopB);
    connect(SweepIntensityButton, &QPushButton::clicked, this,
            &TLineTestForm::SweepIntensityButtonClick);
    // Every keystroke restarts the countdown, so the reading comes 2 s after the last change.
    connect(IntensityEB, &QLineEdit::textChanged, this, &TLineTestForm::IntensityEBChange);
    connect(Timer, &QTimer::timeout, this, &TLineTestForm::TimerTimer);
    NoDefaultButtons(this);
    // The global points at the newest form, and the destructor clears it only while it still
    // points at this one.
    LineTestForm = this;
}

TLineTestForm::~TLineTestForm() {
    if (LineTestForm == this) LineTestForm = nullptr;
}

bool TLineTestForm::IntensityOk() {
    if (DotCommandValueOk(IntensityEB->text().toStdString())) return true;
    GetDialogs().ShowMessage("Invalid value", TDialogKind::Error);
    return false;
}

// A scan or a sweep ends at Stop, and when its window is hidden.
bool TLineTestForm::Halted() const {
    // Closing the window hides it, so a running loop also ends on close.
    return StopRequested || !isVisible();
}

void TLineTestForm::AddLine(const std::string& line) {
    // Latin-1 turns each reply byte into exactly one character.
    Memo->appendPlainText(QString::fromLatin1(line.data(), qsizetype(line.size())));
}

// The reply is discarded; with no port, nothing is sent.
void TLineTestForm::Exchange(const std::string& text, int limit, bool retry) {
    const std::shared_ptr<TSerial> port = MainComPort();
    if (!port) return;
    std::string reply;
    if (retry)
        port->send_and_read_retry(text, limit, reply);
    else
        port->send_and_read(text, limit, reply);
}

// The command is ESC, ".winterline;", the intensity text and ":", sent with retry. With no port
// the result is the empty string.
std::string TLineTestForm::Reading(const std::string& intensity) {
    std::string reply;
    if (const std::shared_ptr<TSerial> port = MainComPort())
        port->send_and_read_retry(std::string(1, Escape) + ".winterline;" + intensity + ":", 100,
                                  reply);
    return reply;
}

void TLineTestForm::Move(int64_t distance) {
    // An out-of-range index is clamped: -1 selects +X and 7 selects -Y.
    const int index = std::clamp(DirectionRG->ItemIndex(), 0, 3);
    const TDirection& d = Directions[index];
    const std::string units = std::to_string(d.sign * distance);
    // For -Y and distance 5 the text is "pr0,-5wa;"; for +X it is "pr5,0wa;". Move(-half) under -X
    // therefore moves half forward along X.
    Exchange(d.y ? "pr0," + units + "wa;" : "pr" + units + ",0wa;", 10, false);
}

void TLineTestForm::StartBClick() {
    const TConversation talk("Line Scan", TReady::AsItIs);
    // A refused conversation or an invalid intensity returns before anything is sent or cleared.
    if (talk.refused() || !IntensityOk()) return;
    // The modes object lives to the end of the function, so the time-out covers the whole scan,
    // including the return move.
    const TPortModes modes(MainComPort(), TimeTextToDays(ReplyTimeout));
    const std::string intensity = IntensityEB->text().toStdString();
    Memo->setPlainText(QString::fromLatin1(("Distance\tReflectance i=" + intensity).c_str()));
    const int64_t count = LineScanCount(MoveLengthEB->text().toStdString());
    // With a count of 406, the form first moves back 203 units so the scan is centred on the
    // start; the rows are then labelled -202 up to 203.
    const int64_t half = count / 2;
    Move(-half);
    const int64_t step = LineScanStep(StepSizeEB->text().toStdString());
    // This is reset here so that an earlier Stop does not end this scan at once.
    StopRequested = false;
    const TJogKept jog(MainComPort());
    Exchange(std::string(1, Escape) + ".wjog;1:", 10, true);
    // Halted is checked before each reading and step, and an early end still falls through to the
    // return move.
    for (int64_t k = 1; k <= count && !Halted(); ++k) {
        AddLine(std::to_string(k - half) + "\t" + Reading(intensity));
        Move(step);
    }
    // This is sent however the loop ended.
    Exchange("pa0,0;", 10, false);
}

void TLineTestForm::StopBClick() {
    StopRequested = true;
}

void TLineTestForm::SweepIntensityButtonClick() {
    const TConversation talk("Sweep Intensity", TReady::AsItIs);
    if (talk.refused() || !IntensityOk()) return;
    const TPortModes modes(MainComPort(), TimeTextToDays(ReplyTimeout));
    StopRequested = false;
    Memo->setPlainText("intensity\tReflectance");
    for (int i = 0; i <= SweepSteps && !Halted(); ++i) {
        // i runs 0..80, so the intensities are 0 to 320 in steps of 4.
        const std::string intensity = std::to_string(4 * i);
        AddLine(intensity + "\t" + Reading(intensity));
    }
}

void TLineTestForm::IntensityEBChange() {
    // Stopping and then starting restarts the full 2000 ms interval.
    Timer->stop();
    Timer->start();
}

void TLineTestForm::TimerTimer() {
    Timer->stop();
    // The reading the user asked for, due inside another conversation's
    // wait, is taken once that one ends (once, however often it fell due).
    if (LinkTalk().InConversation() && !LinkTalk().MayTalk()) {
        // std::exchange sets the flag and returns its old value, so only the first due reading
        // queues a callback.
        if (std::exchange(ReadingOwed, true)) return;
        // The QPointer goes null if the form is destroyed before the other conversation ends, so a
        // late callback does nothing.
        AfterConversation([form = QPointer<TLineTestForm>(this)] {
            if (!form) return;
            form->ReadingOwed = false;
            // The flag is cleared first, so the re-run can queue itself again if talk is still
            // barred; a hidden form takes no reading.
            if (form->isVisible()) form->TimerTimer();
        });
        return;
    }
    const TConversation poll("line test reading", TReady::AsItIs, TTalk::Poll);
    if (poll.refused() || !IntensityOk()) return;
    const TPortModes modes(MainComPort(), TimeTextToDays(ReplyTimeout));
    const std::string intensity = IntensityEB->text().toStdString();
    AddLine("reflectivity for " + intensity + " is " + Reading(intensity));
}
