#include "panel/MainForm.h"

#include "link/LinkWait.h"
#include "link/PortOut.h"
#include "link/XOLMLan.h"
#include "link/ui/usbdevform.h"
#include "link/usbdevs.h"
#include "panel/diagnostics/AboutDlg.h"
#include "panel/diagnostics/Engineering.h"
#include "panel/diagnostics/splash.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/Options.h"
#include "panel/settings/RadioGroup.h"
#include "panel/settings/Setup.h"
#include "panel/settings/joystick.h"
#include "platform/Clock.h"
#include "shared/Dialogs.h"
#include "shared/ExceptionReporting.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/ui/ExceptionReporting.h"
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
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <ctime>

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
    for (int i = 0; i < 6; ++i) {
        auto* line = new QLineSeries;
        line->setName(QString("Series%1").arg(i + 1));
        tuning->addSeries(line);
        line->attachAxis(xAxis);
        line->attachAxis(yAxis);
        *series[i] = line;
    }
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
    SendFileMenu = Item(ActionMenu, "Send HPGL &File", nullptr);
    UploadFirmwareMenu = Item(ActionMenu, "&Upload Firmware", nullptr);
    ActionMenu->addSeparator();
    CancelMenu = Item(ActionMenu, "Cancel Job", nullptr);
    PauseMenu = Item(ActionMenu, "Pause Job", nullptr);
    ContinueMenu = Item(ActionMenu, "Continue Job", nullptr);
    for (QAction* job : {CancelMenu, PauseMenu, ContinueMenu})
        job->setEnabled(false);
    ActionMenu->addSeparator();
    SaveEEROM1 = Item(ActionMenu, "Save NVROM", nullptr);
    SaveSettingsfromCuttertoFile1 = Item(ActionMenu, "Save Settings from Cutter to File", nullptr);
    SaveCalibration1 = Item(ActionMenu, "Save Calibration", nullptr);
    ActionMenu->addSeparator();
    RestoreEEROM1 = Item(ActionMenu, "Restore NVROM", nullptr);
    LoadSettingsfromFiletoCutter1 = Item(ActionMenu, "Load Settings from File to Cutter", nullptr);
    RestoreCalibration1 = Item(ActionMenu, "Restore Calibration", nullptr);

    SetupMenu = bar->addMenu("&Setup");
    MainMenuMenu = Item(SetupMenu, "&Main Menu", &TMainFrm::MainMenuMenuClick);
    LineSensorMenu1 = Item(SetupMenu, "Line Sensor Menu", nullptr);
    SettingsMenu = Item(SetupMenu, "Settings", nullptr);
    OptionsMenu = Item(SetupMenu, "Options", nullptr);
    DynamicPowerAdjustMenu = Item(SetupMenu, "Dynamic Force Adjust", nullptr);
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
    Calibrate07Menu = Item(DiagnosticsMenu, "&Calibrate 07", nullptr);
    CalibrateToPrinter071 = Item(DiagnosticsMenu, "Calibrate To Printer 07", nullptr);
    TegrionSetup1 = Item(DiagnosticsMenu, "Tegrion Setup", nullptr);
    CustomerDiagnosticsMenu = DiagnosticsMenu->addMenu("Customer Diagnostics/Diag #");
    ConfidenceTest02Menu = Item(CustomerDiagnosticsMenu, "Confidence Test 02", nullptr);
    LineSensor211 = Item(CustomerDiagnosticsMenu, "Line Sensor 21", nullptr);
    ReedSwitch24Menu = Item(CustomerDiagnosticsMenu, "Reed Switch 24", nullptr);
    LEDandHEXDisplay29Menu = Item(CustomerDiagnosticsMenu, "LED and HEX Display 29", nullptr);
    ButtonDiagnostic31Menu = Item(CustomerDiagnosticsMenu, "Button Diagnostic 31", nullptr);
    FlagPosition34Menu = Item(CustomerDiagnosticsMenu, "Flag Position 34", nullptr);
    FlagSetup58Menu = Item(CustomerDiagnosticsMenu, "Flag Setup 58", nullptr);
    LabelMode1 = Item(CustomerDiagnosticsMenu, "Label Mode 64", nullptr);
    PWMAmplifierStatus1 = Item(CustomerDiagnosticsMenu, "PWM AmplifierStatus", nullptr);
    SetupDiagnosticsMenu = DiagnosticsMenu->addMenu("Setup Diagnostics");
    DefaultCalibration08Menu = Item(SetupDiagnosticsMenu, "&Default Calibration 08", nullptr);
    FOOutputDebug1 = Item(SetupDiagnosticsMenu, "FO Output", nullptr);
    CalibrationSquareOutput1 = Item(SetupDiagnosticsMenu, "Calibration Square Output", nullptr);
    ManufacturingDiagnosticsMenu = DiagnosticsMenu->addMenu("Manufacturing Diagnostics");
    LiftLowerContinuous37Menu =
        Item(ManufacturingDiagnosticsMenu, "Lift/Lower Continuous 37", nullptr);
    LiftLowerDemand38Menu = Item(ManufacturingDiagnosticsMenu, "Lift/Lower Demand 38", nullptr);
    DefaultGains48Menu = Item(ManufacturingDiagnosticsMenu, "Default &Gains 48", nullptr);
    ReadCalibrationConstantsMenu =
        Item(ManufacturingDiagnosticsMenu, "Read Calibration Constants", nullptr);
    CollectMotorPosition1 = Item(DiagnosticsMenu, "Collect Motor Position", nullptr);
    LineSensorTestMenu = Item(DiagnosticsMenu, "Line Sensor Test", nullptr);
    SpareOutMenu = Item(DiagnosticsMenu, "SpareOut", nullptr);
    TuningMenu = Item(DiagnosticsMenu, "&Tuning (engineering)", &TMainFrm::TuningMenuClick);
    DiagnosticsMenu->addSeparator();
    MotorPositionPlotMenu = Item(DiagnosticsMenu, "Motor Po&sition Plot", nullptr);
    WritePlotDatatoExcelMenu = Item(DiagnosticsMenu, "Write Plot Data to &Excel File", nullptr);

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
    DoStashMenu = Item(HelpMenu, "Do Stash", nullptr, true);
    DumpStashMenu = Item(HelpMenu, "Dump Stash", nullptr);
    DoStashMenu->setVisible(false);
    DumpStashMenu->setVisible(false);

    JoyStickMenu = bar->addAction("&Joy Stick");
    LabelInterconnectMenu = bar->addMenu("Label Interconnect");
    ReadLoopSensors = Item(LabelInterconnectMenu, "Read All Sensors Continuously", nullptr);
    ResetServiceLoopSensor = Item(LabelInterconnectMenu, "Reset Service Loop Sensor", nullptr);
    SupplyMotorOff = Item(LabelInterconnectMenu, "Supply Motor Off", nullptr);
    SupplyMotorOn = Item(LabelInterconnectMenu, "Supply Motor On", nullptr);
    TakeupMotorOff = Item(LabelInterconnectMenu, "Takeup Motor Off", nullptr);
    TakeupMotorOn = Item(LabelInterconnectMenu, "Takeup Motor On", nullptr);
    SetRev2high1 = Item(LabelInterconnectMenu, "Set Rev2 high", nullptr);
    SetRev2low1 = Item(LabelInterconnectMenu, "Set Rev2 low", nullptr);
    GetBoardRev1 = Item(LabelInterconnectMenu, "Get Board Rev", nullptr);
    DynamicInterconnectPresent1 =
        Item(LabelInterconnectMenu, "Dynamic Interconnect Present", nullptr);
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
    Toption& option = GetOption();
    LocalEchoMenu->setChecked(option.LocalEcho);
    SetLogLocation(option.Directory, "serial");
    SetBaudCaptionHook(
        [this](const std::string& caption) { N9600baudMenu->setText(Latin1(caption)); });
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
    if (HasApplicationExceptionEvent()) SetApplicationExceptionEvent(nullptr);
    if (GetMainLink() == this) SetMainLink(nullptr);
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

