#pragma once
// The main window of the remote panel: its menus, the terminal view, the
// chart, the port choice and the open command, and the link's view of the
// main window (MainLink.h), which it implements with Qt. Its command families
// live in panel/commands/; each handler here is one call into them. The
// menus are built in MainFormMenus.cpp, the port commands in MainFormPort.cpp.
#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/serial.h"
#include "link/ui/usbdevform.h"
#include "panel/TerminalMemo.h"
#include "panel/TuningChart.h"
#include "panel/commands/FileSending.h"
#include "panel/commands/JobCommands.h"
#include "panel/commands/MotorPlotCommands.h"
#include "panel/hook/MainFrmHook.h"
#include "panel/settings/Tegrion.h"
#include "shared/ui/ConversationInput.h"
#include "shared/utils.h"

#include <QMainWindow>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QChart;
class QChartView;
class QLabel;
class QMenu;
class QScrollArea;
class QStatusBar;
class QTimer;
class QXYSeries;
class TExceptionReportForm;
class THintHidePause;

extern const char* const MainCaption; // "Sorvan Remote Panel"
extern const char* const StartBanner; // "Sorvan Remote Panel Version ... Started"

// The open command is running.
extern bool OpenBusy;

class TMainFrm : public QMainWindow, public TMainLink, public TMainFrmHook, public TTegrionWindows {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate.
    explicit TMainFrm(QWidget* parent = nullptr);
    ~TMainFrm() override;

    // ---- components
    QScrollArea* ScrollBox;
    QStatusBar* StatusBar;
    TTerminalMemo* Memo;
    QChartView* chart;
    QLabel* ChartFooter;
    QXYSeries* Series1;
    QXYSeries* Series2;
    QXYSeries* Series3;
    QXYSeries* Series4;
    QXYSeries* Series5;
    QXYSeries* Series6;
    QTimer* Timer; // 100 ms

    // ---- menus ("&Action")
    QMenu* ActionMenu;
    QAction* OpenMenu;
    QAction* CloseMenu;
    QAction* SendFileMenu;
    QAction* UploadFirmwareMenu;
    QAction* CancelMenu;
    QAction* PauseMenu;
    QAction* ContinueMenu;
    QAction* SaveEEROM1;
    QAction* SaveSettingsfromCuttertoFile1;
    QAction* SaveCalibration1;
    QAction* RestoreEEROM1;
    QAction* LoadSettingsfromFiletoCutter1;
    QAction* RestoreCalibration1;
    // "&Setup"
    QMenu* SetupMenu;
    QAction* MainMenuMenu;
    QAction* LineSensorMenu1;
    QAction* SettingsMenu;
    QAction* OptionsMenu;
    QAction* DynamicPowerAdjustMenu;
    QMenu* ComPortMenu;
    QAction* Com1Menu; // "Select Port"
    QAction* NoComm;
    QAction* LocalEchoMenu;
    QAction* TerminalModeMenu;
    QAction* N9600baudMenu;
    QAction* NoParityMenu;
    QAction* N8DatabitsMenu;
    QAction* N1StopbitMenu;
    QMenu* FontSizeMenu;
    QAction* FontSizeMenus[7]; // 6 to 12 points
    QAction* SamePointSearchMenu;
    // "&Diagnostics"
    QMenu* DiagnosticsMenu;
    QMenu* CustomerDiagnosticsMenu;
    QAction* ConfidenceTest02Menu;
    QAction* LineSensor211;
    QAction* ReedSwitch24Menu;
    QAction* LEDandHEXDisplay29Menu;
    QAction* ButtonDiagnostic31Menu;
    QAction* FlagPosition34Menu;
    QAction* FlagSetup58Menu;
    QAction* LabelMode1;
    QAction* PWMAmplifierStatus1;
    QMenu* SetupDiagnosticsMenu;
    QAction* DefaultCalibration08Menu;
    QAction* FOOutputDebug1;
    QAction* CalibrationSquareOutput1;
    QAction* Calibrate07Menu;
    QAction* CalibrateToPrinter071;
    QAction* TegrionSetup1;
    QMenu* ManufacturingDiagnosticsMenu;
    QAction* LiftLowerContinuous37Menu;
    QAction* LiftLowerDemand38Menu;
    QAction* DefaultGains48Menu;
    QAction* ReadCalibrationConstantsMenu;
    QAction* CollectMotorPosition1;
    QAction* LineSensorTestMenu;
    QAction* SpareOutMenu;
    QAction* TuningMenu;
    QAction* MotorPositionPlotMenu;
    QAction* WritePlotDatatoExcelMenu;
    // "&Window"
    QMenu* WindowMenu;
    QAction* TerminalMenu;
    QAction* ChartMenu;
    // "&Help"
    QMenu* HelpMenu;
    QAction* AboutMenu;
    QAction* EnableDebugLogMenu;
    QAction* EnableCharacterLogMenu;
    QAction* ClearLogMenu;
    QAction* DoStashMenu;
    QAction* DumpStashMenu;
    // "&Joy Stick" and "Label Interconnect"
    QAction* JoyStickMenu;
    QMenu* LabelInterconnectMenu;
    QAction* ReadLoopSensors;
    QAction* ResetServiceLoopSensor;
    QAction* SupplyMotorOff;
    QAction* SupplyMotorOn;
    QAction* TakeupMotorOff;
    QAction* TakeupMotorOn;
    QAction* SetRev2high1;
    QAction* SetRev2low1;
    QAction* GetBoardRev1;
    QAction* DynamicInterconnectPresent1;

