#include "panel/settings/joystick.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/PortModes.h"
#include "link/serial.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/SettingsPage.h"
#include "shared/Dialogs.h"
#include "shared/Option.h"
#include "shared/StringUtils.h"
#include "shared/ui/ConversationInput.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/ui/ScreenPositionForm.h"
#include "shared/utils.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QWindow>

TJoystickFrm* JoystickFrm = nullptr;

namespace {

constexpr int MoveReplyLimit = 10;
constexpr int SettingReplyLimit = 80;
const char* const StopCommands[2] = {".wjoyx;0:", ".wjoyy;0:"};
const char* const SlewCommands[2] = {".wjoyx;", ".wjoyy;"};
// What the status line names while the window talks to the cutter.
const char* const TalkName = "Joy Stick";

// One request on the port as it is (no open command); False when there is
// none before or after it.
bool Talk(const std::string& text, int limit, std::string& reply) {
    reply.clear();
    const std::shared_ptr<TSerial> port = MainComPort();
    if (!port) return false;
    port->send_and_read_retry("\x1b" + text, limit, reply);
    return MainComPort() != nullptr;
}

int Units() {
    return GetOption().Units;
}

std::string ToUnits(const std::string& shown) {
    return DisplayTextToScaledUnits(shown, Units(), 1);
}

std::string ToShown(const std::string& units) {
    return ScaledUnitsToDisplayText(units, Units(), 3, 1);
}

QPushButton* Arrow(QWidget* parent, QStyle::StandardPixmap picture) {
    auto* button = new QPushButton(parent);
    button->setIcon(parent->style()->standardIcon(picture));
    button->setIconSize(QSize(32, 32));
    button->setMinimumSize(48, 48);
    return button;
}

} // namespace

TJoystickFrm::TJoystickFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("JoystickFrm");
    setWindowTitle("Joy Stick");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    MakeComponents();
    NoDefaultButtons(this);
    JoystickFrm = this;
    FormCreate();
}

TJoystickFrm::~TJoystickFrm() {
    if (JoystickFrm == this) JoystickFrm = nullptr;
}

void TJoystickFrm::MakeComponents() {
    resize(384, 190);
    // The arrows as a cross at the left, the settings beside them, the
    // position below both; the layout's minimum keeps every text whole
    // whatever size the stored position gives.
    auto* layout = new QGridLayout(this);
    auto* cross = new QGridLayout;
    UpButton = Arrow(this, QStyle::SP_ArrowUp);
    DownButton = Arrow(this, QStyle::SP_ArrowDown);
    LeftButton = Arrow(this, QStyle::SP_ArrowLeft);
    RightButton = Arrow(this, QStyle::SP_ArrowRight);
    cross->addWidget(UpButton, 0, 1);
    cross->addWidget(LeftButton, 1, 0);
    cross->addWidget(RightButton, 1, 2);
    cross->addWidget(DownButton, 2, 1);
    layout->addLayout(cross, 0, 0, 3, 1);
    JogSlewCheckBox = new QCheckBox("Jog/Slew = Slew", this);
    JogSlewCheckBox->setToolTip("Method of movement.  Jog or Slew");
    layout->addWidget(JogSlewCheckBox, 0, 1, 1, 2);
    Label1 = new QLabel("Jog Distance 0.001 - 0.250 inch", this);
    JogDistance = new QLineEdit(this);
    JogDistance->setToolTip("If Jog/Slew is Jog this is the amount to move head for each click.");
    layout->addWidget(Label1, 1, 1);
    layout->addWidget(JogDistance, 1, 2);
    Label2 = new QLabel("Joystick Slew Speed (1 - 101)", this);
    SlewSpeed = new QLineEdit(this);
    SlewSpeed->setToolTip(
        "If Jog/Slew = Slew this is the rate of speed head moves while button pressed.");
    layout->addWidget(Label2, 2, 1);
    layout->addWidget(SlewSpeed, 2, 2);
    Label3 = new QLabel("Position (X, Y)", this);
    PositionXInch = new QLineEdit(this);
    PositionXInch->setReadOnly(true);
    PositionXInch->setToolTip("Current position relative to power up.");
    PositionYInch = new QLineEdit(this);
    PositionYInch->setReadOnly(true);
    Label4 = new QLabel("Inches", this);
    auto* position = new QHBoxLayout;
    position->addWidget(Label3);
    position->addWidget(PositionXInch);
    position->addWidget(PositionYInch);
    position->addWidget(Label4);
    position->addStretch(1);
    layout->addLayout(position, 3, 0, 1, 3);
    // Room for a distance in cm ("0.0025") and a position ("-1234.56"); the
    // two position fields alike.
    const int digits = fontMetrics().horizontalAdvance("-0000.000") + 12;
    for (QLineEdit* edit : {JogDistance, SlewSpeed})
        edit->setMinimumWidth(digits);
    for (QLineEdit* edit : {PositionXInch, PositionYInch})
        edit->setFixedWidth(digits);

    Timer = new QTimer(this);
    Timer->setInterval(1000);
    Timer1 = new QTimer(this);
    Timer1->setInterval(2000);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(JogSlewCheckBox, &QCheckBox::clicked, this, [this] { JogSlewCheckBoxClick(); });
    // Choosing jog mode only stops a slew held now, which a wait lets out.
    MarkEndsConversation(JogSlewCheckBox);
    connect(JogDistance, &QLineEdit::textChanged, this, [this] { JogDistanceChange(); });
    connect(UpButton, &QPushButton::clicked, this, [this] { UpButtonClick(); });
    connect(DownButton, &QPushButton::clicked, this, [this] { DownButtonClick(); });
    connect(LeftButton, &QPushButton::clicked, this, [this] { LeftButtonClick(); });
    connect(RightButton, &QPushButton::clicked, this, [this] { RightButtonClick(); });
    for (QPushButton* button : {UpButton, DownButton, LeftButton, RightButton}) {
        button->installEventFilter(this);
        // A release inside another exchange's wait still stops the slew.
        MarkReleaseEndsConversation(button);
    }
}

