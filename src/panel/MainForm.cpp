/*
 * The panel's main window: it builds a terminal memo and a tuning chart, hooks itself into the
 * link's global hooks when created, and removes those hooks when destroyed. AddText fills
 * TerminalLines under TerminalLock, and a 100 ms timer polls the port, updates the title and
 * redraws those lines in the memo. Other threads reach the window only through posted events:
 * TNoticeEvent carries a link notice and TCallEvent carries a call, and both are handled on this
 * thread by event(). The first activation chooses the port and applies the advanced mode. Closing
 * waits for a running conversation to end, then saves the options and drops the port.
 */
#include "panel/MainForm.h"

#include "link/PortOut.h"
#include "link/usbdevs.h"
#include "panel/MainFormUnits.h"
#include "panel/diagnostics/AboutDlg.h"
#include "panel/diagnostics/CalToPrint.h"
#include "panel/diagnostics/ChartAxes.h"
#include "panel/diagnostics/Engineering.h"
#include "panel/diagnostics/LineTest.h"
#include "panel/diagnostics/motorpos.h"
#include "panel/diagnostics/spare.h"
#include "panel/diagnostics/splash.h"
#include "panel/saveset.h"
#include "panel/settings/Dynamic.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/Options.h"
#include "panel/settings/Setup.h"
#include "panel/settings/joystick.h"
#include "platform/Clock.h"
#include "shared/Dialogs.h"
#include "shared/EventNesting.h"
#include "shared/ExceptionReporting.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/ui/BusyNotice.h"
#include "shared/ui/ConversationInput.h"
#include "shared/ui/ExceptionReporting.h"
#include "shared/ui/HintPause.h"
#include "shared/ui/RadioGroup.h"
#include "shared/ui/ScreenPositionForm.h"
#include "shared/ui/progress.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QScatterSeries>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <functional>

const char* const MainCaption = "Sorvan Remote Panel";
const char* const StartBanner =
    "Sorvan Remote Panel Version TR-61-27-904 Build 12-s 10-5-11 Started";

bool OpenBusy = false;
// The constructor sets this before it builds anything; the destructor clears it only if it still
// points at that window.
TMainFrm* MainFrm = nullptr;

namespace {
using namespace std::chrono_literals;

// A whole line longer than this is cut for display. A fragment starts a new display line once the
// last line is longer than this.
constexpr size_t DisplayWidth = 100;
// Counted in ticks of the 100 ms timer, so a cancel request stays set for about 2 s.
constexpr int CancelTickCount = 20;
const char* const WaitingCaption = "Sorvan Remote Panel. Waiting for port ";

// A text that starts with '<' or '>' is appended to the current display line instead of starting
// its own line. An empty text is never a fragment.
bool IsFragment(const std::string& text) {
    return !text.empty() && (text[0] == '<' || text[0] == '>');
}

// Posted to the main window from any thread.
const QEvent::Type NoticeEventType = QEvent::Type(QEvent::User + 20);
// Both types lie above QEvent::User and differ from each other, so event() can tell a notice from
// a posted call.
const QEvent::Type CallEventType = QEvent::Type(QEvent::User + 21);

class TNoticeEvent : public QEvent {
public:
    explicit TNoticeEvent(TLinkNotice n) : QEvent(NoticeEventType), notice(n) {}
    TLinkNotice notice;
};

// Carries a call handed over by the UI post hook; event() runs it on the window's thread.
class TCallEvent : public QEvent {
public:
    explicit TCallEvent(std::function<void()> c) : QEvent(CallEventType), call(std::move(c)) {}
    std::function<void()> call;
};

// The progress window as the link sees it.
class TProgressLink : public TLinkProgress {
public:
    // Forwards every call to a hook that it does not own.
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
    // The base is built from f.get() before f is moved into form, so the hook stays valid for as
    // long as the object lives.
    explicit TOwnedProgress(std::unique_ptr<TProgressFrm> f)
        : TProgressLink(f.get()), form(std::move(f)) {}

private:
    std::unique_ptr<TProgressFrm> form;
};

// The default for MakePortObject: it passes every setting unchanged to MakePort for a TPortOut.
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

// Reached only for table entries whose classes are widgets.
void SetWidgetVisible(QObject* object, bool visible) {
    static_cast<QWidget*>(object)->setVisible(visible);
}

// ApplyAdvancedMode uses the first entry whose class the object inherits. QAction needs its own
// setter because it is not a widget; the other classes all go through SetWidgetVisible.
const TAdvancedClass advancedClasses[] = {
    {"QAction", [](QObject* o, bool v) { static_cast<QAction*>(o)->setVisible(v); }},
    {"QGroupBox", SetWidgetVisible}, // the radio groups
    {"QLabel", SetWidgetVisible},
    {"QLineEdit", SetWidgetVisible},
    {"QCheckBox", SetWidgetVisible},
    {"QPushButton", SetWidgetVisible},
};

} // namespace

