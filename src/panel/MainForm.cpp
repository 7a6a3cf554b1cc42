#include "panel/MainForm.h"

#include "link/LinkWait.h"
#include "link/PortOut.h"
#include "link/XOLMLan.h"
#include "link/ui/usbdevform.h"
#include "link/usbdevs.h"
#include "panel/core/MotorPlot.h"
#include "panel/diagnostics/AboutDlg.h"
#include "panel/diagnostics/CalToPrint.h"
#include "panel/diagnostics/Calibrate.h"
#include "panel/diagnostics/Engineering.h"
#include "panel/diagnostics/LineTest.h"
#include "panel/diagnostics/MainFrmHook.h"
#include "panel/diagnostics/grvsensor.h"
#include "panel/diagnostics/motorpos.h"
#include "panel/diagnostics/spare.h"
#include "panel/diagnostics/splash.h"
#include "panel/saveset.h"
#include "panel/settings/CutterTalk.h"
#include "panel/settings/Dynamic.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/Options.h"
#include "panel/settings/RadioGroup.h"
#include "panel/settings/SettingsPage.h"
#include "panel/settings/Setup.h"
#include "panel/settings/joystick.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/PickedFile.h"
#include "shared/Dialogs.h"
#include "shared/ExceptionReporting.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/ProgressHook.h"
#include "shared/StringUtils.h"
#include "shared/ui/ConversationInput.h"
#include "shared/ui/ExceptionReporting.h"
#include "shared/ui/HintPause.h"
#include "shared/ui/ScreenPositionForm.h"
#include "shared/ui/progress.h"
#include "shared/utils.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenuBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>

const char* const MainCaption = "Sorvan Remote Panel";
const char* const StartBanner =
    "Sorvan Remote Panel Version TR-61-27-904 Build 12-s 10-5-11 Started";

bool OpenBusy = false;
TMainFrm* MainFrm = nullptr;

namespace {
using namespace std::chrono_literals;

constexpr int TerminalLineLimit = 40;
constexpr size_t DisplayWidth = 100;
constexpr int CancelTickCount = 20;
const char* const SelectPortCaption = "Select port";
const char* const WaitingCaption = "Sorvan Remote Panel. Waiting for port ";

QString Latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

std::string Bytes(const QString& text) {
    return text.toLatin1().toStdString();
}

void Log(const std::string& text) {
    GetLog()->Write(text, true, true);
}

bool IsFragment(const std::string& text) {
    return !text.empty() && (text[0] == '<' || text[0] == '>');
}

// Posted to the main window from any thread.
const QEvent::Type NoticeEventType = QEvent::Type(QEvent::User + 20);
const QEvent::Type CallEventType = QEvent::Type(QEvent::User + 21);

class TNoticeEvent : public QEvent {
public:
    explicit TNoticeEvent(TLinkNotice n) : QEvent(NoticeEventType), notice(n) {}
    TLinkNotice notice;
};

class TCallEvent : public QEvent {
public:
    explicit TCallEvent(std::function<void()> c) : QEvent(CallEventType), call(std::move(c)) {}
    std::function<void()> call;
};

// The progress window as the link sees it.
class TProgressLink : public TLinkProgress {
public:
    explicit TProgressLink(TProgressHook* h) : hook(h) {}
    void SetCaption(const std::string& caption) override { hook->SetCaption(caption); }
    bool IsShown() const override { return hook->IsShown(); }
    void Show() override { hook->Show(); }
    void Hide() override { hook->Hide(); }
    void SetProgress(double fraction) override { hook->SetProgress(fraction); }

private:
    TProgressHook* hook;
};

// A progress window of its own, freed with the object.
class TOwnedProgress : public TProgressLink {
public:
    explicit TOwnedProgress(std::unique_ptr<TProgressFrm> f)
        : TProgressLink(f.get()), form(std::move(f)) {}

private:
    std::unique_ptr<TProgressFrm> form;
};

std::shared_ptr<TSerial> MakePortOut(const std::string& name, int baud, uint8_t parity,
                                     int dataBits, uint8_t stopBits, int bufferSize,
                                     bool noHandshake) {
    return MakePort<TPortOut>(name, baud, parity, dataBits, stopBits, bufferSize, noHandshake);
}

// The classes the advanced mode knows, with how each is shown or hidden.
struct TAdvancedClass {
    const char* className;
    void (*setVisible)(QObject*, bool);
};

void SetWidgetVisible(QObject* object, bool visible) {
    static_cast<QWidget*>(object)->setVisible(visible);
}

const TAdvancedClass advancedClasses[] = {
    {"QAction", [](QObject* o, bool v) { static_cast<QAction*>(o)->setVisible(v); }},
    {"QGroupBox", SetWidgetVisible}, // the radio groups
    {"QLabel", SetWidgetVisible},
    {"QLineEdit", SetWidgetVisible},
    {"QCheckBox", SetWidgetVisible},
    {"QPushButton", SetWidgetVisible},
};

} // namespace

// ---- texts

std::string TerminalStamp() {
    const auto wall = GetClock().Wall();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    snprintf(text, sizeof text, "%02d.%02d:%02d:%02d.%03d ", local.tm_mday, local.tm_hour,
             local.tm_min, local.tm_sec, int(ms));
    return text;
}

std::string TerminalText(const std::string& text) {
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    std::string shown(first, std::max(first, last));
    // The last character is never looked at, and the one that moves into a
    // removed NUL's place is passed over.
    for (size_t i = 0; i + 1 < shown.size();) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        if (byte == 0) {
            shown.erase(i, 1);
            i += 1;
        } else if (byte < 32 || byte > 126) {
            const std::string code = "#" + std::to_string(byte);
            shown.replace(i, 1, code);
            i += code.size();
        } else {
            ++i;
        }
    }
    return shown;
}

int TerminalCaretPosition(const std::string& text, int line, int column) {
    int lineFeeds = 0;
    for (size_t p = 1; p <= text.size(); ++p) {
        if (lineFeeds >= line) return int(std::min(p + size_t(std::max(column, 0)), text.size()));
        if (text[p - 1] == '\n') ++lineFeeds;
    }
    return int(text.size());
}

// ---- the terminal memo

int KeyByte(const QKeyEvent& event) {
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return '\r';
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Tab:
        return 9;
    default:
        break;
    }
    const QString text = event.text();
    if (text.size() != 1) return -1;
    const char16_t c = text[0].unicode();
    return c <= 255 ? int(c) : -1;
}

TTerminalMemo::TTerminalMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
}

void TTerminalMemo::keyPressEvent(QKeyEvent* event) {
    const int byte = KeyByte(*event);
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll) || byte < 0) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (OnKeyPress) OnKeyPress(uint8_t(byte));
}

// ---- construction

TMainFrm::TMainFrm(QWidget* parent)
    : QMainWindow(parent), MakePortObject(MakePortOut),
      ShowPortSelection([](Tusbdevform& form) { return form.exec(); }) {
    setObjectName("MainFrm");
    MainFrm = this;
    MakeComponents();
    MakeMenus();
    FormCreate();
}

TMainFrm::~TMainFrm() {
    EndBusyCursor();
    FormDestroy();
    if (MainFrm == this) MainFrm = nullptr;
}

void TMainFrm::MakeComponents() {
    setWindowTitle(MainCaption);
    resize(794, 400);
    setFont(QFont("MS Sans Serif"));
    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    Memo = new TTerminalMemo(client);
    Memo->setObjectName("Memo");
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont courier("Courier New");
    courier.setStyleHint(QFont::Monospace);
    courier.setPointSize(10);
    Memo->setFont(courier);
    QPalette colours = Memo->palette();
    colours.setColor(QPalette::Base, QColor(0, 128, 128));
    colours.setColor(QPalette::Text, Qt::white);
    Memo->setPalette(colours);
    Memo->OnKeyPress = [this](uint8_t key) { MemoKeyPress(key); };

    ScrollBox = new QScrollArea(client);
    ScrollBox->setObjectName("ScrollBox");
    ScrollBox->setWidgetResizable(true);
    auto* chartArea = new QWidget;
    auto* chartLayout = new QVBoxLayout(chartArea);
    auto* tuning = new QChart;
    QXYSeries** series[] = {&Series1, &Series2, &Series3, &Series4, &Series5, &Series6};
    auto* xAxis = new QValueAxis;
    auto* yAxis = new QValueAxis;
    xAxis->setTitleText("Servo Units");
    yAxis->setTitleText("Servo Units");
    tuning->addAxis(xAxis, Qt::AlignBottom);
    tuning->addAxis(yAxis, Qt::AlignLeft);
    // Four line series of the engineering captures, two point series of
    // the motor-position plot; each its own colour. The actual positions
    // lie within a few units of the requested ones: the requested are
    // drawn larger, under the actual, so that both show.
    struct TSeriesRow {
        const char* title;
        QColor colour;
        int markerSize; // 0 for a line
    };
    const TSeriesRow rows[] = {
        {"X motor", Qt::red, 0},
        {"Y Motor", Qt::blue, 0},
        {"Ideal 4 ms", Qt::darkCyan, 0},
        {"Ideal 3 ms", QColor(173, 216, 230), 0},
        {"Reference", QColor(255, 140, 0), 9},
        {"Motor", QColor(0, 128, 0), 3},
    };
    for (int i = 0; i < 6; ++i) {
        QXYSeries* one;
        if (rows[i].markerSize) {
            // A plot holds thousands of points: without the white rim,
            // which would cover the others.
            auto* points = new QScatterSeries;
            points->setMarkerSize(rows[i].markerSize);
            points->setBorderColor(rows[i].colour);
            one = points;
        } else {
            one = new QLineSeries;
        }
        one->setName(rows[i].title);
        one->setColor(rows[i].colour);
        tuning->addSeries(one);
        one->attachAxis(xAxis);
        one->attachAxis(yAxis);
        *series[i] = one;
    }
    SetAxisRanges(tuning, {});
    chart = new QChartView(tuning, chartArea);
    chart->setObjectName("chart");
    ChartFooter = new QLabel("Tuning Graph", chartArea);
    ChartFooter->setAlignment(Qt::AlignHCenter);
    chartLayout->addWidget(chart, 1);
    chartLayout->addWidget(ChartFooter);
    ScrollBox->setWidget(chartArea);
    ScrollBox->hide();
    layout->addWidget(Memo);
    layout->addWidget(ScrollBox);
    setCentralWidget(client);

    StatusBar = new QStatusBar(this);
    setStatusBar(StatusBar);
    Timer = new QTimer(this);
    Timer->setInterval(100);
    connect(Timer, &QTimer::timeout, this, &TMainFrm::TimerTimer);
}