void TJoystickFrm::FormCreate() {
    FirstActivate = true;
    ReloadSettings = true;
    JogSlewCheckBox->setChecked(GetOption().JogSlew);
    JogSlewCheckBoxClick();
    LastSlewSpeed.clear();
    LastJogDistance.clear();
}

bool TJoystickFrm::ApplyJogSettings() {
    // Joins the conversation of the handler that calls it; asked for inside
    // another one's wait it is refused before the port is prepared.
    const TConversation talk(TalkName, TReady::Prepared);
    if (!talk) return false;
    const bool timerWasOn = Timer->isActive();
    Timer->stop();
    struct TRestore {
        TJoystickFrm& form;
        bool timerOn;
        ~TRestore() {
            if (timerOn) form.Timer->start();
        }
    } restore{*this, timerWasOn};

    const std::shared_ptr<TSerial>& port = talk.Port();
    // It stays so afterwards.
    port->set_timeout(TimeTextToDays("00:00:05"));
    std::string reply;
    if (ReloadSettings) {
        ReloadSettings = false;
        if (!Talk(".vjoyslew:", SettingReplyLimit, reply)) return false;
        SetEditText(SlewSpeed, reply);
        LastSlewSpeed = reply;
        if (!Talk(".vjog:", SettingReplyLimit, reply)) return false;
        if (reply.empty()) reply = "1";
        SetEditText(JogDistance, ToShown(reply));
        LastJogDistance = EditText(JogDistance);
    }
    const std::string slew = EditText(SlewSpeed);
    int32_t speed = 0;
    if (!slew.empty() && !(TextToInteger(slew, speed) && speed >= 1 && speed <= 96)) {
        GetDialogs().ShowMessage("Joystick Slew Speed is invalid", TDialogKind::Error);
        return false;
    }
    const std::string jog = EditText(JogDistance);
    const std::string units = ToUnits(jog);
    if (!jog.empty() && (units == "0" || units.rfind('-', 0) == 0)) {
        GetDialogs().ShowMessage("Jog Distance is invalid", TDialogKind::Error);
        return false;
    }
    GetOption().JogSlew = JogSlewCheckBox->isChecked();
    GetOption().Save();
    if (slew != LastSlewSpeed && !slew.empty()) {
        if (!Talk(".wjoyslew;" + slew + ":", SettingReplyLimit, reply)) return true;
        LastSlewSpeed = reply;
    }
    if (jog != LastJogDistance && !jog.empty()) {
        if (!Talk(".wjog;" + units + ":", SettingReplyLimit, reply)) return true;
        SetEditText(JogDistance, ToShown(reply));
        LastJogDistance = EditText(JogDistance);
    }
    return true;
}