    // ---- fields
    std::vector<QObject*> AdvancedControls;
    int CancelTicks = 0;
    bool FirstActivate = true;
    bool CharLogLineOpen = false;
    bool LinesAdded = false;
    bool TerminalMode = false;
    bool WaitingForPort = false;
    // The application's hint hide pause, set at the first activation.
    std::unique_ptr<THintHidePause> HintHidePause;

    // The windows the main window works with, set by the start-up.
    Tusbdevform* usbdevform = nullptr;
    TExceptionReportForm* ExceptionReportForm = nullptr;

    // Makes the port object of the open command (a TPortOut); tests put a
    // scripted port in its place.
    using TPortMaker = std::function<std::shared_ptr<TSerial>(
        const std::string& name, int baud, uint8_t parity, int dataBits, uint8_t stopBits,
        int bufferSize, bool noHandshake)>;
    TPortMaker MakePortObject;
    // Shows the port selection window modally and returns its result.
    std::function<int(Tusbdevform&)> ShowPortSelection;
    // Its own: the window's modal loop, a nested one like every loop.
    static int ExecPortSelection(Tusbdevform& form);

    // ---- handlers of the start-up, the port and the window
    void FormCreate();
    void FormActivate();
    void FormClose();
    void FinishClose();
    void FormDestroy();
    void OpenMenuClick(QObject* sender);
    void CloseMenuClick(QObject* sender);
    void Com1MenuClick(QObject* sender);
    void NoCommClick(QObject* sender);
    void LocalEchoMenuClick(QObject* sender);
    void FontSizeMenuClick(int points);
    void FontSize6MenuClick(QObject*) { FontSizeMenuClick(6); }
    void FontSize7MenuClick(QObject*) { FontSizeMenuClick(7); }
    void FontSize8MenuClick(QObject*) { FontSizeMenuClick(8); }
    void FontSize9MenuClick(QObject*) { FontSizeMenuClick(9); }
    void FontSize10MenuClick(QObject*) { FontSizeMenuClick(10); }
    void FontSize11MenuClick(QObject*) { FontSizeMenuClick(11); }
    void FontSize12MenuClick(QObject*) { FontSizeMenuClick(12); }
    void AboutMenuClick(QObject* sender);
    void MainMenuMenuClick(QObject* sender);
    void DynamicPowerAdjustMenuClick(QObject* sender);
    void JoyStickMenuClick(QObject* sender);
    void SaveEEROM1Click(QObject* sender);
    void SaveSettingsfromCuttertoFile1Click(QObject* sender);
    void SaveCalibration1Click(QObject* sender);
    void RestoreEEROM1Click(QObject* sender);
    void LoadSettingsfromFiletoCutter1Click(QObject* sender);
    void RestoreCalibration1Click(QObject* sender);
    void LineSensorMenu1Click(QObject* sender);
    void SettingsMenuClick(QObject* sender);
    void OptionsMenuClick(QObject* sender);
    void SelectPort();
    void ApplyAdvancedMode();
    void SetClosing(bool value) { Closing.store(value); }