QAction* TMainFrm::Item(QMenu* menu, const char* caption, void (TMainFrm::*handler)(QObject*),
                        bool checkable) {
    QAction* action = menu->addAction(caption);
    action->setCheckable(checkable);
    if (handler) {
        // Qt toggles a check before the handler runs; the handlers set
        // their checks themselves, as when they are called from code.
        connect(action, &QAction::triggered, this, [this, action, handler, checkable](bool on) {
            if (checkable) action->setChecked(!on);
            (this->*handler)(action);
        });
    }
    return action;
}

void TMainFrm::MakeMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    ActionMenu = bar->addMenu("&Action");
    OpenMenu = Item(ActionMenu, "&Open Com Port", &TMainFrm::OpenMenuClick);
    CloseMenu = Item(ActionMenu, "&Close Com Port", &TMainFrm::CloseMenuClick);
    ActionMenu->addSeparator();
    SendFileMenu = Item(ActionMenu, "Send HPGL &File", &TMainFrm::SendFileMenuClick);
    UploadFirmwareMenu = Item(ActionMenu, "&Upload Firmware", &TMainFrm::UploadFirmwareMenuClick);
    ActionMenu->addSeparator();
    CancelMenu = Item(ActionMenu, "Cancel Job", &TMainFrm::CancelMenuClick);
    PauseMenu = Item(ActionMenu, "Pause Job", &TMainFrm::PauseMenuClick);
    ContinueMenu = Item(ActionMenu, "Continue Job", &TMainFrm::ContinueMenuClick);
    // They act on the running send inside its waits.
    for (QAction* job : {CancelMenu, PauseMenu, ContinueMenu})
        MarkEndsConversation(job);
    for (QAction* job : {CancelMenu, PauseMenu, ContinueMenu})
        job->setEnabled(false);
    ActionMenu->addSeparator();
    SaveEEROM1 = Item(ActionMenu, "Save NVROM", &TMainFrm::SaveEEROM1Click);
    SaveSettingsfromCuttertoFile1 = Item(ActionMenu, "Save Settings from Cutter to File",
                                         &TMainFrm::SaveSettingsfromCuttertoFile1Click);
    SaveCalibration1 = Item(ActionMenu, "Save Calibration", &TMainFrm::SaveCalibration1Click);
    ActionMenu->addSeparator();
    RestoreEEROM1 = Item(ActionMenu, "Restore NVROM", &TMainFrm::RestoreEEROM1Click);
    LoadSettingsfromFiletoCutter1 = Item(ActionMenu, "Load Settings from File to Cutter",
                                         &TMainFrm::LoadSettingsfromFiletoCutter1Click);
    RestoreCalibration1 =
        Item(ActionMenu, "Restore Calibration", &TMainFrm::RestoreCalibration1Click);

    SetupMenu = bar->addMenu("&Setup");
    MainMenuMenu = Item(SetupMenu, "&Main Menu", &TMainFrm::MainMenuMenuClick);
    LineSensorMenu1 = Item(SetupMenu, "Line Sensor Menu", &TMainFrm::LineSensorMenu1Click);
    SettingsMenu = Item(SetupMenu, "Settings", &TMainFrm::SettingsMenuClick);
    OptionsMenu = Item(SetupMenu, "Options", &TMainFrm::OptionsMenuClick);
    DynamicPowerAdjustMenu =
        Item(SetupMenu, "Dynamic Force Adjust", &TMainFrm::DynamicPowerAdjustMenuClick);
    ComPortMenu = SetupMenu->addMenu("Com &Port");
    Com1Menu = Item(ComPortMenu, "Select Port", &TMainFrm::Com1MenuClick, true);
    Com1Menu->setChecked(true);
    NoComm = Item(ComPortMenu, "No Comm Port", &TMainFrm::NoCommClick, true);
    LocalEchoMenu = Item(ComPortMenu, "Local &Echo", &TMainFrm::LocalEchoMenuClick, true);
    TerminalModeMenu = Item(ComPortMenu, "Terminal Mode", &TMainFrm::TerminalModeMenuClick, true);
    N9600baudMenu = Item(ComPortMenu, "9600 baud", nullptr, true);
    NoParityMenu = Item(ComPortMenu, "&No Parity", nullptr, true);
    N8DatabitsMenu = Item(ComPortMenu, "8 &Data bits", nullptr, true);
    N1StopbitMenu = Item(ComPortMenu, "1 &Stop bit", nullptr, true);
    for (QAction* line : {N9600baudMenu, NoParityMenu, N8DatabitsMenu, N1StopbitMenu}) {
        line->setChecked(true);
        line->setEnabled(false);
        line->setVisible(false);
    }
    FontSizeMenu = SetupMenu->addMenu("Font &Size");
    const char* const fontCaptions[7] = {"Font Size &6", "Font Size &7",  "Font Size &8",
                                         "Font Size &9", "Font Size 1&0", "Font Size 1&1",
                                         "Font Size 1&2"};
    void (TMainFrm::*const fontHandlers[7])(QObject*) = {
        &TMainFrm::FontSize6MenuClick,  &TMainFrm::FontSize7MenuClick,
        &TMainFrm::FontSize8MenuClick,  &TMainFrm::FontSize9MenuClick,
        &TMainFrm::FontSize10MenuClick, &TMainFrm::FontSize11MenuClick,
        &TMainFrm::FontSize12MenuClick};
    for (int i = 0; i < 7; ++i)
        FontSizeMenus[i] = Item(FontSizeMenu, fontCaptions[i], fontHandlers[i], true);
    FontSizeMenus[10 - 6]->setChecked(true);
    SamePointSearchMenu = Item(SetupMenu, "Same Point Search (sand)", nullptr);
    SamePointSearchMenu->setVisible(false);

    DiagnosticsMenu = bar->addMenu("&Diagnostics");
    Calibrate07Menu = Item(DiagnosticsMenu, "&Calibrate 07", &TMainFrm::Calibrate07MenuClick);
    CalibrateToPrinter071 =
        Item(DiagnosticsMenu, "Calibrate To Printer 07", &TMainFrm::CalibrateToPrinter071Click);
    TegrionSetup1 = Item(DiagnosticsMenu, "Tegrion Setup", &TMainFrm::TegrionSetup1Click);
    CustomerDiagnosticsMenu = DiagnosticsMenu->addMenu("Customer Diagnostics/Diag #");
    ConfidenceTest02Menu =
        Item(CustomerDiagnosticsMenu, "Confidence Test 02", &TMainFrm::ConfidenceTest02MenuClick);
    LineSensor211 = Item(CustomerDiagnosticsMenu, "Line Sensor 21", &TMainFrm::LineSensor211Click);
    ReedSwitch24Menu =
        Item(CustomerDiagnosticsMenu, "Reed Switch 24", &TMainFrm::ReedSwitch24MenuClick);
    LEDandHEXDisplay29Menu = Item(CustomerDiagnosticsMenu, "LED and HEX Display 29",
                                  &TMainFrm::LEDandHEXDisplay29MenuClick);
    ButtonDiagnostic31Menu = Item(CustomerDiagnosticsMenu, "Button Diagnostic 31",
                                  &TMainFrm::ButtonDiagnostic31MenuClick);
    FlagPosition34Menu =
        Item(CustomerDiagnosticsMenu, "Flag Position 34", &TMainFrm::FlagPosition34MenuClick);
    FlagSetup58Menu =
        Item(CustomerDiagnosticsMenu, "Flag Setup 58", &TMainFrm::FlagSetup58MenuClick);
    LabelMode1 = Item(CustomerDiagnosticsMenu, "Label Mode 64", &TMainFrm::LabelMode1Click);
    PWMAmplifierStatus1 =
        Item(CustomerDiagnosticsMenu, "PWM AmplifierStatus", &TMainFrm::PWMAmplifierStatus1Click);
    SetupDiagnosticsMenu = DiagnosticsMenu->addMenu("Setup Diagnostics");
    DefaultCalibration08Menu = Item(SetupDiagnosticsMenu, "&Default Calibration 08",
                                    &TMainFrm::DefaultCalibration08MenuClick);
    FOOutputDebug1 = Item(SetupDiagnosticsMenu, "FO Output", &TMainFrm::FOOutputDebug1Click);
    CalibrationSquareOutput1 = Item(SetupDiagnosticsMenu, "Calibration Square Output",
                                    &TMainFrm::CalibrationSquareOutput1Click);
    ManufacturingDiagnosticsMenu = DiagnosticsMenu->addMenu("Manufacturing Diagnostics");
    LiftLowerContinuous37Menu = Item(ManufacturingDiagnosticsMenu, "Lift/Lower Continuous 37",
                                     &TMainFrm::LiftLowerContinuous37MenuClick);
    LiftLowerDemand38Menu = Item(ManufacturingDiagnosticsMenu, "Lift/Lower Demand 38",
                                 &TMainFrm::LiftLowerDemand38MenuClick);
    DefaultGains48Menu =
        Item(ManufacturingDiagnosticsMenu, "Default &Gains 48", &TMainFrm::DefaultGains48MenuClick);
    ReadCalibrationConstantsMenu = Item(ManufacturingDiagnosticsMenu, "Read Calibration Constants",
                                        &TMainFrm::ReadCalibrationConstantsMenuClick);
    CollectMotorPosition1 =
        Item(DiagnosticsMenu, "Collect Motor Position", &TMainFrm::CollectMotorPosition1Click);
    LineSensorTestMenu =
        Item(DiagnosticsMenu, "Line Sensor Test", &TMainFrm::LineSensorTestMenuClick);
    SpareOutMenu = Item(DiagnosticsMenu, "SpareOut", &TMainFrm::SpareOutMenuClick);
    TuningMenu = Item(DiagnosticsMenu, "&Tuning (engineering)", &TMainFrm::TuningMenuClick);
    DiagnosticsMenu->addSeparator();
    MotorPositionPlotMenu =
        Item(DiagnosticsMenu, "Motor Po&sition Plot", &TMainFrm::MotorPositionPlotMenuClick);
    WritePlotDatatoExcelMenu = Item(DiagnosticsMenu, "Write Plot Data to &Excel File",
                                    &TMainFrm::WritePlotDatatoExcelMenuClick);

    WindowMenu = bar->addMenu("&Window");
    TerminalMenu = Item(WindowMenu, "&Terminal", &TMainFrm::TerminalMenuClick, true);
    ChartMenu = Item(WindowMenu, "&Chart", &TMainFrm::ChartMenuClick, true);
    TerminalMenu->setChecked(true);

    HelpMenu = bar->addMenu("&Help");
    AboutMenu = Item(HelpMenu, "&About", &TMainFrm::AboutMenuClick);
    EnableDebugLogMenu =
        Item(HelpMenu, "Enable Debug Log", &TMainFrm::EnableDebugLogMenuClick, true);
    EnableCharacterLogMenu =
        Item(HelpMenu, "Enable Character Log", &TMainFrm::EnableCharacterLogMenuClick, true);
    ClearLogMenu = Item(HelpMenu, "Clear Log", &TMainFrm::ClearLogMenuClick);
    DoStashMenu = Item(HelpMenu, "Do Stash", &TMainFrm::DoStashMenuClick, true);
    DumpStashMenu = Item(HelpMenu, "Dump Stash", &TMainFrm::DumpStashMenuClick);
    DoStashMenu->setVisible(false);
    DumpStashMenu->setVisible(false);

    JoyStickMenu = bar->addAction("&Joy Stick");
    connect(JoyStickMenu, &QAction::triggered, this, [this] { JoyStickMenuClick(JoyStickMenu); });
    LabelInterconnectMenu = bar->addMenu("Label Interconnect");
    ReadLoopSensors = Item(LabelInterconnectMenu, "Read All Sensors Continuously",
                           &TMainFrm::ReadLoopSensorsClick);
    ResetServiceLoopSensor = Item(LabelInterconnectMenu, "Reset Service Loop Sensor",
                                  &TMainFrm::ResetServiceLoopSensorClick);
    SupplyMotorOff =
        Item(LabelInterconnectMenu, "Supply Motor Off", &TMainFrm::SupplyMotorOffClick);
    SupplyMotorOn = Item(LabelInterconnectMenu, "Supply Motor On", &TMainFrm::SupplyMotorOnClick);
    TakeupMotorOff =
        Item(LabelInterconnectMenu, "Takeup Motor Off", &TMainFrm::TakeupMotorOffClick);
    TakeupMotorOn = Item(LabelInterconnectMenu, "Takeup Motor On", &TMainFrm::TakeupMotorOnClick);
    SetRev2high1 = Item(LabelInterconnectMenu, "Set Rev2 high", &TMainFrm::SetRev2high1Click);
    SetRev2low1 = Item(LabelInterconnectMenu, "Set Rev2 low", &TMainFrm::SetRev2low1Click);
    GetBoardRev1 = Item(LabelInterconnectMenu, "Get Board Rev", &TMainFrm::GetBoardRev1Click);
    DynamicInterconnectPresent1 = Item(LabelInterconnectMenu, "Dynamic Interconnect Present",
                                       &TMainFrm::DynamicInterconnectPresent1Click);
}

