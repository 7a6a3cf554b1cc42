// The main window's menus: each item and the handler it runs.
#include "panel/MainForm.h"

#include "link/Conversation.h"
#include "shared/ui/ConversationInput.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

// Adds a captioned item to the menu and returns it for the caller to keep in a field. With a null
// handler the item is inert: nothing is connected, so clicking it only lets Qt toggle its check.
// Otherwise a click reaches the handler with the item itself as the argument. That is how a
// handler tells a user's click from a call in code that passes nullptr; for example, OpenMenuClick
// gives a 20-minute timeout to a click and 3 seconds otherwise.
QAction* TMainFrm::Item(QMenu* menu, const char* caption, void (TMainFrm::*handler)(QObject*),
                        bool checkable) {
    QAction* action = menu->addAction(caption);
    action->setCheckable(checkable);
    if (handler) {
        // Qt toggles a check before the handler runs; the handlers set
        // their checks themselves, as when they are called from code.
        connect(action, &QAction::triggered, this, [this, action, handler, checkable](bool on) {
            // on is the state Qt has already toggled to, so setting !on restores the state from
            // before the click. Example: Local Echo is unchecked and the user clicks it; Qt checks
            // it and on is true; this line unchecks it again, and LocalEchoMenuClick then flips it
            // to checked once. Without this step the handler's flip would cancel Qt's toggle and
            // the check would not move.
            if (checkable) action->setChecked(!on);
            // Chosen inside one round of a loop: kept, and run when the
            // round ends.
            if (LinkTalk().KeepsChoices() && !LinkTalk().MayTalk() && !ActsDuringWait(action))
                return AfterConversation([this, action, handler] { (this->*handler)(action); });
            (this->*handler)(action);
        });
    }
    return action;
}

// Builds the bar's menus in display order and stores each item in a field that other code reads,
// such as Com1Menu, NoComm and LocalEchoMenu. It also sets starting checks, hides and disables
// items, and marks which ones may run during a wait. The marks come after the Item calls because
// they need the actions to exist.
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
    // The three job items start disabled, so they are marked above but cannot be chosen until
    // something enables them.
    for (QAction* job : {CancelMenu, PauseMenu, ContinueMenu})
        job->setEnabled(false);
    ActionMenu->addSeparator();
    // The save items here and the restore items below form matching groups: NVROM, settings file
    // and calibration.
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
    // Port choice and No Comm Port act as a pair of checks: Com1MenuClick checks this one and
    // unchecks NoComm, and NoCommClick does the reverse, since Item undoes Qt's own toggle. Port
    // choice starts checked. OpenMenuClick looks at this check to decide whether to resolve a port
    // first, and it falls back to the selection dialog while the caption still reads
    // SelectPortCaption.
    Com1Menu = Item(ComPortMenu, "Select Port", &TMainFrm::Com1MenuClick, true);
    Com1Menu->setChecked(true);
    NoComm = Item(ComPortMenu, "No Comm Port", &TMainFrm::NoCommClick, true);
    // Close Com Port is the way out of any wait; a port chosen inside the
    // open's own wait takes effect (inside another's, the handler refuses).
    for (QAction* port : {CloseMenu, Com1Menu, NoComm})
        MarkEndsConversation(port);
    // Its check is copied into the open port's local_echo both when the port opens and when
    // LocalEchoMenuClick flips it.
    LocalEchoMenu = Item(ComPortMenu, "Local &Echo", &TMainFrm::LocalEchoMenuClick, true);
    TerminalModeMenu = Item(ComPortMenu, "Terminal Mode", &TMainFrm::TerminalModeMenuClick, true);
    // The four line settings have no handler and are fixed as checked, disabled and hidden below;
    // the port is opened from the option's Baud, Parity, DataBits and StopBits, not from these
    // items.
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
    // Captions and handlers are parallel arrays: entry i is font size i + 6, so index 0 is size 6
    // and index 6 is size 12.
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
    // 10 - 6 is index 4, the Font Size 10 item, which starts checked; the offset 6 is the first
    // size in the arrays above.
    FontSizeMenus[10 - 6]->setChecked(true);
    // A hidden item with no handler: it cannot be seen and does nothing if triggered.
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
    // Both window items are checkable; the terminal starts checked and the chart does not.
    TerminalMenu = Item(WindowMenu, "&Terminal", &TMainFrm::TerminalMenuClick, true);
    ChartMenu = Item(WindowMenu, "&Chart", &TMainFrm::ChartMenuClick, true);
    TerminalMenu->setChecked(true);

    HelpMenu = bar->addMenu("&Help");
    AboutMenu = Item(HelpMenu, "&About", &TMainFrm::AboutMenuClick);
    // This item's check and the character log's check are copied into the port's protocol_echo and
    // char_log when the port opens.
    EnableDebugLogMenu =
        Item(HelpMenu, "Enable Debug Log", &TMainFrm::EnableDebugLogMenuClick, true);
    EnableCharacterLogMenu =
        Item(HelpMenu, "Enable Character Log", &TMainFrm::EnableCharacterLogMenuClick, true);
    ClearLogMenu = Item(HelpMenu, "Clear Log", &TMainFrm::ClearLogMenuClick);
    // Do Stash and Dump Stash are built and wired like the rest but hidden just below.
    DoStashMenu = Item(HelpMenu, "Do Stash", &TMainFrm::DoStashMenuClick, true);
    DumpStashMenu = Item(HelpMenu, "Dump Stash", &TMainFrm::DumpStashMenuClick);
    DoStashMenu->setVisible(false);
    DumpStashMenu->setVisible(false);

    // Joy Stick is an action on the bar itself, not a menu. It is connected straight to its
    // handler, bypassing Item, so it has no check handling and is never held back to run after a
    // loop's round; it also appears in no marking list here.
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
    // They change only what the panel shows or logs, so they work during a
    // wait.
    for (QAction* view : {LocalEchoMenu, TerminalMenu, ChartMenu, AboutMenu, EnableDebugLogMenu,
                          EnableCharacterLogMenu})
        MarkNeverTalks(view);
    // Each of the seven font sizes is marked as well, so a size can be chosen during a wait.
    for (QAction* size : FontSizeMenus)
        MarkNeverTalks(size);
}