    // ---- the terminal view and the notices
    // Not thread-safe: the user-interface thread only.
    void AddText(const std::string& text, bool stamped) override;
    void ReportToDisplay(const std::string& text, bool toUser);
    void WMUser();
    void WMComPresence();
    void WMDeviceChange();
    void TimerTimer();
    void MemoKeyPress(uint8_t key);
    // Keys typed into the terminal during a conversation wait for its end,
    // up to this many; past it a key is refused with the busy text.
    static constexpr size_t KeptKeyBound = 256;
    void SetTerminalMode(bool on) override;
    // The chart's series 1 to 6.
    QXYSeries* TuningSeries(int n);
    TPlotData& PlotData() override { return PlotModel; }
    void ShowPlot(TPlotPart part) override { TuningView->Show(part); }
    void DrawPlot(TPlotPart part) override { TuningView->Draw(part); }
    void SetPlotTitle(const QStringList& lines) override { TuningView->SetTitle(lines); }
    void ShowChart() override { ChartMenuClick(nullptr); }
    void SetLeft(int left) override;
    TMainLink& Link() override { return *this; }
    void ClosePort() override { CloseMenuClick(nullptr); }
    std::shared_ptr<TSerial> OpenWithin(std::chrono::seconds bound) override;
    void ShowTerminal() override { TerminalMenuClick(nullptr); }
    void ClearTerminal() override { ClearLogMenuClick(nullptr); }
    void ShowStatus(const std::string& text) override;
    bool IsEnabled(TMainItem item) const override;
    void SetEnabled(TMainItem item, bool on) override;
    bool IsChecked(TMainItem item) const override;
    void SetChecked(TMainItem item, bool on) override;
    void StartTimer() override;
    void Calibrate07MenuClick(QObject*) { JobCommands.Calibrate(false); }
    void CalibrateToPrinter071Click(QObject*) { JobCommands.Calibrate(true); }
    void TegrionSetup1Click(QObject* sender);
    // The registration-mark setup's picture window beside this one.
    QRect ShowPicture() override;
    void HidePicture() override;
    QRect MainWindowFrame() override { return frameGeometry(); }
    void MoveMainWindow(QPoint topLeft) override;
    void TerminalModeMenuClick(QObject* sender);
    void TerminalMenuClick(QObject* sender);
    void ChartMenuClick(QObject* sender);
    void EnableDebugLogMenuClick(QObject* sender);
    void EnableCharacterLogMenuClick(QObject* sender);
    void ClearLogMenuClick(QObject* sender);
    void TuningMenuClick(QObject* sender);
    void CollectMotorPosition1Click(QObject* sender);
    void LineSensorTestMenuClick(QObject* sender);
    void SpareOutMenuClick(QObject* sender);
    void ApplicationEvents1Exception(void* sender, const std::exception& exception);

    // ---- diagnostics and job commands
    TJobCommands JobCommands{*this};
    void ConfidenceTest02MenuClick(QObject*) { JobCommands.RunDiagnostic(2); }
    void DefaultCalibration08MenuClick(QObject*) { JobCommands.RunDiagnostic(8); }
    void LineSensor211Click(QObject*) { JobCommands.RunDiagnostic(21); }
    void ReedSwitch24MenuClick(QObject*) { JobCommands.RunDiagnostic(24); }
    void LEDandHEXDisplay29MenuClick(QObject*) { JobCommands.RunDiagnostic(29); }
    void ButtonDiagnostic31MenuClick(QObject*) { JobCommands.RunDiagnostic(31); }
    void FlagPosition34MenuClick(QObject*) { JobCommands.RunDiagnostic(34); }
    void LiftLowerContinuous37MenuClick(QObject*) { JobCommands.RunDiagnostic(37); }
    void LiftLowerDemand38MenuClick(QObject*) { JobCommands.RunDiagnostic(38); }
    void DefaultGains48MenuClick(QObject*) { JobCommands.RunDiagnostic(48); }
    void FlagSetup58MenuClick(QObject*) { JobCommands.RunDiagnostic(58); }
    void LabelMode1Click(QObject*) { JobCommands.RunDiagnostic(64); }
    void ResetServiceLoopSensorClick(QObject*) { JobCommands.RunOneShot(0); }
    void SupplyMotorOffClick(QObject*) { JobCommands.RunOneShot(1); }
    void SupplyMotorOnClick(QObject*) { JobCommands.RunOneShot(2); }
    void TakeupMotorOffClick(QObject*) { JobCommands.RunOneShot(3); }
    void TakeupMotorOnClick(QObject*) { JobCommands.RunOneShot(4); }
    void SetRev2high1Click(QObject*) { JobCommands.RunOneShot(5); }
    void SetRev2low1Click(QObject*) { JobCommands.RunOneShot(6); }
    void GetBoardRev1Click(QObject*) { JobCommands.RunOneShot(7); }
    void DynamicInterconnectPresent1Click(QObject*) { JobCommands.RunOneShot(8); }
    void PWMAmplifierStatus1Click(QObject*) { JobCommands.PWMAmplifierStatus(); }
    void FOOutputDebug1Click(QObject*) { JobCommands.FOOutput(); }
    void PauseMenuClick(QObject*) { JobCommands.PauseJob(); }
    void ContinueMenuClick(QObject*) { JobCommands.ContinueJob(); }
    void CancelMenuClick(QObject*) { JobCommands.CancelJob(); }
    void ReadLoopSensorsClick(QObject*) { JobCommands.ReadLoopSensors(); }
    void ReadCalibrationConstantsMenuClick(QObject*) { JobCommands.ReadCalibrationConstants(); }
    void CalibrationSquareOutput1Click(QObject*) { JobCommands.CalibrationSquareOutput(); }