// ---- life of the window

void TMainFrm::FormCreate() {
    AdvancedControls.clear();
    ReferencePoints.clear();
    MotorPoints.clear();
    SetComPort(nullptr);
    FirstActivate = true;
    CharLogLineOpen = false;
    SetClosing(false);
    SetMainLink(this);
    SetProgressEventRound(&ProcessMessages);
    SetMainFrmHook(this);
    SetTegrionWindows(this);
    Toption& option = GetOption();
    LocalEchoMenu->setChecked(option.LocalEcho);
    SetLogLocation(option.Directory, "serial");
    SetBaudCaptionHook(
        [this](const std::string& caption) { N9600baudMenu->setText(Latin1(caption)); });
    SetApplyAdvancedModeHook([this] { ApplyAdvancedMode(); });
    SetComPresenceHook([this] { PostNotice(TLinkNotice::ComPresence); });
    SetUiPostHook([this](std::function<void()> call) {
        QCoreApplication::postEvent(this, new TCallEvent(std::move(call)));
    });
    if (TUsbList* list = UsbListIfMade()) list->StartWatch();
    SetApplicationExceptionEvent(
        [this](void* sender, const std::exception& e) { ApplicationEvents1Exception(sender, e); });
    AddText(StartBanner, true);
    if (IsDeveloperProgram(ProgramFilePath())) {
        DoStashMenu->setVisible(true);
        DumpStashMenu->setVisible(true);
    }
    Timer->start();
}

void TMainFrm::FormActivate() {
    if (!FirstActivate) return;
    try {
        FillAdvancedControls();
        ApplyAdvancedMode();
        if (ExceptionReportForm) {
            ExceptionReportForm->OnLog = [this](const std::string& text, bool toUser) {
                ReportToDisplay(text, toUser);
            };
            ExceptionReportForm->DefaultMode = 3;
        }
        FirstActivate = false;
        TerminalMenuClick(nullptr);
        SetTerminalMode(true);
        Toption& option = GetOption();
        ApplyScreenPosition(*this, option.MainPosition);
        if (!option.MainPositionStored) CentreOnDesktop(*this);
        if (option.Port != "none") {
            SelectPort();
            if (!option.Port.empty()) {
                Com1Menu->setText(Latin1(option.Port));
            } else {
                Com1Menu->setText(SelectPortCaption);
                SelectPort();
                Com1MenuClick(nullptr);
            }
        } else {
            NoCommClick(nullptr);
        }
        LocalEchoMenu->setChecked(option.LocalEcho);
        if (option.FontSize >= 6 && option.FontSize <= 12) FontSizeMenuClick(option.FontSize);
        if (SplashForm) SplashForm->show();
        EnableDebugLogMenu->setChecked(option.Log);
        EnableCharacterLogMenu->setChecked(option.CharacterLog);
        HintHidePause = std::make_unique<THintHidePause>(std::chrono::milliseconds(10000));
    } catch (const std::exception& e) {
        FirstActivate = false;
        Log(std::string("exception in FormActivate: ") + e.what());
    } catch (...) {
        FirstActivate = false;
        Log("exception in FormActivate");
    }
}

void TMainFrm::FillAdvancedControls() {
    AdvancedControls = {OpenMenu,
                        CloseMenu,
                        SaveEEROM1,
                        RestoreEEROM1,
                        CancelMenu,
                        ContinueMenu,
                        PauseMenu,
                        CustomerDiagnosticsMenu->menuAction(),
                        ButtonDiagnostic31Menu,
                        ConfidenceTest02Menu,
                        FlagPosition34Menu,
                        FlagSetup58Menu,
                        LabelMode1,
                        LEDandHEXDisplay29Menu,
                        LineSensor211,
                        LineSensorTestMenu,
                        SpareOutMenu,
                        PWMAmplifierStatus1,
                        ReedSwitch24Menu,
                        ManufacturingDiagnosticsMenu->menuAction(),
                        CollectMotorPosition1,
                        DefaultGains48Menu,
                        LiftLowerContinuous37Menu,
                        LiftLowerDemand38Menu,
                        MotorPositionPlotMenu,
                        ReadCalibrationConstantsMenu,
                        TuningMenu,
                        WritePlotDatatoExcelMenu,
                        ChartMenu,
                        EnableCharacterLogMenu,
                        EnableDebugLogMenu,
                        LabelInterconnectMenu->menuAction(),
                        DynamicPowerAdjustMenu};
    const auto add = [this](auto*... controls) { (AdvancedControls.push_back(controls), ...); };
    if (TMainMenuFrm* m = MainMenuFrm)
        add(m->DynamicForce, m->Label20, m->LabelScratch, m->ScratchForce, m->Label26, m->Label27,
            m->BackupMultiplier, m->Label22, m->LabelRubberBackupOffset, m->BackupOffset,
            m->Label29, m->LabelBriskoVectorLength, m->VectorLength, m->Label14, m->RubberLabel,
            m->AnticipationVinyl, m->Label16, m->VinylLabel, m->AnticipationRubber, m->AllowSpeedCB,
            m->LabelMinSpeed, m->LabelMaxSpeed, m->LabelRangeMinSpeed, m->LabelRangeMaxSpeed,
            m->MaxSpeed, m->MinSpeed);
    if (TLineMenuFrm* l = LineMenuFrm)
        add(l->Label58, l->LabelYTargetLocation, l->SkewYTargetLocation, l->Label66,
            l->LabelXTargetLocation, l->ScaleXTargetLocation, l->ScanDirection,
            l->SkewScanDirection, l->ScaleScanDirection);
    if (TSetupForm* s = SetupForm)
        add(s->DynamicForce, s->CadOverride, s->CoordinateSystem, s->ServiceLoop,
            s->SpeedResolution);
    if (TOptionForm* o = OptionForm)
        add(o->AutocadOHCommand, o->ExpandMode, o->HighResolutionForce, o->JoyOffset);
    if (Tusbdevform* u = usbdevform) add(u->AddPortBt, u->DeleteButton, u->AddPortTB);
}

void TMainFrm::ApplyAdvancedMode() {
    const bool advanced = GetOption().Advanced;
    std::string unknown;
    for (QObject* entry : AdvancedControls) {
        if (!entry) continue;
        const auto known =
            std::find_if(std::begin(advancedClasses), std::end(advancedClasses),
                         [entry](const TAdvancedClass& c) { return entry->inherits(c.className); });
        if (known == std::end(advancedClasses))
            unknown += std::string(entry->metaObject()->className()) + "\r\n";
        else
            known->setVisible(entry, advanced);
    }
    if (!unknown.empty())
        GetDialogs().ShowMessage("New menu type needs to be added to set advanced \r\n" + unknown,
                                 TDialogKind::Warning);
}

void TMainFrm::FormClose() {
    Log("Form Close");
    if (const auto port = ComPort()) {
        port->set_timeout(TimeTextToDays("00:00:01"));
        if (port->is_open.load()) {
            if (JoystickFrm && JoystickFrm->isVisible()) JoystickFrm->hide();
            GetClock().SleepFor(1000ms);
        }
    }
    ProcessPendingEvents();
    SetClosing(true);
    Toption& option = GetOption();
    option.LocalEcho = LocalEchoMenu->isChecked();
    option.FontSize = Memo->font().pointSize();
    option.MainPosition = GetScreenPosition(*this);
    if (!option.Save()) Log("the settings could not be saved");
    SetComPort(nullptr);
}

void TMainFrm::FormDestroy() {
    Timer->stop();
    SetComPort(nullptr);
    AdvancedControls.clear();
    FreeObjectsAndClear(ReferencePoints);
    FreeObjectsAndClear(MotorPoints);
    // The watch goes before its way to this thread does.
    if (TUsbList* list = UsbListIfMade()) list->StopWatch();
    SetUiPostHook(nullptr);
    SetComPresenceHook(nullptr);
    SetBaudCaptionHook(nullptr);
    SetApplyAdvancedModeHook(nullptr);
    if (HasApplicationExceptionEvent()) SetApplicationExceptionEvent(nullptr);
    if (GetMainLink() == this) {
        SetMainLink(nullptr);
        SetProgressEventRound(nullptr);
    }
    if (GetMainFrmHook() == this) SetMainFrmHook(nullptr);
    if (GetTegrionWindows() == this) SetTegrionWindows(nullptr);
}

void TMainFrm::closeEvent(QCloseEvent* event) {
    if (!Closing.load()) FormClose();
    event->accept();
    QCoreApplication::quit();
}

void TMainFrm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Without a window manager a window may never be activated.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