void TJoystickFrm::Jog(const char* command) {
    if (!JogSlewCheckBox->isChecked()) return;
    const TConversation talk(TalkName, TReady::AsItIs);
    if (talk.refused() || !ApplyJogSettings()) return;
    std::string reply;
    Talk(command, MoveReplyLimit, reply);
}

void TJoystickFrm::UpButtonClick() {
    Jog(".wjogx;1:");
}
void TJoystickFrm::DownButtonClick() {
    Jog(".wjogx;-1:");
}
void TJoystickFrm::LeftButtonClick() {
    Jog(".wjogy;1:");
}
void TJoystickFrm::RightButtonClick() {
    Jog(".wjogy;-1:");
}

void TJoystickFrm::StartSlew(int axis, const char* sign) {
    if (JogSlewCheckBox->isChecked()) return;
    const TConversation talk(TalkName, TReady::AsItIs);
    if (talk.refused()) return;
    Slewing = true;
    if (!ApplyJogSettings()) return;
    std::string reply;
    slewStarted[axis] = true;
    // Owed from before the start goes out: a port closed or changed, or the
    // window closed, during its reply still stops the head.
    LinkTalk().Owe(std::string("\x1b") + StopCommands[axis], MoveReplyLimit);
    Talk(SlewCommands[axis] + std::string(sign) + EditText(SlewSpeed) + ":", MoveReplyLimit, reply);
}

void TJoystickFrm::UpButtonMouseDown() {
    StartSlew(0, "");
}
void TJoystickFrm::DownButtonMouseDown() {
    StartSlew(0, "-");
}
void TJoystickFrm::LeftButtonMouseDown() {
    StartSlew(1, "");
}
void TJoystickFrm::RightButtonMouseDown() {
    StartSlew(1, "-");
}

void TJoystickFrm::EndSlew(int axis) {
    // A slew that went out is stopped first, in jog mode too and inside
    // another exchange's wait (the stop is then the next bytes sent).
    const bool started = slewStarted[axis];
    if (started) StopAxis(axis);
    Slewing = false;
    if (JogSlewCheckBox->isChecked()) return;
    // The check still runs after a stop, silently skipped inside a wait.
    const TConversation talk(TalkName, TReady::AsItIs, started ? TTalk::Poll : TTalk::Command);
    if (talk.refused() || !ApplyJogSettings() || started) return;
    std::string reply;
    Talk(StopCommands[axis], MoveReplyLimit, reply);
}

void TJoystickFrm::StopAxis(int axis) {
    const std::string stop = std::string("\x1b") + StopCommands[axis];
    // Paid already when the port went or changed under the slew.
    if (LinkTalk().Owes(stop)) LinkTalk().SendStop(MainComPort(), stop, MoveReplyLimit);
    slewStarted[axis] = false;
}

void TJoystickFrm::UpButtonMouseUp() {
    EndSlew(0);
}
void TJoystickFrm::RightButtonMouseUp() {
    EndSlew(1);
}

void TJoystickFrm::StopSlews() {
    for (int axis = 0; axis < 2; ++axis)
        if (slewStarted[axis]) StopAxis(axis);
    Slewing = false;
}

void TJoystickFrm::TimerTimer() {
    Timer->stop();
    if (const std::shared_ptr<TSerial> port = MainComPort()) {
        // A round inside another conversation's wait is skipped.
        const TConversation poll(port, "jog position", TTalk::Poll);
        // Five whole OneSecond: TimeTextToDays("00:00:05") is one ulp longer.
        const TPortModes modes(poll ? port : nullptr, 5 * OneSecond);
        if (poll && !Slewing) MainSettings().ReadPosition();
        if (MainMenuFrm) {
            PositionXInch->setText(MainMenuFrm->PositionXInch->text());
            PositionYInch->setText(MainMenuFrm->PositionYInch->text());
        }
    }
    if (isVisible()) Timer->start();
}

void TJoystickFrm::Timer1Timer() {
    Timer1->stop();
    SetEditText(JogDistance, ToShown(ToUnits(EditText(JogDistance))));
}

void TJoystickFrm::JogDistanceChange() {
    Timer1->start();
}

void TJoystickFrm::JogSlewCheckBoxClick() {
    // Jog mode sends no stop at mouse-up: a slew held now stops here.
    if (JogSlewCheckBox->isChecked()) StopSlews();
    JogSlewCheckBox->setText(JogSlewCheckBox->isChecked() ? "Jog/Slew = Jog" : "Jog/Slew = Slew");
}