    // ---- the motor-position plot and the exports
    // What the chart draws and the plot export writes.
    TPlotData PlotModel;
    std::unique_ptr<TTuningChart> TuningView;
    TMotorPlotCommands MotorPlotCommands{*this};
    void MotorPositionPlotMenuClick(QObject*) { MotorPlotCommands.Plot(); }
    void WritePlotDatatoExcelMenuClick(QObject*) { MotorPlotCommands.WritePlotData(); }
    void DoStashMenuClick(QObject*) { MotorPlotCommands.DoStash(); }
    void DumpStashMenuClick(QObject*) { MotorPlotCommands.DumpStash(); }

    // ---- file sending and firmware upload
    TFileSending FileSending{*this};
    void SendFileMenuClick(QObject*) { FileSending.SendFile(); }
    void UploadFirmwareMenuClick(QObject*) { FileSending.UploadFirmware(); }

    // ---- the link's view
    void OpenPort() override { OpenMenuClick(nullptr); }
    void ProcessPendingEvents() override;
    int RunNested(TNestedLoop kind, const std::function<int()>& loop) override;
    void ShowBusy(const std::string& running) override;
    void PostNotice(TLinkNotice notice) override;
    TLinkProgress* SharedProgress() override;
    std::unique_ptr<TLinkProgress> MakeProgressBelowShared() override;

    // The caption the title shows now (the timer's rule).
    std::string TitleText() const;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Waits of a conversation longer than this show the busy cursor, until
    // the main window's timer sees no conversation.
    static constexpr std::chrono::milliseconds BusyCursorDelay{300};
    bool BusyCursor = false;
    void EndBusyCursor();
    void MakeComponents();
    void MakeMenus();
    QAction* Item(QMenu* menu, const char* caption, void (TMainFrm::*handler)(QObject*),
                  bool checkable = false);
    void FillAdvancedControls();
    // Turns the chosen entry of the port selection window into the port;
    // the prefix is put before a discovered cutter's address.
    void StoreChoice(const std::string& text, const std::string& lanPrefix);
    // The conversation of a port choice; none inside the open's own wait.
    std::optional<TConversation> PortChoiceTalk(const char* name);
    // Processes events for about this long without spinning.
    void WaitProcessing(std::chrono::milliseconds duration);
    // A press dropped during a conversation's wait says what runs.
    THeldInput::TBusy BusyNotice();
    std::string KeptKeys;
    void KeepKey(uint8_t key);
    void ShowBusyOver(QWidget* clicked, const std::string& running);
    void PlaceCaret(int changes, const std::string& text);
    QAction* ItemAction(TMainItem item) const;

    std::unique_ptr<TLinkProgress> sharedProgress;
    // The open command gives up waiting for the port at this time.
    std::chrono::steady_clock::time_point OpenDeadline =
        std::chrono::steady_clock::time_point::max();
};

extern TMainFrm* MainFrm;