// ---- construction (the menus: MainFormMenus.cpp)

TMainFrm::TMainFrm(QWidget* parent)
    : QMainWindow(parent), MakePortObject(MakePortOut), ShowPortSelection(ExecPortSelection) {
    setObjectName("MainFrm");
    // The global is set before the components, the menus and FormCreate run. FormCreate must come
    // last, because it uses the menus and the timer those steps make.
    MainFrm = this;
    MakeComponents();
    MakeMenus();
    FormCreate();
}

// With the Modal kind, RunNested runs the loop directly, so the dialog gets its own input and
// nothing is held.
int TMainFrm::ExecPortSelection(Tusbdevform& form) {
    return RunNestedLoop(TNestedLoop::Modal, [&form] { return form.exec(); });
}

TMainFrm::~TMainFrm() {
    // The override cursor is restored before the hooks are removed.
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
    // Keys typed into the memo go to MemoKeyPress, which sends them to the port or keeps them.
    Memo->OnKeyPress = [this](uint8_t key) { MemoKeyPress(key); };

    ScrollBox = new QScrollArea(client);
    ScrollBox->setObjectName("ScrollBox");
    ScrollBox->setWidgetResizable(true);
    auto* chartArea = new QWidget;
    auto* chartLayout = new QVBoxLayout(chartArea);
    auto* tuning = new QChart;
    // Pointers to the Series fields, so that the loop below can fill each field by the index of
    // its row.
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
    // Row i fills series[i]. A row with a nonzero marker size becomes a point series and any other
    // row a line series, so Series5 and Series6 are the point series.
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
    // The view gets the six series in order, Series1 to Series6.
    TuningView = std::make_unique<TTuningChart>(
        chart, std::array{Series1, Series2, Series3, Series4, Series5, Series6}, PlotModel);
    chart->setObjectName("chart");
    ChartFooter = new QLabel("Tuning Graph", chartArea);
    ChartFooter->setAlignment(Qt::AlignHCenter);
    chartLayout->addWidget(chart, 1);
    chartLayout->addWidget(ChartFooter);
    ScrollBox->setWidget(chartArea);
    // The chart area starts hidden; TerminalMenuClick and ChartMenuClick switch between it and the
    // memo.
    ScrollBox->hide();
    layout->addWidget(Memo);
    layout->addWidget(ScrollBox);
    setCentralWidget(client);

    StatusBar = new QStatusBar(this);
    setStatusBar(StatusBar);
    // TimerTimer stops this timer on entry and restarts it on every way out, so ticks never
    // overlap.
    Timer = new QTimer(this);
    Timer->setInterval(100);
    connect(Timer, &QTimer::timeout, this, &TMainFrm::TimerTimer);
}

// ---- life of the window

void TMainFrm::FormCreate() {
    // State left behind is cleared first; the window starts with no port.
    AdvancedControls.clear();
    MotorPlotCommands.FreePoints();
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
    // The presence hook may run on any thread, so it only posts a notice, and WMComPresence then
    // runs on this thread.
    SetComPresenceHook([this] { PostNotice(TLinkNotice::ComPresence); });
    // Each call handed over is wrapped in a TCallEvent, which event() runs on this thread.
    SetUiPostHook([this](std::function<void()> call) {
        QCoreApplication::postEvent(this, new TCallEvent(std::move(call)));
    });
    // UsbListIfMade creates nothing, so the watch starts only for a list that already exists.
    if (TUsbList* list = UsbListIfMade()) list->StartWatch();
    SetApplicationExceptionEvent(
        [this](void* sender, const std::exception& e) { ApplicationEvents1Exception(sender, e); });
    AddText(StartBanner, true);
    if (IsDeveloperProgram(ProgramFilePath())) {
        DoStashMenu->setVisible(true);
        DumpStashMenu->setVisible(true);
    }
    // The timer starts last, after every hook is in place.
    Timer->start();
}