bool TMainFrm::event(QEvent* event) {
    if (event->type() == NoticeEventType) {
        switch (static_cast<TNoticeEvent*>(event)->notice) {
        case TLinkNotice::CharLog:
            WMUser();
            break;
        case TLinkNotice::ComPresence:
            WMComPresence();
            break;
        case TLinkNotice::ExchangeDone:
            break;
        }
        return true;
    }
    if (event->type() == CallEventType) {
        static_cast<TCallEvent*>(event)->call();
        return true;
    }
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QMainWindow::event(event);
}

// ---- the port

void TMainFrm::StoreChoice(const std::string& text, const std::string& lanPrefix) {
    const TPortChoice chosen = usbdevform ? usbdevform->ChosenObject : TPortChoice{};
    if (auto port = PortOfChoice(text, chosen, lanPrefix)) GetOption().SetPort(*port);
}

void TMainFrm::SelectPort() {
    if (!usbdevform) return;
    usbdevform->RefreshButtonClick();
    const int count = usbdevform->usbdevcb->count();
    if (count == 0) {
        Com1Menu->setText(SelectPortCaption);
        return;
    }
    if (count != 1) return;
    const std::string text = Bytes(usbdevform->usbdevcb->currentText());
    if (text.empty()) {
        Com1Menu->setText(SelectPortCaption);
        GetOption().SetPort("");
        return;
    }
    StoreChoice(text, "Lan");
    Com1Menu->setText(Latin1(GetOption().Port));
}

void TMainFrm::Com1MenuClick(QObject* sender) {
    SelectPort();
    const int count = usbdevform ? usbdevform->usbdevcb->count() : 0;
    if (usbdevform && (count != 1 || sender)) {
        if (ShowPortSelection(*usbdevform) == QDialog::Accepted) {
            const std::string text = Bytes(usbdevform->usbdevcb->currentText());
            if (text.empty()) {
                Com1Menu->setText(SelectPortCaption);
                GetOption().SetPort("");
                return;
            }
            StoreChoice(text, "lan");
        }
    }
    const std::string& port = GetOption().Port;
    // An empty caption would leave an item that cannot be seen.
    Com1Menu->setText(port.empty() ? QString(SelectPortCaption) : Latin1(port));
    Com1Menu->setChecked(true);
    NoComm->setChecked(false);
    if (ComPort()) OpenMenuClick(nullptr);
}

void TMainFrm::NoCommClick(QObject*) {
    GetOption().SetPort("none");
    Com1Menu->setChecked(false);
    NoComm->setChecked(true);
    if (ComPort()) OpenMenuClick(nullptr);
}