void TJoystickFrm::FormShow() {
    const bool metric = Units() != 0;
    Label4->setText(metric ? "cm" : "Inches");
    Label1->setText(metric ? "Jog Distance 0.0025 - 0.637 cm" : "Jog Distance 0.001 - 0.250 inch");
    ReloadSettings = true;
    // Shown inside another conversation's wait: the cutter's joystick is
    // taken once that one ends, before the first poll or jog.
    AfterConversation([this] { TakeJoystick(); });
}

void TJoystickFrm::TakeJoystick() {
    if (!isVisible()) return;
    Timer->start();
    const TConversation talk(TalkName, TReady::AsItIs);
    if (talk.refused()) return;
    MainSettings().WriteJoystickTOff();
    ApplyJogSettings();
}

// The stored position is taken when the window first shows (showEvent):
// the first activation may come only with the first click into it.
void TJoystickFrm::FormActivate() {
    if (!FirstActivate) return;
    const TConversation talk(TalkName, TReady::AsItIs, TTalk::Poll);
    if (talk.refused()) return;
    ApplyJogSettings();
    FirstActivate = false;
}

void TJoystickFrm::FormHide() {
    StopSlews();
    Timer->stop();
    // Hidden inside another conversation's wait: the cutter's own joystick
    // is still given back, after the exchange in flight, like a stop.
    const TConversation talk(TalkName, TReady::AsItIs, TTalk::Poll);
    const std::shared_ptr<TSerial> port = MainComPort();
    if (talk.refused() && port) {
        LinkTalk().SendStop(port, "\x1b.wjoystick;ton:", SettingReplyLimit);
    } else if (!talk.refused()) {
        MainSettings().WriteJoystickTOn();
        ApplyJogSettings();
    }
    GetOption().JoyPosition = GetScreenPosition(*this);
    GetOption().Save();
}

void TJoystickFrm::showEvent(QShowEvent* event) {
    // Placed before it appears, so it never moves under the user's click.
    if (!event->spontaneous() && FirstActivate) ApplyScreenPosition(*this, GetOption().JoyPosition);
    // Always on top: it must not open over a menu bar or the buttons of the
    // window the user is in (Tegrion's OK and Cancel while it asks for
    // the carriage to be moved).
    if (!event->spontaneous()) PlaceWindow(*this, pos());
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TJoystickFrm::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous()) FormHide();
}

bool TJoystickFrm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) FormActivate();
    // A button released elsewhere never reports its mouse-up.
    if (event->type() == QEvent::WindowDeactivate) StopSlews();
    return QDialog::event(event);
}

bool TJoystickFrm::eventFilter(QObject* watched, QEvent* event) {
    using THandler = void (TJoystickFrm::*)();
    struct TButton {
        QPushButton* button;
        THandler down;
        THandler up;
    };
    const TButton buttons[] = {
        {UpButton, &TJoystickFrm::UpButtonMouseDown, &TJoystickFrm::UpButtonMouseUp},
        {DownButton, &TJoystickFrm::DownButtonMouseDown, &TJoystickFrm::UpButtonMouseUp},
        {LeftButton, &TJoystickFrm::LeftButtonMouseDown, &TJoystickFrm::RightButtonMouseUp},
        {RightButton, &TJoystickFrm::RightButtonMouseDown, &TJoystickFrm::RightButtonMouseUp},
    };
    for (const TButton& b : buttons) {
        if (watched != b.button) continue;
        if (event->type() == QEvent::MouseButtonPress) (this->*b.down)();
        if (event->type() == QEvent::MouseButtonRelease) (this->*b.up)();
        if (event->type() == QEvent::UngrabMouse) StopSlews();
    }
    return QDialog::eventFilter(watched, event);
}

void ShowJogPrompt(const std::string& text) {
    TJoystickFrm* jog = JoystickFrm;
    if (jog) jog->show();
    QWindow* const window = jog ? jog->windowHandle() : nullptr;
    QWindow* const owner = window ? window->transientParent() : nullptr;
    // A modal window blocks every window but its own children: the jog
    // window becomes one of the prompt's once it is up.
    QTimer lift;
    lift.setInterval(10);
    QObject::connect(&lift, &QTimer::timeout, [window] {
        QWindow* modal = QGuiApplication::modalWindow();
        if (modal && modal != window && window->transientParent() != modal)
            window->setTransientParent(modal);
    });
    if (window) lift.start();
    GetDialogs().ShowMessage(text, TDialogKind::Information);
    lift.stop();
    if (window) window->setTransientParent(owner);
}