void TMainFrm::FormActivate() {
    // Runs once. The flag is cleared before the port selection, which may run nested loops, so
    // activations during those loops return at once. It is also cleared on an exception, so a
    // failed first activation is not retried.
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
        // The stored default's 640 x 480 is no size of this window: a first
        // start keeps the window's own size, centred.
        if (option.MainPositionStored)
            ApplyScreenPosition(*this, option.MainPosition);
        else
            CentreOnDesktop(*this);
        // "none" means no port. A stored port name becomes the menu text. When Port is empty after
        // the first SelectPort, the menu asks for a port, the selection runs again and the port
        // menu is clicked.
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
        // Only 6 to 12 pt is applied, the sizes of the seven font menus; any other stored value
        // keeps the memo's 10 pt.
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
    // The list is rebuilt on every call. A form that does not exist adds nothing, and a null
    // control in the list is skipped by ApplyAdvancedMode.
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
    // The fold expression pushes each argument in the order given.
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
    // Every listed control is shown in advanced mode and hidden otherwise.
    const bool advanced = GetOption().Advanced;
    std::string unknown;
    for (QObject* entry : AdvancedControls) {
        if (!entry) continue;
        const auto known =
            std::find_if(std::begin(advancedClasses), std::end(advancedClasses),
                         [entry](const TAdvancedClass& c) { return entry->inherits(c.className); });
        // The class names of controls missing from the table are gathered, one per line, into a
        // single warning.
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
    // Closed inside another conversation's wait: that one ends by the abort
    // rule first; the close goes on once it has.
    if (InConversation() && !Talk().MayTalk()) {
        // Closing is set while the close waits, so a further closeEvent does not call FormClose
        // again.
        SetClosing(true);
        AfterConversation([this] { FinishClose(); });
        return;
    }
    FinishClose();
}

void TMainFrm::FinishClose() {
    // The close steps: give the port a 1 s time-out, pause 1 s if it is open, run pending events,
    // pay the owed stops, then save the options and drop the port.
    SetClosing(false);
    if (const auto port = ComPort()) {
        // The time-out opens a port that is not open: inside a
        // conversation, as every open.
        const TConversation closing("Close");
        // What still goes out waits 1 s at most; it stays so until the port goes.
        port->set_timeout(TimeTextToDays("00:00:01"));
        if (port->is_open.load()) {
            if (JoystickFrm && JoystickFrm->isVisible()) JoystickFrm->hide();
            // Time for the cutter to take what went last: "none" has none.
            if (!port->is_none()) GetClock().SleepFor(1000ms);
        }
    }
    ProcessMessages();
    // The stops owed go out before the waits stop and the port goes.
    Talk().PayOwed();
    SetClosing(true);
    Toption& option = GetOption();
    option.LocalEcho = LocalEchoMenu->isChecked();
    option.FontSize = Memo->font().pointSize();
    option.MainPosition = GetScreenPosition(*this);
    // A failed save is only logged; the close goes on.
    if (!option.Save()) Log("the settings could not be saved");
    SetComPort(nullptr);
}

void TMainFrm::FormDestroy() {
    // The timer stops first, so TimerTimer cannot run while the window is being torn down.
    Timer->stop();
    SetComPort(nullptr);
    AdvancedControls.clear();
    MotorPlotCommands.FreePoints();
    // The watch goes before its way to this thread does.
    if (TUsbList* list = UsbListIfMade()) list->StopWatch();
    // The UI post hook is removed only after the watch has stopped. Without the hook, calls would
    // run on the watch thread.
    SetUiPostHook(nullptr);
    SetComPresenceHook(nullptr);
    SetBaudCaptionHook(nullptr);
    SetApplyAdvancedModeHook(nullptr);
    if (HasApplicationExceptionEvent()) SetApplicationExceptionEvent(nullptr);
    // A global hook is cleared only when it still points at this window.
    if (GetMainLink() == this) {
        SetMainLink(nullptr);
        SetProgressEventRound(nullptr);
    }
    if (GetMainFrmHook() == this) SetMainFrmHook(nullptr);
    if (GetTegrionWindows() == this) SetTegrionWindows(nullptr);
}

void TMainFrm::closeEvent(QCloseEvent* event) {
    // The close event is always accepted and the application quits, even when FormClose leaves the
    // rest of the close waiting for a conversation.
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
        // Every notice event is consumed here. ExchangeDone needs no work in this window.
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
    // After FormActivate runs, the activation still gets the default handling.
    if (event->type() == QEvent::WindowActivate) FormActivate();
    return QMainWindow::event(event);
}

// ---- the font and the about box

void TMainFrm::FontSizeMenuClick(int points) {
    QFont font = Memo->font();
    font.setPointSize(points);
    Memo->setFont(font);
    // For example, 8 pt checks FontSizeMenus[2]. A size outside 6 to 12 leaves every font menu
    // unchecked.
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
    if (!ReadiedPort("Joystick", TReady::Opened)) return;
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
    // The stamp, when asked for, is placed before the raw text, and the whole result goes through
    // TerminalText.
    std::string text = TerminalText(stamped ? TerminalStamp() + raw : raw);
    std::lock_guard lock(TerminalLock);
    const bool fragment = IsFragment(text);
    // A fragment needs a last line to append to, so an empty one is added when there is none.
    if (TerminalLines.empty() && fragment) TerminalLines.emplace_back();
    TLogOutput* log = GetLog();
    // With the character log on, a whole line first closes any character line still open in the
    // log.
    if (!fragment && EnableCharacterLogMenu->isChecked() && CharLogLineOpen)
        log->Write("\r\n", false, false);
    log->Write(text, false, false);
    if (fragment) {
        CharLogLineOpen = true;
        // A fragment leaves the log line open until the display line is longer than 100
        // characters. Then the log line is ended and the fragment goes on a new display line.
        if (TerminalLines.back().size() > DisplayWidth) {
            log->Write("\r\n", false, false);
            CharLogLineOpen = false;
        }
    } else {
        log->Write("\r\n", false, false);
        CharLogLineOpen = false;
    }
    const auto port = ComPort();
    // The oldest lines are dropped down to the port's limit. Without a port there is no limit.
    if (port)
        while (int(TerminalLines.size()) > port->max_terminal_lines.load())
            TerminalLines.pop_front();
    if (fragment) {
        if (TerminalLines.empty() || TerminalLines.back().size() > DisplayWidth)
            TerminalLines.emplace_back();
        TerminalLines.back() += text;
    } else {
        // For example, a 130-character line keeps its first 100 characters, followed by " ...
        // truncate for display.".
        if (text.size() > DisplayWidth)
            text = text.substr(0, DisplayWidth) + " ... truncate for display.";
        TerminalLines.push_back(text);
    }
    // Column 1 of the last line. LinesAdded tells the next timer tick to redraw the memo.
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
    // All received entries are added first, then all sent entries, each without a stamp.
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
    // A port name that is not COM1 to COM30 gives a number outside this range, and the notice is
    // then ignored.
    if (number < 1 || number > 30) return;
    if (ComPresent[number - 1].load()) {
        // Back: what it still owes goes out first.
        if (Talk().QueuedStops() > 0) Talk().FlushStops();
        return;
    }
    // The stops owed go out before the port closes; one its device can no
    // longer take stays owed.
    Talk().PayOwed();
    port->close_comm();
}

void TMainFrm::WMDeviceChange() {
    RescanUsbDevices();
}

std::string TMainFrm::TitleText() const {
    const std::string& port = GetOption().Port;
    // While waiting, the title shows the waiting caption and the port. Otherwise the port name
    // shows only when the port is open.
    if (WaitingForPort) return WaitingCaption + port;
    const auto object = ComPort();
    if (object && object->is_open.load()) return std::string(MainCaption) + " " + port;
    return std::string(MainCaption) + " ";
}

void TMainFrm::TimerTimer() {
    // A request is held for CancelTickCount ticks, and CancelRequested is then cleared. A request
    // made while the count runs does not restart the count.
    if (CancelRequested.load() && CancelTicks <= 0) CancelTicks = CancelTickCount;
    if (CancelTicks > 0 && --CancelTicks == 0) CancelRequested.store(false);
    Timer->stop();
    // The destructor restarts the timer on every return, including the early return when there is
    // nothing to redraw.
    struct TRestart {
        QTimer* timer;
        ~TRestart() { timer->start(); }
    } restart{Timer};
    const auto port = ComPort();
    if (port) port->idle_poll();
    if (!InConversation()) EndBusyCursor();
    std::lock_guard lock(TerminalLock);
    const QString title = Latin1(TitleText());
    if (windowTitle() != title) setWindowTitle(title);
    int changes = 0;
    // The port's changes are taken and zeroed only while the terminal is lent to it.
    if (port && port->terminal_lent()) changes = std::exchange(port->terminal_changes, 0);
    if (changes == 0 && !LinesAdded) return;
    if (LinesAdded) changes |= TerminalLineAdded;
    if (port)
        while (int(TerminalLines.size()) > port->max_terminal_lines.load()) {
            // Over the limit, the oldest lines are dropped when lines were added. Otherwise the
            // newest lines are dropped.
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
    Memo->ShowLines(TerminalLines);
    // A mask that holds only TerminalLineAdded gives 0, so the caret goes to the end.
    PlaceCaret(port && (changes & ~TerminalLineAdded) ? changes : 0, text);
}

void TMainFrm::PlaceCaret(int changes, const std::string& text) {
    QTextCursor caret(Memo->document());
    caret.movePosition(QTextCursor::End);
    // With port changes, the caret goes to the port's cursor line and column in the joined text.
    // Otherwise it stays at the end.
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
    // Typed inside another conversation's wait: kept, in order, for its end.
    if (LinkTalk().InConversation() && !LinkTalk().MayTalk()) return KeepKey(key);
    // Not into a capture's stream.
    const TConversation typed("typed key", TReady::Opened);
    // A refused key is dropped.
    if (typed.refused()) return;
    // Terminal mode is switched on before the key is sent, and the memo is shown afterwards.
    SetTerminalMode(true);
    if (const auto port = ComPort()) port->send_char(key);
    TerminalMenuClick(nullptr);
}

void TMainFrm::KeepKey(uint8_t key) {
    // Beyond KeptKeyBound the key is dropped, and a busy notice names the running conversation.
    if (KeptKeys.size() >= KeptKeyBound) return ShowBusy(ConversationName());
    KeptKeys.push_back(key);
    // Only the first kept key registers the call for the end of the conversation; later keys just
    // join the string.
    if (KeptKeys.size() > 1) return;
    AfterConversation([this] {
        // The keys are taken out before they are replayed, so a key that is kept again during the
        // replay starts a new round.
        const std::string keys = std::exchange(KeptKeys, {});
        for (const char key : keys)
            MemoKeyPress(uint8_t(key));
    });
}

void TMainFrm::SetTerminalMode(bool on) {
    const auto port = ComPort();
    // Not inside another conversation's wait, nor into a capture's stream.
    if (port && !port->set_terminal_mode(on)) return;
    // The flag and the menu change only when there is no port or the port accepts the mode.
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
    // The handler toggles the check itself and then copies the new state to the options and to any
    // open port.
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
    const auto port = ReadiedPort("Clear Log", TReady::Opened);
    // The line limit goes back to TerminalLineLimit, and clear_log is called even when no port is
    // ready.
    if (port) port->max_terminal_lines.store(TerminalLineLimit);
    TSerial::clear_log(port.get());
}

QXYSeries* TMainFrm::TuningSeries(int n) {
    QXYSeries* series[] = {Series1, Series2, Series3, Series4, Series5, Series6};
    // The index starts at 1; any n outside 1 to 6 gives null.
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
    if (!ReadiedPort("Line Sensor Test", TReady::Opened)) return;
    if (LineTestForm) LineTestForm->show();
}

void TMainFrm::SpareOutMenuClick(QObject*) {
    if (SpareForm) SpareForm->show();
}

void TMainFrm::ApplicationEvents1Exception(void*, const std::exception& exception) {
    ReportException("ApplicationEventsException", "Global Exception", &exception, 0);
}

// Moved beside a picture window, it still stays wholly on the screen.
void TMainFrm::SetLeft(int left) {
    // The window moves to the given left edge and keeps its current top.
    MoveOntoScreen(*this, {left, y()});
}

void TMainFrm::MoveMainWindow(QPoint topLeft) {
    MoveOntoScreen(*this, topLeft);
}

// ---- what the command families ask of the window

QAction* TMainFrm::ItemAction(TMainItem item) const {
    // The TMainItem value is used as the index, so this table must follow the enum's order.
    QAction* TMainFrm::*const actions[] = {
        &TMainFrm::PauseMenu,          &TMainFrm::ContinueMenu,           &TMainFrm::CancelMenu,
        &TMainFrm::EnableDebugLogMenu, &TMainFrm::EnableCharacterLogMenu, &TMainFrm::DoStashMenu,
    };
    return this->*actions[size_t(item)];
}

void TMainFrm::ShowStatus(const std::string& text) {
    StatusBar->showMessage(Latin1(text));
}

bool TMainFrm::IsEnabled(TMainItem item) const {
    return ItemAction(item)->isEnabled();
}

void TMainFrm::SetEnabled(TMainItem item, bool on) {
    ItemAction(item)->setEnabled(on);
}

bool TMainFrm::IsChecked(TMainItem item) const {
    return ItemAction(item)->isChecked();
}

void TMainFrm::SetChecked(TMainItem item, bool on) {
    ItemAction(item)->setChecked(on);
}

void TMainFrm::StartTimer() {
    Timer->start();
}

void TMainFrm::TegrionSetup1Click(QObject*) {
    Log("Tegrion Setup");
    if (!ReadiedPort("Tegrion Setup", TReady::Opened)) return;
    ShowTegrionSetup();
}

QRect TMainFrm::ShowPicture() {
    // Without the picture form, an empty rectangle is returned. Otherwise the form is shown at the
    // top left of the screen, and its frame is returned so that callers can place things beside
    // it.
    if (!CalToPrintForm) return {};
    MoveOntoScreen(*CalToPrintForm, {0, 0});
    CalToPrintForm->show();
    return CalToPrintForm->frameGeometry();
}

void TMainFrm::HidePicture() {
    if (CalToPrintForm) CalToPrintForm->hide();
}

// ---- the link's view

void TMainFrm::ProcessPendingEvents() {
    // The busy cursor is pushed once, after a conversation has run longer than BusyCursorDelay.
    // TimerTimer restores it once no conversation is running.
    if (InConversation() && !BusyCursor &&
        GetClock().Steady() - ConversationSince() > BusyCursorDelay) {
        BusyCursor = true;
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int TMainFrm::RunNested(TNestedLoop kind, const std::function<int()>& loop) {
    // A wait of a conversation: only what ends or cancels it gets input. A
    // modal dialog takes its own.
    // A loop's round keeps the menu choices made in it for its end.
    if (kind != TNestedLoop::Round || !InConversation() || Talk().KeepsChoices()) return loop();
    // During the loop, held input makes clicks show the busy notice.
    const THeldInput held(BusyNotice());
    return loop();
}

THeldInput::TBusy TMainFrm::BusyNotice() {
    // The conversation name is captured when the notice is made; a later change of name does not
    // reach it.
    return [this, running = ConversationName()](QWidget* target) {
        ShowBusyOver(WindowOfTheClick(target), running);
    };
}

void TMainFrm::EndBusyCursor() {
    // Restores only a cursor this window pushed, so the override cursor stack stays balanced.
    if (!std::exchange(BusyCursor, false)) return;
    QApplication::restoreOverrideCursor();
}

void TMainFrm::ShowBusy(const std::string& running) {
    ShowBusyOver(WindowOfTheClick(), running);
}

void TMainFrm::ShowBusyOver(QWidget* clicked, const std::string& running) {
    const QString text = Latin1("Busy: " + running);
    StatusBar->showMessage(text);
    // The status line is hidden behind the window the click was in.
    if (clicked && clicked != this) ShowNoticeOver(clicked, text);
}

void TMainFrm::PostNotice(TLinkNotice notice) {
    QCoreApplication::postEvent(this, new TNoticeEvent(notice));
}

TLinkProgress* TMainFrm::SharedProgress() {
    TProgressHook* hook = GetProgressHook();
    if (!hook) return nullptr;
    // Made on the first call that finds a hook, and reused after that. Without a hook the result
    // is null.
    if (!sharedProgress) sharedProgress = std::make_unique<TProgressLink>(hook);
    return sharedProgress.get();
}

std::unique_ptr<TLinkProgress> TMainFrm::MakeProgressBelowShared() {
    auto form = std::make_unique<TProgressFrm>();
    // The new window goes just below the shared progress window, when there is one.
    if (TProgressFrm* shared = GetProgressFrm())
        MoveOntoScreen(*form, {shared->x(), shared->y() + shared->frameGeometry().height()});
    return std::make_unique<TOwnedProgress>(std::move(form));
}