std::optional<std::string> PortOfChoice(const std::string& text, const TPortChoice& chosen,
                                        const std::string& lanPrefix) {
    const std::string head = text.substr(0, 3);
    if (head == "lan") return text;
    if (head == "usb") {
        if (auto* device = std::get_if<TUsbDev*>(&chosen); device && *device)
            return DevicePortName(**device);
        return std::nullopt;
    }
    if (auto* equipment = std::get_if<TXOLMEquipment*>(&chosen); equipment && *equipment)
        return lanPrefix + (*equipment)->Address;
    // A typed text that names no entry: there is no port to take from it.
    return std::nullopt;
}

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

void TMainFrm::MainMenuMenuClick(QObject*) {
    Log("Main Menu Click");
    ShowMainMenu();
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
}

void TMainFrm::MemoKeyPress(uint8_t key) {
    if (!ComPort()) OpenMenuClick(nullptr);
    SetTerminalMode(true);
    if (const auto port = ComPort()) port->send_char(key);
    TerminalMenuClick(nullptr);
}

void TMainFrm::SetTerminalMode(bool on) {
    TerminalMode = on;
    TerminalModeMenu->setChecked(on);
    if (const auto port = ComPort()) port->terminal_mode.store(on);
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

void TMainFrm::TuningMenuClick(QObject*) {
    Log("Tuning Menu Click");
    if (EngineeringFrm) EngineeringFrm->show();
}

void TMainFrm::ApplicationEvents1Exception(void*, const std::exception& exception) {
    ReportException("ApplicationEventsException", "Global Exception", &exception, 0);
}

// ---- the link's view

void TMainFrm::ProcessPendingEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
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