void TMainFrm::WaitProcessing(std::chrono::milliseconds duration) {
    if (!LinkRealTime()) {
        ProcessPendingEvents();
        GetClock().SleepFor(duration);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void TMainFrm::OpenMenuClick(QObject* sender) {
    // A handler that resumes after closing must not make a port that
    // nothing would free.
    if (OpenBusy || Closing.load()) return;
    OpenBusy = true;
    struct TRelease {
        TMainFrm& frm;
        ~TRelease() {
            OpenBusy = false;
            frm.WaitingForPort = false;
        }
    } release{*this};
    Log("Open Menu Click");
    if (Com1Menu->isChecked()) {
        SelectPort();
        if (Com1Menu->text() == SelectPortCaption) Com1MenuClick(nullptr);
        if (Com1Menu->text() == SelectPortCaption) return;
    }
    SetComPort(nullptr);
    try {
        const Toption& option = GetOption();
        std::shared_ptr<TSerial> port =
            MakePortObject(option.Port, option.Baud, option.Parity, option.DataBits,
                           option.StopBits, 20000, false);
        SetComPort(port);
        WaitingForPort = true;
        while (!port->is_open.load()) {
            if (Closing.load() || CancelRequested.load()) return;
            if (GetClock().Steady() >= OpenDeadline) return;
            WaitProcessing(200ms);
            if (ComPort() != port || Closing.load()) return;
            port->set_port_name(GetOption().Port);
            port->set_timeout(TimeTextToDays("00:00:02"));
        }
        setWindowTitle(Latin1(std::string(MainCaption) + " " + GetOption().Port));
        WaitingForPort = false;
        port->terminal_lines.store(&TerminalLines);
        port->terminal_lock.store(&TerminalLock);
        port->set_on_text(
            [this](const std::string& text, bool stamped) { AddText(text, stamped); });
        port->local_echo.store(LocalEchoMenu->isChecked());
        port->protocol_echo.store(EnableDebugLogMenu->isChecked());
        port->char_log.store(EnableCharacterLogMenu->isChecked());
        port->max_terminal_lines.store(TerminalLineLimit);
        SetTerminalMode(true);
        {
            std::lock_guard lock(TerminalLock);
            port->set_cursor(1, int(TerminalLines.size()));
        }
        port->set_timeout(TimeTextToDays(sender ? "00:20:00" : "00:00:03"));
    } catch (const std::exception& e) {
        Log(std::string("exception opening the port: ") + e.what());
        SetComPort(nullptr);
    } catch (...) {
        Log("exception opening the port");
        SetComPort(nullptr);
    }
}

void TMainFrm::CloseMenuClick(QObject*) {
    Log("Close Menu Click");
    SetComPort(nullptr);
    setWindowTitle(MainCaption);
    WaitingForPort = false;
}

void TMainFrm::LocalEchoMenuClick(QObject*) {
    LocalEchoMenu->setChecked(!LocalEchoMenu->isChecked());
    if (const auto port = ComPort()) port->local_echo.store(LocalEchoMenu->isChecked());
}

void TMainFrm::FontSizeMenuClick(int points) {
    QFont font = Memo->font();
    font.setPointSize(points);
    Memo->setFont(font);
    for (int i = 0; i < 7; ++i)
        FontSizeMenus[i]->setChecked(i + 6 == points);
}

void TMainFrm::AboutMenuClick(QObject*) {
    if (AboutFrm) AboutFrm->show();
}

// ---- backups: the operations log and report for themselves

void TMainFrm::SaveEEROM1Click(QObject*) {
    GetSaveset();
    SaveNvrom();
}

void TMainFrm::SaveSettingsfromCuttertoFile1Click(QObject*) {
    GetSaveset().SaveSettings(GetDialogs(), true);
}

void TMainFrm::SaveCalibration1Click(QObject*) {
    GetSaveset().SaveCalibration(GetDialogs());
}

void TMainFrm::RestoreEEROM1Click(QObject*) {
    GetSaveset();
    RestoreNvrom();
}

void TMainFrm::LoadSettingsfromFiletoCutter1Click(QObject*) {
    GetSaveset().LoadSettings(GetDialogs(), true);
}

void TMainFrm::RestoreCalibration1Click(QObject*) {
    GetSaveset().RestoreCalibration(GetDialogs());
}

void TMainFrm::MainMenuMenuClick(QObject*) {
    Log("Main Menu Click");
    ShowMainMenu();
}

void TMainFrm::DynamicPowerAdjustMenuClick(QObject*) {
    Log("Dynamic Power Adjust Menu Click");
    if (DynamicForm) DynamicForm->show();
}

void TMainFrm::JoyStickMenuClick(QObject*) {
    Log("Joystick Menu Click");
    if (!EnsuredPort()) return;
    if (JoystickFrm) JoystickFrm->show();
}

void TMainFrm::LineSensorMenu1Click(QObject*) {
    Log("Line Menu Click");
    ShowLineSensorMenu();
}

void TMainFrm::SettingsMenuClick(QObject*) {
    Log("Settings Menu Click");
    ShowSetupMenu();
}

void TMainFrm::OptionsMenuClick(QObject*) {
    Log("Options Menu Click");
    ShowOptionsMenu();
}

// ---- the terminal

void TMainFrm::AddText(const std::string& raw, bool stamped) {
    std::string text = TerminalText(stamped ? TerminalStamp() + raw : raw);
    std::lock_guard lock(TerminalLock);
    const bool fragment = IsFragment(text);
    if (TerminalLines.empty() && fragment) TerminalLines.emplace_back();
    TLogOutput* log = GetLog();
    if (!fragment && EnableCharacterLogMenu->isChecked() && CharLogLineOpen)
        log->Write("\r\n", false, false);
    log->Write(text, false, false);
    if (fragment) {
        CharLogLineOpen = true;
        if (TerminalLines.back().size() > DisplayWidth) {
            log->Write("\r\n", false, false);
            CharLogLineOpen = false;
        }
    } else {
        log->Write("\r\n", false, false);
        CharLogLineOpen = false;
    }
    const auto port = ComPort();
    if (port)
        while (int(TerminalLines.size()) > port->max_terminal_lines.load())
            TerminalLines.pop_front();
    if (fragment) {
        if (TerminalLines.empty() || TerminalLines.back().size() > DisplayWidth)
            TerminalLines.emplace_back();
        TerminalLines.back() += text;
    } else {
        if (text.size() > DisplayWidth)
            text = text.substr(0, DisplayWidth) + " ... truncate for display.";
        TerminalLines.push_back(text);
    }
    if (port) port->set_cursor(1, int(TerminalLines.size()));
    LinesAdded = true;
}

void TMainFrm::ReportToDisplay(const std::string& text, bool toUser) {
    if (toUser)
        AddText(text, true);
    else
        Log(text);
}

void TMainFrm::WMUser() {
    const auto port = ComPort();
    if (!port) return;
    for (const std::string& entry : port->take_received_log())
        AddText(entry, false);
    for (const std::string& entry : port->take_sent_log())
        AddText(entry, false);
}

void TMainFrm::WMComPresence() {
    const auto port = ComPort();
    if (!port) return;
    // The whole number counts: "COM123" is not COM12.
    const int number = ComNumberOfPort(port->port_name());
    if (number < 1 || number > 30) return;
    if (!ComPresent[number - 1].load()) port->close_comm();
}

void TMainFrm::WMDeviceChange() {
    RescanUsbDevices();
}

std::string TMainFrm::TitleText() const {
    const std::string& port = GetOption().Port;
    if (WaitingForPort) return WaitingCaption + port;
    const auto object = ComPort();
    if (object && object->is_open.load()) return std::string(MainCaption) + " " + port;
    return std::string(MainCaption) + " ";
}

void TMainFrm::TimerTimer() {
    if (CancelRequested.load() && CancelTicks <= 0) CancelTicks = CancelTickCount;
    if (CancelTicks > 0 && --CancelTicks == 0) CancelRequested.store(false);
    Timer->stop();
    struct TRestart {
        QTimer* timer;
        ~TRestart() { timer->start(); }
    } restart{Timer};
    const auto port = ComPort();
    if (port) port->idle_poll();
    if (!port || !port->in_conversation()) EndBusyCursor();
    std::lock_guard lock(TerminalLock);
    const QString title = Latin1(TitleText());
    if (windowTitle() != title) setWindowTitle(title);
    int changes = 0;
    if (port && port->terminal_lent()) changes = std::exchange(port->terminal_changes, 0);
    if (changes == 0 && !LinesAdded) return;
    if (LinesAdded) changes |= TerminalLineAdded;
    if (port)
        while (int(TerminalLines.size()) > port->max_terminal_lines.load()) {
            if (LinesAdded)
                TerminalLines.pop_front();
            else
                TerminalLines.pop_back();
        }
    LinesAdded = false;
    std::string text;
    for (size_t i = 0; i < TerminalLines.size(); ++i) {
        if (i) text += '\n';
        text += TerminalLines[i];
    }
    Memo->setPlainText(Latin1(text));
    PlaceCaret(port && (changes & ~TerminalLineAdded) ? changes : 0, text);
}

void TMainFrm::PlaceCaret(int changes, const std::string& text) {
    QTextCursor caret(Memo->document());
    caret.movePosition(QTextCursor::End);
    if (changes) {
        const auto port = ComPort();
        caret.setPosition(TerminalCaretPosition(text, port->cursor_line, port->cursor_column));
    }
    Memo->setTextCursor(caret);
    Memo->ensureCursorVisible();
    // Following the end of a long line would hide the start of every line.
    if (!changes) Memo->horizontalScrollBar()->setValue(0);
}

void TMainFrm::MemoKeyPress(uint8_t key) {
    // Not into another's wait, nor into a capture's stream.
    if (TCutterTalk("typed key", TCutterTalk::TReady::AsItIs).refused()) return;
    if (!ComPort()) OpenMenuClick(nullptr);
    SetTerminalMode(true);
    if (const auto port = ComPort()) port->send_char(key);
    TerminalMenuClick(nullptr);
}

void TMainFrm::SetTerminalMode(bool on) {
    const auto port = ComPort();
    // Not inside another conversation's wait, nor into a capture's stream.
    if (port && !port->set_terminal_mode(on)) return;
    TerminalMode = on;
    TerminalModeMenu->setChecked(on);
}

void TMainFrm::TerminalModeMenuClick(QObject*) {
    SetTerminalMode(!TerminalModeMenu->isChecked());
}

void TMainFrm::TerminalMenuClick(QObject*) {
    TerminalMenu->setChecked(true);
    ChartMenu->setChecked(false);
    Memo->show();
    ScrollBox->hide();
    chart->hide();
}

void TMainFrm::ChartMenuClick(QObject*) {
    TerminalMenu->setChecked(false);
    ChartMenu->setChecked(true);
    Memo->hide();
    ScrollBox->show();
    chart->show();
}

void TMainFrm::EnableDebugLogMenuClick(QObject*) {
    EnableDebugLogMenu->setChecked(!EnableDebugLogMenu->isChecked());
    Toption& option = GetOption();
    option.Log = EnableDebugLogMenu->isChecked();
    if (const auto port = ComPort()) port->protocol_echo.store(option.Log);
}

void TMainFrm::EnableCharacterLogMenuClick(QObject*) {
    EnableCharacterLogMenu->setChecked(!EnableCharacterLogMenu->isChecked());
    Toption& option = GetOption();
    option.CharacterLog = EnableCharacterLogMenu->isChecked();
    if (const auto port = ComPort()) port->char_log.store(option.CharacterLog);
}

void TMainFrm::ClearLogMenuClick(QObject*) {
    if (!ComPort()) OpenMenuClick(nullptr);
    const auto port = ComPort();
    if (port) port->max_terminal_lines.store(TerminalLineLimit);
    TSerial::clear_log(port.get());
}

QXYSeries* TMainFrm::TuningSeries(int n) {
    QXYSeries* series[] = {Series1, Series2, Series3, Series4, Series5, Series6};
    return n >= 1 && n <= 6 ? series[n - 1] : nullptr;
}

void TMainFrm::TuningMenuClick(QObject*) {
    Log("Tuning Menu Click");
    if (EngineeringFrm) EngineeringFrm->show();
}

void TMainFrm::CollectMotorPosition1Click(QObject*) {
    if (motorposForm) motorposForm->show();
}

void TMainFrm::LineSensorTestMenuClick(QObject*) {
    Log("Line Sensor Test Click");
    if (!EnsuredPort()) return;
    if (LineTestForm) LineTestForm->show();
}

void TMainFrm::SpareOutMenuClick(QObject*) {
    if (SpareForm) SpareForm->show();
}

void TMainFrm::ApplicationEvents1Exception(void*, const std::exception& exception) {
    ReportException("ApplicationEventsException", "Global Exception", &exception, 0);
}

// ---- diagnostics and job commands

namespace {

const std::string Escape = "\x1b";

struct TDiagnostic {
    int number;
    void (TMainFrm::*handler)(QObject*);
    const char* logLine;
    const char* timeout;
};

const TDiagnostic Diagnostics[] = {
    {2, &TMainFrm::ConfidenceTest02MenuClick, "Confidence Test 02 Menu Click", "00:10:00"},
    {8, &TMainFrm::DefaultCalibration08MenuClick, "Default Calibration Menu Click", "00:10:00"},
    {21, &TMainFrm::LineSensor211Click, "Line Sensor 21 Menu Click", "00:10:30"},
    {24, &TMainFrm::ReedSwitch24MenuClick, "Reed Switch 24 Menu Click", "00:10:00"},
    {29, &TMainFrm::LEDandHEXDisplay29MenuClick, "Led and Hex Display 29 Menu Click", "00:10:00"},
    {31, &TMainFrm::ButtonDiagnostic31MenuClick, "Button Diagnostic 31 Menu Click", "00:10:00"},
    {34, &TMainFrm::FlagPosition34MenuClick, "Flag Position 34 Menu Click", "00:10:00"},
    {37, &TMainFrm::LiftLowerContinuous37MenuClick, "Lift Lower Continuous 37 Menu Click",
     "00:10:00"},
    {38, &TMainFrm::LiftLowerDemand38MenuClick, "Lift Lower Demand 38 Menu Click", "00:10:00"},
    {48, &TMainFrm::DefaultGains48MenuClick, "Default Gains 48 Menu Click", "00:10:00"},
    {58, &TMainFrm::FlagSetup58MenuClick, "Flag setup 58 Menu Click", "00:10:00"},
    {64, &TMainFrm::LabelMode1Click, "Set label mode 64 Menu Click", "00:10:00"},
};

const char* const DefaultCalibrationWarning =
    "Warning: running diagnostic 8 (default calibration) will default the\r\n"
    "calibration constants to the nominal tolerances of the mechananical parts\r\n"
    "in the cutter.  This will erase any calibrate (07) and will change the\r\n"
    "the size of cut objects.  After running this diagnostic you will need to\r\n"
    "recalibrate the cutter using calibrate (07) diagnostic.\r\n"
    "Are you sure you want to run diagnostic 8 (default calibration)?";

struct TOneShot {
    void (TMainFrm::*handler)(QObject*);
    const char* logLine;
    const char* request;
    const char* message; // put before the reply; null: no message
    bool terminal;       // the terminal view and mode are switched on first
};

const TOneShot OneShots[] = {
    {&TMainFrm::ResetServiceLoopSensorClick, "Reset Service Loop Sensor Click",
     ".winterresetsensor:", nullptr, true},
    {&TMainFrm::SupplyMotorOffClick, "Supply Motor Off Click", ".wintersupply;0:", nullptr, true},
    {&TMainFrm::SupplyMotorOnClick, "Supply Motor On Click", ".wintersupply;1:", nullptr, true},
    {&TMainFrm::TakeupMotorOffClick, "Takeup Motor Off Click", ".wintertakeup;0:", nullptr, true},
    {&TMainFrm::TakeupMotorOnClick, "Takeup Motor On Click", ".wintertakeup;1:", nullptr, true},
    {&TMainFrm::SetRev2high1Click, "set rev2 high", ".wrev2set;1:", "High rev2 = ", true},
    {&TMainFrm::SetRev2low1Click, "set rev2 low", ".wrev2set;0:", "Low rev2 = ", true},
    {&TMainFrm::GetBoardRev1Click, "Get Board Rev", ".vrev2get:", "Board Rev = ", true},
    {&TMainFrm::DynamicInterconnectPresent1Click, "Dynamic Interconnect Present Click",
     ".vdynampresent:", "", false},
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

// The main timer's period: a round of the sensor loop lasts at least this.
constexpr auto SensorRound = 100ms;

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

} // namespace

std::shared_ptr<TSerial> TMainFrm::EnsuredPort() {
    if (!ComPort()) OpenMenuClick(nullptr);
    return ComPort();
}

void TMainFrm::RunDiagnostic(int number) {
    const auto row = std::find_if(std::begin(Diagnostics), std::end(Diagnostics),
                                  [number](const TDiagnostic& d) { return d.number == number; });
    Log(row->logLine);
    TCutterTalk talk(CommandName(row->logLine), TCutterTalk::TReady::AsItIs);
    if (talk.refused()) return;
    if (number == 8 &&
        GetDialogs().Ask(DefaultCalibrationWarning, TDialogKind::Confirmation,
                         {TDialogButton::Yes, TDialogButton::No}) != TDialogButton::Yes)
        return;
    if (!talk.Ready(TCutterTalk::TReady::Opened)) return;
    TerminalMenuClick(nullptr);
    SetTerminalMode(true);
    const auto port = ComPort();
    if (!port) return;
    port->set_timeout(TimeTextToDays(row->timeout));
    port->send_text(Escape + ".cdiag_run;" + std::to_string(number) + ":");
}

void TMainFrm::ConfidenceTest02MenuClick(QObject*) {
    RunDiagnostic(2);
}
void TMainFrm::DefaultCalibration08MenuClick(QObject*) {
    RunDiagnostic(8);
}
void TMainFrm::LineSensor211Click(QObject*) {
    RunDiagnostic(21);
}
void TMainFrm::ReedSwitch24MenuClick(QObject*) {
    RunDiagnostic(24);
}
void TMainFrm::LEDandHEXDisplay29MenuClick(QObject*) {
    RunDiagnostic(29);
}
void TMainFrm::ButtonDiagnostic31MenuClick(QObject*) {
    RunDiagnostic(31);
}
void TMainFrm::FlagPosition34MenuClick(QObject*) {
    RunDiagnostic(34);
}
void TMainFrm::LiftLowerContinuous37MenuClick(QObject*) {
    RunDiagnostic(37);
}
void TMainFrm::LiftLowerDemand38MenuClick(QObject*) {
    RunDiagnostic(38);
}
void TMainFrm::DefaultGains48MenuClick(QObject*) {
    RunDiagnostic(48);
}
void TMainFrm::FlagSetup58MenuClick(QObject*) {
    RunDiagnostic(58);
}
void TMainFrm::LabelMode1Click(QObject*) {
    RunDiagnostic(64);
}

void TMainFrm::RunOneShot(int index) {
    const TOneShot& row = OneShots[index];
    Log(row.logLine);
    const TCutterTalk talk(CommandName(row.logLine), TCutterTalk::TReady::Opened);
    if (!talk) return;
    if (row.terminal) {
        TerminalMenuClick(nullptr);
        SetTerminalMode(true);
    }
    const auto port = ComPort();
    if (!port) return;
    std::string reply;
    port->send_and_read_retry(Escape + row.request, 100, reply);
    if (row.message && !Closing.load())
        GetDialogs().ShowMessage(row.message + reply, TDialogKind::Information);
}

void TMainFrm::ResetServiceLoopSensorClick(QObject*) {
    RunOneShot(0);
}
void TMainFrm::SupplyMotorOffClick(QObject*) {
    RunOneShot(1);
}
void TMainFrm::SupplyMotorOnClick(QObject*) {
    RunOneShot(2);
}
void TMainFrm::TakeupMotorOffClick(QObject*) {
    RunOneShot(3);
}
void TMainFrm::TakeupMotorOnClick(QObject*) {
    RunOneShot(4);
}
void TMainFrm::SetRev2high1Click(QObject*) {
    RunOneShot(5);
}
void TMainFrm::SetRev2low1Click(QObject*) {
    RunOneShot(6);
}
void TMainFrm::GetBoardRev1Click(QObject*) {
    RunOneShot(7);
}
void TMainFrm::DynamicInterconnectPresent1Click(QObject*) {
    RunOneShot(8);
}

void TMainFrm::PWMAmplifierStatus1Click(QObject*) {
    Log("PWM Amplifer Status Click");
    const TCutterTalk talk("PWM Amplifier Status", TCutterTalk::TReady::Opened);
    if (!talk) return;
    SetTerminalMode(false);
    const auto port = ComPort();
    if (!port) return;
    port->no_drain.store(true);
    struct TDrainBack {
        TSerial& port;
        ~TDrainBack() { port.no_drain.store(false); }
    } drainBack{*port};
    port->drain_input();
    std::string first, second;
    port->send_and_read_retry(Escape + ".vampstatus:", 80, first);
    if (ComPort() != port || Closing.load()) return;
    port->read_reply(80, second);
    if (ComPort() != port || Closing.load()) return;
    GetDialogs().ShowMessage(first + "\r" + second, TDialogKind::Information);
    port->drain_input();
}

void TMainFrm::FOOutputDebug1Click(QObject*) {
    const TCutterTalk talk("FO Output", TCutterTalk::TReady::Opened);
    if (!talk) return;
    ClearLogMenuClick(nullptr);
    TerminalMenuClick(nullptr);
    SetTerminalMode(true);
    const auto port = ComPort();
    if (!port) return;
    port->max_terminal_lines.store(700);
    port->send_text(Escape + ".vfooutput;1:");
}

namespace {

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

void TMainFrm::PauseMenuClick(QObject*) {
    Log("Open Pause Click");
    const auto port = ComPort();
    if (!port) return;
    JobCommand(*port, "Pause Job", Escape + ".wstate;pause:");
    PauseMenu->setEnabled(false);
    ContinueMenu->setEnabled(true);
}

void TMainFrm::ContinueMenuClick(QObject*) {
    Log("Continue Menu Click");
    const auto port = ComPort();
    if (!port) return;
    JobCommand(*port, "Continue Job", Escape + ".wstate;ready:");
    PauseMenu->setEnabled(true);
    ContinueMenu->setEnabled(false);
}

void TMainFrm::CancelMenuClick(QObject*) {
    Log("Cancel Menu Click");
    if (!ComPort()) return;
    if (GetDialogs().Ask("Are you sure you wish to cancel this job?", TDialogKind::Confirmation,
                         {TDialogButton::Yes, TDialogButton::No}) != TDialogButton::Yes)
        return;
    // Whatever happens below, the running send is to stop.
    struct TCancel {
        std::atomic<bool>& requested;
        ~TCancel() { requested.store(true); }
    } cancel{CancelRequested};
    if (PauseMenu->isEnabled()) {
        PauseMenuClick(nullptr);
        GetClock().SleepFor(1000ms);
    }
    const auto port = ComPort();
    if (!port) return;
    {
        const TConversation interject(port, "Cancel Job", TTalk::Interject);
        port->send_text(Escape + ".r:");
    }
    GetClock().SleepFor(1000ms);
    ContinueMenuClick(nullptr);
}

bool TMainFrm::SensorLoopGoesOn() const {
    return GrvSensorForm && GrvSensorForm->isVisible() && !Closing.load() && ComPort();
}

void TMainFrm::ReadLoopSensorsClick(QObject*) {
    Log("read loop Sensors Click");
    // One conversation for the whole loop: started inside another one's
    // wait it does nothing, and nothing else talks inside its waits.
    const TCutterTalk talk("Read All Sensors Continuously", TCutterTalk::TReady::AsItIs);
    if (talk.refused() || SensorLoopActive) return;
    TActive active(SensorLoopActive);
    if (!EnsuredPort()) return;
    TerminalMenuClick(nullptr);
    SetTerminalMode(true);
    if (!GrvSensorForm) return;
    GrvSensorForm->show();
    // Checked after every request: against a silent cutter one request can
    // take minutes. Each round takes at least the timer's period, so that
    // the loop neither pegs a core nor floods the log.
    while (SensorLoopGoesOn()) {
        const auto roundStart = GetClock().Steady();
        for (const TSensorRow& row : SensorRows) {
            if (!SensorLoopGoesOn()) return;
            std::string reply;
            ComPort()->send_and_read_retry(Escape + row.request, 100, reply);
            if (!GrvSensorForm) return;
            (GrvSensorForm->*row.label)->setText(Latin1(row.prefix + reply));
        }
        ProcessMessages();
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(roundStart + SensorRound -
                                                                       GetClock().Steady());
        if (rest > 0ms && SensorLoopGoesOn()) WaitProcessingEvents(rest);
    }
}

void TMainFrm::SetLeft(int left) {
    move(left, y());
}

namespace {
// The dialog would run the open command a second time.
void RunCalibration(bool digitize) {
    Log("Calibrate 07 Menu Click");
    EnsurePortOpen();
    if (!MainComPort() || !CalibrateFrm) return;
    CalibrateFrm->DigitizeMode = digitize;
    CalibrateFrm->Calibrate();
}
} // namespace

void TMainFrm::Calibrate07MenuClick(QObject*) {
    RunCalibration(false);
}

void TMainFrm::CalibrateToPrinter071Click(QObject*) {
    RunCalibration(true);
}

void TMainFrm::TegrionSetup1Click(QObject*) {
    Log("Tegrion Setup");
    if (!EnsuredPort()) return;
    ShowTegrionSetup();
}

QRect TMainFrm::ShowPicture() {
    if (!CalToPrintForm) return {};
    CalToPrintForm->move(0, 0);
    CalToPrintForm->show();
    return CalToPrintForm->frameGeometry();
}

void TMainFrm::HidePicture() {
    if (CalToPrintForm) CalToPrintForm->hide();
}

void TMainFrm::ReadCalibrationConstantsMenuClick(QObject*) {
    Log("Read Calibration Constants Menu Click");
    const TCutterTalk talk("Read Calibration Constants", TCutterTalk::TReady::AsItIs);
    if (talk.refused() || !MainMenuFrm) return;
    const int32_t x = MainMenuFrm->ReadMemoryLong(0x6000001C);
    const int32_t y = MainMenuFrm->ReadMemoryLong(0x60000004);
    if (Closing.load()) return;
    const auto text = [](int32_t value) { return std::to_string(value); };
    GetDialogs().ShowMessage("Calibration Constants x=" + text(x) + " y=" + text(y) + "\r\n" +
                                 "Encoder Counts/inch  x = " + text(x / 34) + " y=" + text(y / 22),
                             TDialogKind::Information);
}

void TMainFrm::CalibrationSquareOutput1Click(QObject*) {
    const TCutterTalk talk("Calibration Square Output", TCutterTalk::TReady::Opened);
    if (!talk) return;
    TerminalMenuClick(nullptr);
    SetTerminalMode(true);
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
    if (const auto port = ComPort()) port->send_text(text);
}

// ---- file sending and firmware upload

namespace {

struct TFirmwareFile {
    const char* name;
    uint8_t code;
    bool comOnly; // serial ports only
};

const TFirmwareFile FirmwareFiles[] = {
    {"dspic.hex", 0x0E, false},
    {"pic18app.hex", 0x0F, false},
    {"usbapp.hex", 0x14, true},
    {"pic32rel.hex", 0x12, false},
};

// The port settings of the transfer mode, in the order they are applied.
struct TTransferStep {
    const char* field;
    void (*apply)(TSerial&);
};

const TTransferStep TransferMode[] = {
    {"reply time-out", [](TSerial& p) { p.set_timeout(3 * OneSecond); }},
    {"ack_timeout", [](TSerial& p) { p.ack_timeout = 3 * OneSecond; }},
    {"auto_close", [](TSerial& p) { p.auto_close.store(false); }},
    {"FIFO", [](TSerial& p) { p.set_fifo(); }},
    {"input drained", [](TSerial& p) { p.drain_input(); }},
    {"input drained again", [](TSerial& p) { p.drain_input(); }},
    {"terminal_mode", [](TSerial& p) { p.terminal_mode.store(false); }},
    {"big_blocks", [](TSerial& p) { p.big_blocks = true; }},
    {"no_drain", [](TSerial& p) { p.no_drain.store(true); }},
    {"char_log", [](TSerial& p) { p.char_log.store(false); }},
    {"binary_mode", [](TSerial& p) { p.binary_mode.store(true); }},
    {"protocol_echo", [](TSerial& p) { p.protocol_echo.store(false); }},
};

// How long a reopen waits for the port after the cutter's power cycle.
constexpr auto ReopenBound = 30s;
// The loader's text before its ENQ is bounded in time and in bytes.
constexpr auto EnqTimeBound = 30s;
constexpr size_t EnqTextBound = 64 * 1024;

bool StartsWithCom(const std::string& port) {
    return port.size() >= 3 && std::toupper(static_cast<unsigned char>(port[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(port[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(port[2])) == 'M';
}

// The dialog preset: the stored path, with the pattern when it names no file.
std::string Preset(const std::string& stored, const char* pattern) {
    if (stored.empty() || stored.back() == '/') return stored + pattern;
    return stored;
}

// Far above any image the loader takes; the bound of its whole read.
constexpr size_t FirmwareLimit = 16 * 1024 * 1024;
// A plotter file goes out in pieces of this size, so a long one is never
// held whole; a file of up to one and a half pieces goes as one text.
constexpr size_t SendPiece = 1024 * 1024;

// The link's progress of one long piece shown as the progress of the file.
class TPieceProgress : public TLinkProgress {
public:
    TPieceProgress(TLinkProgress& window, uint64_t total) : window(window), total(total) {}
    void SetCaption(const std::string& caption) override { window.SetCaption(caption); }
    bool IsShown() const override { return window.IsShown(); }
    void Show() override { window.Show(); }
    void Hide() override { window.Hide(); }
    void SetProgress(double fraction) override {
        window.SetProgress(total ? (double(done) + fraction * double(piece)) / double(total) : 1);
    }
    void Next(size_t bytes) {
        done += piece;
        piece = bytes;
    }

private:
    TLinkProgress& window;
    const uint64_t total;
    uint64_t done = 0;
    size_t piece = 0;
};

// The whole file handed to the link in pieces, as the one text it is: every
// piece is long, so the link ends none of them with CR, as it would not end
// the whole. False when a piece could not be read or the device is gone.
bool SendInPieces(TSerial& port, TPickedFile& file, const std::function<bool()>& stopped) {
    if (auto fault = file.Rewind()) {
        GetDialogs().ShowMessage(fault->message, TDialogKind::Error);
        return false;
    }
    const uint64_t size = file.Size();
    std::unique_ptr<TLinkProgress> window;
    TMainLink* link = GetMainLink();
    if (size > SendPiece + SendPiece / 2 && link && link->SharedProgress() && !port.progress_form)
        window = link->MakeProgressBelowShared();
    std::optional<TPieceProgress> progress;
    if (window) {
        window->SetCaption("Send Message Progress");
        window->SetProgress(0);
        window->Show();
        progress.emplace(*window, size);
        port.progress_form = &*progress;
    }
    struct TForget {
        TSerial& port;
        bool own;
        ~TForget() {
            if (own) port.progress_form = nullptr;
        }
    } forget{port, window != nullptr};
    uint64_t sent = 0;
    do {
        const uint64_t left = size - sent;
        const size_t piece = left <= SendPiece + SendPiece / 2 ? size_t(left) : SendPiece;
        std::string bytes;
        if (auto fault = file.Read(piece, bytes)) {
            GetDialogs().ShowMessage(fault->message, TDialogKind::Error);
            return false;
        }
        if (progress) progress->Next(bytes.size());
        port.send_text(bytes);
        sent += bytes.size();
        if (stopped()) return false;
        // A cancel ends the copy as it ends one long text; the file may
        // also have shrunk since it was opened: what it held went out.
        if (port.abandoned() || bytes.size() < piece) break;
    } while (sent < size);
    return true;
}

// A whole number, as typed: an optional sign and digits, nothing else.
std::optional<int> WholeNumber(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (last - first > 1 && *first == '+' && first[1] >= '0' && first[1] <= '9') ++first;
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

} // namespace

void TMainFrm::SendFileMenuClick(QObject*) {
    Log("Send file Menu Click");
    // It only sends: a running motor-position capture lets it go.
    const TCutterTalk talk("Send File", TCutterTalk::TReady::Opened, TTalk::SendOnly);
    if (!talk) return;
    const std::shared_ptr<TSerial> port = talk.Port();
    Toption& option = GetOption();
    const auto chosen = GetDialogs().OpenFile("Open", Preset(option.HpglDirectory, "*.plt"),
                                              "HPGL files (*.plt);;All files (*)");
    if (!chosen) return;
    option.HpglDirectory = *chosen;
    if (!option.Save()) Log("the settings could not be saved");
    // The whole number counts: "COM123" is not COM12.
    const int com = ComNumberOfPort(option.Port);
    if (com >= 1 && com <= 30) port->alive.store(&ComPresent[com - 1]);
    if (port->alive_false()) return;
    Log("open file " + *chosen);
    const auto answer = GetDialogs().InputQuery("Enter number of copies", "Copy Count", "1");
    if (!answer) return;
    const std::optional<int> copies = WholeNumber(*answer);
    if (!copies) {
        GetDialogs().ShowMessage("Cannot convert " + *answer + " to a number", TDialogKind::Error);
        return;
    }
    TPickedFile file;
    if (const auto fault = file.Open(*chosen)) {
        GetDialogs().ShowMessage(fault->message, TDialogKind::Error);
        return;
    }
    const std::string length = std::to_string(file.Size());
    SetTerminalMode(false);
    TProgressHook* progress = GetProgressHook();
    if (progress) {
        progress->SetProgress(0);
        progress->Show();
    }
    PauseMenu->setEnabled(true);
    CancelMenu->setEnabled(true);
    ContinueMenu->setEnabled(false);
    struct TEnd {
        TMainFrm& frm;
        TSerial& port;
        TDaySpan timeout;
        TProgressHook* progress;
        ~TEnd() {
            port.set_timeout(timeout);
            for (QAction* job : {frm.PauseMenu, frm.ContinueMenu, frm.CancelMenu})
                job->setEnabled(false);
            if (progress) {
                progress->Hide();
                progress->SetCaption("Transmit Progress");
            }
        }
    } end{*this, *port, port->reply_timeout.load(), progress};
    const auto stopped = [&] { return port->alive_false() || ComPort() != port; };
    for (int copy = 1; copy <= *copies; ++copy) {
        port->set_timeout(TimeTextToDays("00:00:45"));
        const auto start = GetClock().Steady();
        const uint64_t before = port->bytes_written.load();
        StatusBar->showMessage(Latin1("Sending " + length + " bytes."));
        ProcessMessages();
        if (stopped()) return;
        if (!SendInPieces(*port, file, stopped)) return;
        ProcessMessages();
        if (stopped()) return;
        port->set_timeout(TimeTextToDays("00:00:05"));
        ProcessMessages();
        if (stopped()) return;
        port->wait_sent();
        StatusBar->showMessage(Latin1(length + " bytes sent"));
        ProcessMessages();
        if (CancelRequested.load() || Closing.load()) return;
        // A port whose writes fail takes nothing, yet every wait ends.
        const uint64_t sent = std::min<uint64_t>(port->bytes_written.load() - before, file.Size());
        if (sent < file.Size() || port->has_output()) {
            const std::string failed = "Copy " + std::to_string(copy) + " failed.  " +
                                       std::to_string(sent) + " of " + length + " bytes sent";
            StatusBar->showMessage(Latin1(failed));
            GetDialogs().ShowMessage(failed, TDialogKind::Error);
            return;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Steady() - start);
        const double rate = elapsed.count() > 0 ? double(file.Size()) / elapsed.count() : 0;
        const std::string done = "Copy " + std::to_string(copy) + " complete.  Bytes per Second " +
                                 FloatToTextF(1, rate * 1000);
        if (progress) {
            progress->SetProgress(double(copy) / *copies);
            progress->SetCaption(done);
        }
        StatusBar->showMessage(Latin1(done));
    }
}

std::shared_ptr<TSerial> TMainFrm::OpenWithin(std::chrono::seconds bound) {
    OpenDeadline = GetClock().Steady() + bound;
    struct TUnbound {
        std::chrono::steady_clock::time_point& deadline;
        ~TUnbound() { deadline = std::chrono::steady_clock::time_point::max(); }
    } unbound{OpenDeadline};
    OpenMenuClick(nullptr);
    const auto port = ComPort();
    if (port && port->is_open.load()) return port;
    return nullptr;
}

std::shared_ptr<TSerial> TMainFrm::ReopenForUpload(std::optional<TCutterTalk>& talk) {
    // The closed port object is let go with its conversation.
    talk.reset();
    CloseMenuClick(nullptr);
    const auto port = OpenWithin(ReopenBound);
    if (!port) return nullptr;
    // The new port object is the upload's before its first byte.
    if (!talk.emplace("Upload Firmware", TCutterTalk::TReady::AsItIs)) return nullptr;
    for (const TTransferStep& step : TransferMode)
        step.apply(*port);
    return port;
}

bool TMainFrm::WaitForEnq(const std::shared_ptr<TSerial>& port) {
    // A loader that keeps talking would otherwise hold the wait forever.
    const auto start = GetClock().Steady();
    size_t text = 0;
    for (;;) {
        std::string reply;
        port->read_reply(1, reply);
        GetLog()->Write(MakePrintable(reply), true, true);
        if (reply.empty()) return false;
        if (static_cast<unsigned char>(reply[0]) == BlockBytes::ENQ) return true;
        port->terminal_char(static_cast<unsigned char>(reply[0]));
        if (++text >= EnqTextBound || GetClock().Steady() - start >= EnqTimeBound) return false;
        if (ComPort() != port || Closing.load()) return false;
    }
}

void TMainFrm::UploadFirmwareMenuClick(QObject*) {
    Log("Upload Firmware Menu Click");
    // Each port object the upload opens carries its conversation.
    std::optional<TCutterTalk> talk;
    talk.emplace("Upload Firmware", TCutterTalk::TReady::AsItIs);
    if (talk->refused()) return;
    Toption& option = GetOption();
    std::string file = Preset(option.FirmwareDirectory, "*.hex");
    GetDialogs().ShowMessage("select the pic32rel.hex file and click open",
                             TDialogKind::Information);
    if (option.Advanced) {
        const auto chosen =
            GetDialogs().OpenFile("Open", file, "Firmware files (*.hex);;All files (*)");
        if (!chosen) return;
        file = *chosen;
    }
    option.FirmwareDirectory = file;
    if (!option.Save()) Log("the settings could not be saved");
    // Every image is read and checked before the cutter hears anything.
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    const bool serial = StartsWithCom(option.Port);
    std::vector<std::pair<const TFirmwareFile*, std::string>> images;
    for (const TFirmwareFile& image : FirmwareFiles) {
        if (image.comOnly && !serial) continue;
        const std::string path = (folder / image.name).string();
        std::string data;
        if (const auto fault = ReadPickedFile(path, FirmwareLimit, data)) {
            if (fault->kind == TReadFault::Missing) continue; // skipped without a word
            GetDialogs().ShowMessage(fault->message, TDialogKind::Error);
            return;
        }
        if (data.empty()) {
            GetDialogs().ShowMessage(path + " is empty", TDialogKind::Error);
            return;
        }
        images.emplace_back(&image, std::move(data));
    }

    // Every way out from here, exceptions included, puts the port of the
    // moment (when there is one) back into its ordinary modes.
    struct TRestore {
        TMainFrm& frm;
        bool done = false;
        void Restore() {
            if (std::exchange(done, true)) return;
            frm.TerminalMenuClick(nullptr);
            const auto port = frm.ComPort();
            if (!port) return;
            port->terminal_mode.store(true);
            port->set_timeout(TimeTextToDays("00:00:05"));
            port->char_log.store(frm.EnableCharacterLogMenu->isChecked());
            port->protocol_echo.store(frm.EnableDebugLogMenu->isChecked());
            port->auto_close.store(true);
            port->binary_mode.store(false);
            port->no_drain.store(false);
        }
        ~TRestore() { Restore(); }
    } restore{*this};
    const auto lost = [&] {
        restore.Restore();
        if (!Closing.load()) GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Warning);
    };

    auto port = ReopenForUpload(talk);
    if (!port) {
        if (ComPort()) lost();
        return;
    }
    port->send_text(Escape + ".cload38400;1:");
    for (const auto& [entry, data] : images) {
        const TFirmwareFile& image = *entry;
        for (int attempt = 1; attempt <= 10; ++attempt) {
            if (Closing.load()) return;
            if (ComPort() != port) return;
            Log("wait for enq");
            TransferResult result = TransferNoEnq;
            if (WaitForEnq(port)) {
                port->set_timeout(3 * OneSecond);
                Log(std::string("start upload of file ") + image.name);
                port->send_text(std::string{char(image.code), char(BlockBytes::ETB)});
                port->set_timeout(3 * OneSecond);
                StatusBar->showMessage(Latin1(std::string("uploading ") + image.name));
                result =
                    port->send_blocks(data, std::string("Transmit ") + image.name + " to cutter");
                // The closing EOT EOT (or CAN) must reach the loader before
                // the port is closed for the next step.
                port->wait_sent();
                Log(std::string("upload of file ") + image.name + " result " +
                    TransferResultNames[result]);
            }
            if (Closing.load()) return;
            if (result == TransferSuccess) {
                StatusBar->showMessage(Latin1(std::string(image.name) + " upload successful"));
                break;
            }
            const int resends = port->nak_count;
            talk.reset();
            CloseMenuClick(nullptr);
            const TDialogButton answer = GetDialogs().Ask(
                "Firmware load try " + std::to_string(attempt) + " failed. Reason " +
                    TransferResultNames[result] + "\r\n" + "1) Power off cutter." + "\r\n" +
                    "2) Wait 3 seconds." + "\r\n" +
                    "3) Hold Load button on front panel for 5 seconds while turning on power." +
                    "\r\n" +
                    "Click on Retry to try load firmware again and cancel to abort firmware "
                    "upload." +
                    "\r\n\r\n" + "resend count " + std::to_string(resends),
                TDialogKind::Confirmation, {TDialogButton::Retry, TDialogButton::Cancel});
            if (Closing.load()) return;
            port = ReopenForUpload(talk);
            if (!port) {
                if (ComPort()) lost();
                return;
            }
            port->flush_receiver();
            if (answer != TDialogButton::Retry) return;
            StatusBar->showMessage(Latin1("failed on try " + std::to_string(attempt)));
        }
    }
    if (Closing.load() || !ComPort()) return;
    talk.reset();
    CloseMenuClick(nullptr);
    port = OpenWithin(ReopenBound);
    if (!port || !talk.emplace("Upload Firmware", TCutterTalk::TReady::AsItIs)) {
        if (ComPort()) lost();
        return;
    }
    for (int i = 0; i < 2; ++i) {
        if (ComPort() != port || Closing.load()) return;
        port->send_text("\x1f\x1f");
        port->set_timeout(OneSecond);
        std::string reply;
        port->read_reply(100, reply);
    }
}

// ---- the motor-position plot and the exports

namespace {

const char* const PlotTitle = "Requested motor position vs actual motor position";
const char* const ExportFilter = "Excel files (*.xls);;All files (*)";
constexpr int FirstPlotRequest = 32760;
constexpr int LastPlotRequest = 32767;
constexpr size_t PlotReplyBytes = 51200;
constexpr size_t PlotLoggedBytes = 1999;

std::chrono::milliseconds DaysToMs(TDaySpan span) {
    return std::chrono::milliseconds(std::llround(span * 86400000.0));
}

// After a failure the old file is still there; the failure is reported.
void WriteExport(const char* routine, const std::string& path, const std::string& text) {
    std::string error;
    if (!WriteFileAtomically(path, text, &error)) ReportException(routine, error, nullptr, 0);
}

} // namespace

int TMainFrm::PlotRequest(TSerial& port, int request, bool logged) {
    // Within the plot's conversation; a refusal is no empty reply.
    const TConversation talk(&port, "Motor Position Plot");
    // The reader would hand the reply to the terminal.
    if (!talk || !port.set_terminal_mode(false)) return -1;
    if (!port.no_drain.load()) port.drain_input();
    port.send_text("ec" + std::to_string(request) + ";");
    if (port.abandoned()) return -1;
    port.wait_sent();
    TPlotRecordParser parser;
    QList<QPointF> reference, motor;
    const auto quiet = DaysToMs(port.reply_timeout.load());
    // A reply ends after its records: waiting for the silence after them
    // would cost the time-out for every request.
    for (size_t index = 1;
         index <= PlotReplyBytes && parser.Complete() < TPlotRecordParser::ReplyRecords; ++index) {
        const int byte = port.wait_input_byte(quiet);
        if (byte == -2 || byte == TSerial::InputRefused) return -1;
        if (byte < 0) break;
        const int state = parser.State();
        const bool complete = parser.Feed(static_cast<unsigned char>(byte));
        if (logged && index <= PlotLoggedBytes)
            Log(PlotByteLogLine(index, state, static_cast<unsigned char>(byte)));
        if (!complete) continue;
        const TPlotRecord& record = parser.Last();
        if (logged) Log(PlotRecordLogLine(index, record));
        if (record.A == 0 || record.B == 0) continue;
        ReferencePoints.push_back(std::make_unique<TExtendedPointClass>());
        ReferencePoints.back()->Point = ExtendedPoint(record.A, record.B);
        MotorPoints.push_back(std::make_unique<TExtendedPointClass>());
        MotorPoints.back()->Point = ExtendedPoint(record.C, record.D);
        reference.append(QPointF(record.A, record.B));
        motor.append(QPointF(record.C, record.D));
    }
    // Point by point a series redraws for every point added.
    Series5->replace(Series5->points() + reference);
    Series6->replace(Series6->points() + motor);
    SetAxisRanges(chart->chart(), Series5->points() + Series6->points());
    return parser.Complete();
}

void TMainFrm::MotorPositionPlotMenuClick(QObject*) {
    Log("Motion Position Plot Menu Click");
    TCutterTalk talk("Motor Position Plot", TCutterTalk::TReady::AsItIs);
    if (talk.refused()) return;
    SetTerminalMode(false);
    for (QXYSeries* line : {Series1, Series2, Series3, Series4})
        line->setVisible(false);
    for (QXYSeries* points : {Series5, Series6}) {
        points->setVisible(true);
        points->clear();
    }
    FreeObjectsAndClear(ReferencePoints);
    FreeObjectsAndClear(MotorPoints);
    SetAxisRanges(chart->chart(), {});
    TerminalMenuClick(nullptr);
    chart->chart()->setTitle(PlotTitle);
    const auto port = talk.Ready(TCutterTalk::TReady::Opened);
    if (!port) return;
    struct TRestore {
        TMainFrm& frm;
        TSerial& port;
        TDaySpan timeout;
        ~TRestore() {
            port.set_binary_mode(false);
            port.set_timeout(timeout);
            frm.ChartMenuClick(nullptr);
        }
    } restore{*this, *port, port->reply_timeout.load()};
    port->set_binary_mode(true);
    port->set_timeout(TimeTextToDays("00:00:05"));
    for (int request = FirstPlotRequest; request <= LastPlotRequest; ++request) {
        if (ComPort() != port || Closing.load()) return;
        const int found = PlotRequest(*port, request, request == FirstPlotRequest);
        if (found < 0) return;
        AddText("found " + std::to_string(found) + " out of 1024 points", true);
    }
}

void TMainFrm::WritePlotDatatoExcelMenuClick(QObject*) {
    Log("Write Plot Data to XLS Menu Click");
    const auto chosen =
        GetDialogs().SaveFile("Save As", GetOption().Directory + "plotdata.xls", ExportFilter);
    if (!chosen) return;
    std::array<TPlotSeries, 4> lines;
    QXYSeries* const series[] = {Series1, Series2, Series3, Series4};
    for (size_t i = 0; i < lines.size(); ++i) {
        const QList<QPointF> points = series[i]->points();
        lines[i].reserve(size_t(points.size()));
        for (const QPointF& p : points)
            lines[i].push_back(ExtendedPoint(p.x(), p.y()));
    }
    WriteExport("TMainFrm.WritePlotDatatoExcelMenuClick", *chosen,
                PlotDataText(lines, ReferencePoints, MotorPoints));
}

void TMainFrm::DoStashMenuClick(QObject*) {
    DoStashMenu->setChecked(!DoStashMenu->isChecked());
    LinkTraceOn.store(DoStashMenu->isChecked());
}

uint64_t TMainFrm::CpuTicksPerSecond() {
    return TicksPerSecond(ReadCpuTicks, [this] { ProcessPendingEvents(); });
}

void TMainFrm::DumpStashMenuClick(QObject*) {
    Log("Dump Stash Menu Click");
    if (!LinkTraceListExists() || DumpActive) return;
    TActive active(DumpActive);
    if (DoStashMenu->isChecked()) DoStashMenuClick(nullptr);
    const auto chosen =
        GetDialogs().SaveFile("Save As", GetOption().Directory + "stashdata.xls", ExportFilter);
    if (chosen) {
        const uint64_t perSecond = CpuTicksPerSecond();
        const std::string text = StashDataText(LinkTraceRecords(), perSecond);
        // The next trace starts empty, whatever becomes of the file.
        FreeLinkTrace();
        WriteExport("TMainFrm.DumpStashMenuClick", *chosen, text);
    }
    Timer->start();
}

// ---- the link's view

void TMainFrm::ProcessPendingEvents() {
    const auto port = ComPort();
    if (!port || !port->in_conversation()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // A wait of a conversation: only what ends or cancels it gets input.
    if (!BusyCursor && GetClock().Steady() - port->conversation_since() > BusyCursorDelay) {
        BusyCursor = true;
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    THeldInput held;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TMainFrm::EndBusyCursor() {
    if (!std::exchange(BusyCursor, false)) return;
    QApplication::restoreOverrideCursor();
}

void TMainFrm::ShowBusy(const std::string& running) {
    StatusBar->showMessage(Latin1("Busy: " + running));
}

void TMainFrm::PostNotice(TLinkNotice notice) {
    QCoreApplication::postEvent(this, new TNoticeEvent(notice));
}

TLinkProgress* TMainFrm::SharedProgress() {
    TProgressHook* hook = GetProgressHook();
    if (!hook) return nullptr;
    if (!sharedProgress) sharedProgress = std::make_unique<TProgressLink>(hook);
    return sharedProgress.get();
}

std::unique_ptr<TLinkProgress> TMainFrm::MakeProgressBelowShared() {
    auto form = std::make_unique<TProgressFrm>();
    if (TProgressFrm* shared = GetProgressFrm())
        form->move(shared->x(), shared->y() + shared->frameGeometry().height());
    return std::make_unique<TOwnedProgress>(std::move(form));
}
