/*
 * Builds the main settings page: a fixed top area (version, media height, position, last error), a
 * State tab of radio groups, and Knife Settings and Rubber tabs laid out from the row tables
 * below. The tables tie each edit to its labels, unit texts, distance handling, settings-control
 * id and the remembered value it is compared with on save. LoadFromCutter reads every setting into
 * the page, SaveToCutter writes back only what differs from the remembered values in a fixed
 * order, and FormCloseQuery checks the label-mode speeds before closing. The constructed page is
 * published through MainMenuFrm, and MainSettings falls back to a plain TCutterSettings while
 * there is none.
 */
#include "panel/settings/MainMenu.h"

#include "link/Conversation.h"
#include "link/serial.h"
#include "shared/Dialogs.h"
#include "shared/Option.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/ui/RadioGroup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

// Set by the constructor and cleared by the destructor; while null, MainSettings uses its plain
// instance and ShowMainMenu does nothing.
TMainMenuFrm* MainMenuFrm = nullptr;

namespace {

using F = TMainMenuFrm;
using S = TCutterSetting;
using C = TMainControl;

// Empty until SetDynamicForceActive installs a query; DynamicForceActive reads an empty one as
// false.
std::function<bool()> dynamicForceActive;

// One row of a tab: caption, range label and edit, with their texts.
using TRow = TPageRow<F>;

// The hint of both the backup multiplier row and the backup offset row.
const char* const backupHint = "How far the knife backs up in stencil mode (backup mulltiplier * "
                               "rotate angle + backup offset)";

// clang-format off
const TRow knifeRows[] = {
    {&F::LabelDrawSpeed, &F::LabelUnitsDrawSpeed, &F::DrawSpeed, {"LabelDrawSpeed", "LabelUnitsDrawSpeed", "DrawSpeed"},
     "Draw Speed", "1 - 100 %", "This is the speed the cutter move when the pen is down"},
    {&F::LabelForce, &F::LabelUnitsForce, &F::Force, {"LabelForce", "LabelUnitsForce", "Force"},
     "Force", "1 - 100.0 %", "This is the force setting used while cutting (controls cut depth)"},
    {&F::LabelKnifeOffset, &F::LabelUnitsKnifeOffset, &F::KnifeOffset, {"LabelKnifeOffset", "LabelUnitsKnifeOffset", "KnifeOffset"},
     "Knife Offset", nullptr, "This is the distance between the pen center an the offset of the drag knife."},
    {&F::LabelHoleDistance, &F::LabelUnitsHoleDistance, &F::HoleDistance, {"LabelHoleDistance", "LabelUnitsHoleDistance", "HoleDistance"},
     "Hole Distance", nullptr, "In pounce mode this is the distance between holes"},
    {&F::LabelTearSize, &F::LabelUnitsTearSize, &F::TearSize, {"LabelTearSize", "LabelUnitsTearSize", "TearSize"},
     "Tear Size", nullptr, "In pounce mode this is the size of the tear."},
    {&F::LabelMinSpeed, &F::LabelRangeMinSpeed, &F::MinSpeed, {"LabelMinSpeed", "LabelRangeMinSpeed", "MinSpeed"},
     "Min Speed Label Mode", "1 - 100 %", "This is the minimum speed the cutter move when the pen is down"},
    {&F::LabelMaxSpeed, &F::LabelRangeMaxSpeed, &F::MaxSpeed, {"LabelMaxSpeed", "LabelRangeMaxSpeed", "MaxSpeed"},
     "Max Speed Label Mode", "1 - 100 %", "This is the speed the cutter move when the pen is down"},
};

// A null range text leaves that label empty here; each such label is listed in unitLabels, which
// PrepareLoading fills with the inch or cm text.
const TRow rubberRows[] = {
    {&F::Label20, &F::LabelScratch, &F::ScratchForce, {"Label20", "LabelScratch", "ScratchForce"},
     "Rubber Scratch Force", "1-10.0 %", "In Stencil Mode this is the force the cutter uses to align the knife by dragging it on the surface."},
    {&F::Label26, &F::Label27, &F::BackupMultiplier, {"Label26", "Label27", "BackupMultiplier"},
     "Rubber Backup Multiplier", "0-40 mills / radian", backupHint},
    {&F::Label22, &F::LabelRubberBackupOffset, &F::BackupOffset, {"Label22", "LabelRubberBackupOffset", "BackupOffset"},
     "Rubber Backup Offset", nullptr, backupHint},
    {&F::Label25, &F::Label24, &F::MinimumAngle, {"Label25", "Label24", "MinimumAngle"},
     "Rubber Minimum Angle", "6-45 degrees", "In Stencil mode the knife is lifted out of the rubber on angles > than this."},
    {&F::Label29, &F::LabelBriskoVectorLength, &F::VectorLength, {"Label29", "LabelBriskoVectorLength", "VectorLength"},
     "Brisko Vector Length", nullptr, "The Brisko driver emits too many vectors.  This setting allows treating vectors shorter than this as one."},
    {&F::Label11, &F::Label12, &F::StencilForce, {"Label11", "Label12", "StencilForce"},
     "Stencil Force", "10.0-100.0 %", "At forces > than this stencil mode is activated on sprocket machines"},
    {&F::Label14, &F::VinylLabel, &F::AnticipationVinyl, {"Label14", "VinylLabel", "AnticipationVinyl"},
     "Anticipation Vinyl", nullptr, "Amount of x axis anticipation used when not in stencil mode.", "Amount of backlash when cutting vinyl."},
    {&F::Label16, &F::RubberLabel, &F::AnticipationRubber, {"Label16", "RubberLabel", "AnticipationRubber"},
     "Anticipation Rubber", nullptr, "Amount of x axis anticipation used when in stencil mode.", "Amount of backlash when cutting rubber"},
};

// Range and unit labels by Toption.Units.
const TUnitLabel<F> unitLabels[] = {
    {&F::RubberLabel,             "0.0000 - 0.096 inch", "0.0000 - 0.062 cm"},
    {&F::VinylLabel,              "0 - 0.012 inch",      "0 - 0.031 cm"},
    {&F::LabelRubberBackupOffset, "0.001 - 0.040 inch",  "0.0025 - 0.101 cm"},
    {&F::LabelBriskoVectorLength, "0.001 - 0.010 inch",  "0.0025 - 0.0254 cm"},
    {&F::LabelUnitsKnifeOffset,   "0.001 - 0.100 inch",  "0.0025 - 0.254 cm"},
    {&F::LabelUnitsHoleDistance,  "0.01 - 1 inch",       "0.025 - 2.54 cm"},
    {&F::LabelUnitsTearSize,      "0.008 - 0.1 inch",    "0.02 - 0.254 cm"},
    {&F::LabelHeight,             "Inches",              "cm"},
    {&F::LabelPositionUnits,      "Inches",              "cm"},
};

// The distance edits and how the cutter holds them.
const TDistanceEdit<F> distanceEdits[] = {
    {&F::KnifeOffset,        3, 1},
    {&F::HoleDistance,       3, 10},
    {&F::TearSize,           3, 1},
    {&F::BackupOffset,       3, 1},
    {&F::VectorLength,       3, 1},
    {&F::AnticipationVinyl,  5, 1.0L / 16},
    {&F::AnticipationRubber, 5, 1.0L / 2},
};

// The controls the settings operations fill.
const struct {
    // The id the settings operations pass in; ControlEdit returns the edit of the first entry with
    // that id.
    C control;
    // The page edit that shows the control's text. AnticipationVinyl, AnticipationRubber and
    // StencilForce are not listed, so LoadFromCutter puts their read text in by hand.
    QLineEdit* F::*edit;
} controlEdits[] = {
    {C::KnifeOffset,      &F::KnifeOffset},      {C::HoleDistance, &F::HoleDistance},
    {C::TearSize,         &F::TearSize},         {C::BackupOffset, &F::BackupOffset},
    {C::VectorLength,     &F::VectorLength},     {C::Force,        &F::Force},
    {C::ScratchForce,     &F::ScratchForce},     {C::DrawSpeed,    &F::DrawSpeed},
    {C::BackupMultiplier, &F::BackupMultiplier}, {C::MinimumAngle, &F::MinimumAngle},
    {C::MaxSpeed,         &F::MaxSpeed},         {C::MinSpeed,     &F::MinSpeed},
    {C::PositionXInch,    &F::PositionXInch},    {C::PositionYInch, &F::PositionYInch},
};

// Edits written on OK when their text differs from the remembered value,
// in the order of writing: the first run before the state, the rest after
// the dynamic force and the speed switch.
struct TChangedEdit {
    // The edit whose current text is compared and written.
    QLineEdit* F::*edit;
    // The text remembered from the last read; an edit still equal to it is not written.
    std::string TCutterSettings::*remembered;
    // The setting the edit's text is written to. MinimumAngle goes to RubberMinimumAngle.
    S setting;
};
// Written after the force, the mode and the speeds, and before the state and cad override.
const TChangedEdit editsBeforeState[] = {
    {&F::KnifeOffset,      &F::OldKnifeOffset,      S::KnifeOffset},
    {&F::HoleDistance,     &F::OldHoleDistance,     S::HoleDistance},
    {&F::TearSize,         &F::OldTearSize,         S::TearSize},
    {&F::ScratchForce,     &F::OldScratchForce,     S::ScratchForce},
    {&F::BackupMultiplier, &F::OldBackupMultiplier, S::BackupMultiplier},
    {&F::BackupOffset,     &F::OldBackupOffset,     S::BackupOffset},
    {&F::MinimumAngle,     &F::OldMinimumAngle,     S::RubberMinimumAngle},
    {&F::VectorLength,     &F::OldVectorLength,     S::VectorLength},
};
// Written after the dynamic force and the allow-speed box, just before the options are saved.
const TChangedEdit editsAtTheEnd[] = {
    {&F::AnticipationVinyl,  &F::OldAnticipationVinyl,  S::AnticipationVinyl},
    {&F::AnticipationRubber, &F::OldAnticipationRubber, S::AnticipationRubber},
    {&F::StencilForce,       &F::OldStencilForce,       S::StencilForce},
};

// The three speeds: what an entry outside 1..100 becomes.
struct TSpeedRule {
    // The speed edit read on save.
    QLineEdit* F::*edit;
    // Its kind decides the compare: integer settings are compared with OldMinSpeed or OldMaxSpeed,
    // others with the OldDrawSpeed text.
    S setting;
    // Replaces an entry of zero or below, e.g. a max speed typed as 0 becomes 90.
    int32_t whenNotAboveZero;
    // Replaces an entry above 100, e.g. a min speed typed as 150 becomes 10.
    int32_t whenAboveHundred;
    // Shown when the text is not an integer; that speed is then not written.
    const char* invalid;
};
// Draw speed is clamped into 1..100, min speed into 1..10 and max speed into 90..100 at the ends.
const TSpeedRule speedRules[] = {
    {&F::DrawSpeed, S::DrawSpeed, 1,  100, "Invalid value for Draw Speed"},
    {&F::MinSpeed,  S::MinSpeed,  1,  10,  "Invalid value for Min Speed"},
    {&F::MaxSpeed,  S::MaxSpeed,  90, 100, "Invalid value for max Speed"},
};
// clang-format on

QLabel* Label(QWidget* parent, const char* name, const char* text = "") {
    // Named so the widget can be found by its object name.
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// The hint becomes the tooltip; edits are editable unless readOnly is passed.
QLineEdit* Edit(QWidget* parent, const char* name, const char* hint, bool readOnly = false) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    edit->setReadOnly(readOnly);
    return edit;
}

} // namespace

// The two parts are joined with CR LF.
std::string SpeedWarningText(int32_t minSpeed, int32_t maxSpeed) {
    return "Warning: Unusual setting for min(" + IntegerText(minSpeed) + ") and max(" +
           IntegerText(maxSpeed) + ") speed in label mode.\r\nIs this what you intended?";
}

// Example: draw 50, min 10, max 90 gives false on all four tests; draw 95 with max 90 gives true
// because the maximum is below the draw speed.
bool UnusualLabelSpeeds(int32_t drawSpeed, int32_t minSpeed, int32_t maxSpeed) {
    return maxSpeed < drawSpeed || minSpeed > 50 || maxSpeed < 50 || drawSpeed < minSpeed;
}

// Replaces any earlier query; passing an empty function makes DynamicForceActive false again.
void SetDynamicForceActive(std::function<bool()> query) {
    dynamicForceActive = std::move(query);
}

bool DynamicForceActive() {
    // The empty check keeps an uninstalled function from being called.
    return dynamicForceActive && dynamicForceActive();
}

void SaveDynamicForceChoice(TCutterSettings& settings, int index, const std::string& force,
                            TRefusal refusal) {
    // Index 0 (On) writes nothing and only tells the user; any other index writes the force text,
    // passing the refusal on.
    if (index == 0)
        GetDialogs().ShowMessage("Use Dynamic Menu to turn on dynamic force",
                                 TDialogKind::Information);
    else
        settings.WriteValue(TCutterSetting::Force, force, refusal);
}

// ---- the window

TMainMenuFrm::TMainMenuFrm(QWidget* parent) : TSettingsPage(parent) {
    setObjectName("MainMenuFrm");
    setWindowTitle("Main Menu");
    resize(519, 441);
    auto* page = new QVBoxLayout(this);

    // Four columns: the version spans columns 1 to 3, the clear button sits at column 3 of the
    // error caption row, and the error text spans all four columns of row 4.
    auto* top = new QGridLayout;
    page->addLayout(top);
    Label30 = Label(this, "Label30", "Sorvan Firmware Version");
    Version = Edit(this, "Version", "Current Version of Firmware Loaded in Vinyl Cutter", true);
    // The read-only version edit is drawn with the window background.
    Version->setBackgroundRole(QPalette::Window);
    Label1 = Label(this, "Label1", "Media Height");
    MediaHeightInch = Edit(this, "MediaHeightInch",
                           "This is the height of the maximum size image that can be drawn.", true);
    LabelHeight = Label(this, "LabelHeight");
    Label2 = Label(this, "Label2", "Position (X, Y)");
    PositionXInch =
        Edit(this, "PositionXInch", "Current position relative to power up position.", true);
    // Only the X edit carries the position tooltip.
    PositionYInch = Edit(this, "PositionYInch", "", true);
    LabelPositionUnits = Label(this, "LabelPositionUnits");
    Label7 = Label(this, "Label7", "Last Saved Error Message");
    LastError = Edit(this, "LastError",
                     "Errors displayed here may be old.  This error occurred as some point in the "
                     "cutters life.",
                     true);
    ClearErrorButton = new QPushButton("Clear Error", this);
    ClearErrorButton->setObjectName("ClearErrorButton");
    ClearErrorButton->setToolTip("Clear error below");
    top->addWidget(Label30, 0, 0);
    top->addWidget(Version, 0, 1, 1, 3);
    top->addWidget(Label1, 1, 0);
    top->addWidget(MediaHeightInch, 1, 1);
    top->addWidget(LabelHeight, 1, 2);
    top->addWidget(Label2, 2, 0);
    top->addWidget(PositionXInch, 2, 1);
    top->addWidget(PositionYInch, 2, 2);
    top->addWidget(LabelPositionUnits, 2, 3);
    top->addWidget(Label7, 3, 0);
    top->addWidget(ClearErrorButton, 3, 3);
    top->addWidget(LastError, 4, 0, 1, 4);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    // Stretch 1 gives the tabs all the extra height of the page.
    page->addWidget(PageControl, 1);

    StateTS = new QWidget;
    StateTS->setObjectName("StateTS");
    auto* states = new QVBoxLayout(StateTS);
    State = MakeRadioGroup(StateTS, "State", " State ", {"Unload", "Pause", "Ready"}, 3,
                           "Current State.");
    CadOverride = MakeRadioGroup(StateTS, "CadOverride", " Cad Override ", {"On", "Off"}, 2,
                                 "If set to On, several HPGL commands are ignored.");
    Mode = MakeRadioGroup(StateTS, "Mode", " Mode", {"Cut", "Draw", "Pounce"}, 1, "Current Mode");
    DynamicForce =
        MakeRadioGroup(StateTS, "DynamicForce", " Dynamic Force ", {"On", "Off"}, 2,
                       "If dynamic is selected the Force and Speed are selected from the "
                       "dynamic power menu.");
    for (QWidget* group : {State, CadOverride, Mode, DynamicForce})
        states->addWidget(group);
    // Keeps the four groups at the top of the tab.
    states->addStretch(1);
    PageControl->addTab(StateTS, "State");

    // Creates a tab sheet, stores it through the member reference, lays out the table rows in its
    // grid and returns the grid so the caller can add more below.
    const auto tab = [this](QWidget*& sheet, const char* name, const char* caption,
                            const auto& rows) {
        sheet = new QWidget;
        sheet->setObjectName(name);
        auto* grid = new QGridLayout(sheet);
        AddPageRows(*this, sheet, grid, rows);
        PageControl->addTab(sheet, caption);
        return grid;
    };
    QGridLayout* knife = tab(KnifeSettingsTS, "KnifeSettingsTS", "Knife Settings", knifeRows);
    // Placed under the last knife row; right-to-left puts the box after its text.
    AllowSpeedCB = new QCheckBox("Allow Auto Speed Change", KnifeSettingsTS);
    AllowSpeedCB->setObjectName("AllowSpeedCB");
    AllowSpeedCB->setLayoutDirection(Qt::RightToLeft);
    // rowCount is the first free row, so the box spans two columns below the table rows.
    knife->addWidget(AllowSpeedCB, knife->rowCount(), 0, 1, 2);
    // The stretch row keeps the knife rows packed at the top.
    knife->setRowStretch(knife->rowCount(), 1);
    QGridLayout* rubber = tab(RubberTS, "RubberTS", "Rubber", rubberRows);
    rubber->setRowStretch(rubber->rowCount(), 1);

    AddButtonRow(page, {CancelButton, OKButton});

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // The normalizer works with Timer1; EditChange and Timer1Timer forward to it.
    normalizer = std::make_unique<TDistanceNormalizer>(Timer1, 1000, &WithoutCutter);
    // Registers the seven distance edits with their digits and factors.
    normalizer->Add(*this, distanceEdits);

    connect(ClearErrorButton, &QPushButton::clicked, this, [this] { ClearErrorButtonClick(); });
    // Mode and DynamicForce call back through OnClick to enable the matching knife rows.
    Mode->OnClick = [this] { ModeClick(); };
    DynamicForce->OnClick = [this] { DynamicForceClick(); };
    connect(AllowSpeedCB, &QCheckBox::clicked, this, [this] { AllowSpeedCBClick(); });
    NoDefaultButtons(this);
    // Publishing last means MainMenuFrm only points at a fully built page.
    MainMenuFrm = this;
}

TMainMenuFrm::~TMainMenuFrm() {
    // Clears the pointer only if it still names this page, so a later page stays published.
    if (MainMenuFrm == this) MainMenuFrm = nullptr;
}

// ---- the controls of the settings operations

QLineEdit* TMainMenuFrm::ControlEdit(TMainControl control) const {
    // Linear scan; a control not in controlEdits, such as State or Mode, gives null.
    for (const auto& c : controlEdits)
        if (c.control == control) return this->*c.edit;
    return nullptr;
}

// Returns the edit's text read back after setting it; for a control with no edit the given text
// comes back unchanged.
std::string TMainMenuFrm::ShowControlText(TMainControl control, const std::string& text) {
    QLineEdit* edit = ControlEdit(control);
    if (!edit) return text;
    SetEditText(edit, text);
    return EditText(edit);
}

// Only the three radio controls are handled; any other control is ignored.
void TMainMenuFrm::ShowControlIndex(TMainControl control, int index) {
    switch (control) {
    case C::CadOverride:
        CadOverride->SetItemIndex(index);
        break;
    case C::State:
        State->SetItemIndex(index);
        break;
    case C::Mode:
        Mode->SetItemIndex(index);
        // Keeps the enabled knife rows in step with the newly shown mode.
        ModeClick();
        break;
    default:
        break;
    }
}

// ---- loading and saving

void TMainMenuFrm::PrepareLoading() {
    // Unit texts are set before loading, and the State tab is shown first.
    ShowUnitLabels(*this, unitLabels);
    PageControl->setCurrentWidget(StateTS);
}

// The shared text buffer is the out-parameter of each read and is reused by the next.
bool TMainMenuFrm::LoadFromCutter() {
    std::string text;
    ReadCadOverride();
    SetEditText(LastError, ReadErrorMessage());
    ReadForce(text);
    // Checked once after the force read; false stops loading here and leaves the remaining fields
    // as they were.
    if (!LoadingMayGoOn()) return false;
    SetEditText(MediaHeightInch, ReadMediaHeight());
    ReadDrawSpeed(text);
    ReadState();
    SetEditText(Version, ReadVersion());
    ReadPosition();
    ReadHoleDistance(text);
    ReadKnifeOffset(text);
    ReadMode();
    ReadTearSize(text);
    ReadMinSpeed();
    ReadMaxSpeed();
    ReadBackupMultiplier(text);
    ReadBackupOffset(text);
    ReadRubberMinimumAngle(text);
    ReadScratchForce(text);
    ReadVectorLength(text);
    // The switch follows the installed query, is remembered in OldDynamicForce so saving writes
    // only on change, and the click handler then enables the force rows.
    DynamicForce->SetItemIndex(SwitchItem(DynamicForceActive()));
    OldDynamicForce = DynamicForce->ItemIndex();
    DynamicForceClick();
    ReadAnticipationVinyl(text);
    // These three edits are not in controlEdits, so their read text is shown here.
    SetEditText(AnticipationVinyl, text);
    ReadAnticipationRubber(text);
    SetEditText(AnticipationRubber, text);
    ReadStencilForce(text);
    SetEditText(StencilForce, text);
    AllowSpeedCB->setChecked(ReadAllowSpeed());
    // Remembered so SaveToCutter writes the box only when the user changes it, then the min and
    // max speed rows are enabled by it.
    OldAllowSpeed = AllowSpeedCB->isChecked();
    AllowSpeedCBClick();
    return true;
}

// Example: a min speed typed as "0" is written as 1 and one typed as "250" as 10; text equal to
// the remembered value is skipped.
void TMainMenuFrm::SaveSpeeds() {
    for (const TSpeedRule& rule : speedRules) {
        const std::string text = EditText(this->*rule.edit);
        const bool integer = KindOf(rule.setting) == TSettingKind::Integer;
        // Only MinSpeed maps to OldMinSpeed; any other integer setting is compared with
        // OldMaxSpeed.
        const std::string remembered =
            integer ? IntegerText(rule.setting == S::MinSpeed ? OldMinSpeed : OldMaxSpeed)
                    : OldDrawSpeed;
        if (text == remembered) continue;
        int32_t n = 0;
        if (!TextToInteger(text, n)) {
            GetDialogs().ShowMessage(rule.invalid, TDialogKind::Warning);
            continue;
        }
        if (n <= 0) n = rule.whenNotAboveZero;
        if (n > 100) n = rule.whenAboveHundred;
        if (!integer) {
            // A non-integer setting gets the clamped number written as text and is not read back.
            WriteValue(rule.setting, IntegerText(n));
            continue;
        }
        WriteInteger(rule.setting, n);
        // The integer speeds are read back right after writing.
        ReadInteger(rule.setting);
    }
}

// Order of writes: force, mode, speeds, the first edit run, state, cad override, dynamic force,
// allow speed, the last edit run, then the options are saved.
void TMainMenuFrm::SaveToCutter() {
    // Writes each edit whose text differs from its remembered text.
    const auto writeChanged = [this](const auto& edits) {
        for (const TChangedEdit& e : edits) {
            const std::string text = EditText(this->*e.edit);
            if (text != this->*e.remembered) WriteValue(e.setting, text);
        }
    };
    // Hands the group, its remembered index and a writer for the setting to SaveChangedItem.
    const auto saveGroup = [this](const TRadioGroup* group, int& remembered, S setting) {
        SaveChangedItem(*group, remembered, [&](int index) { WriteItem(setting, index); });
    };
    if (EditText(Force) != OldForce) WriteForce(EditText(Force));
    saveGroup(Mode, OldMode, S::Mode);
    SaveSpeeds();
    writeChanged(editsBeforeState);
    saveGroup(State, OldState, S::State);
    saveGroup(CadOverride, OldCadOverride, S::CadOverride);
    // The dynamic force choice goes through SaveDynamicForceChoice with the current force text.
    SaveChangedItem(*DynamicForce, OldDynamicForce,
                    [this](int index) { SaveDynamicForceChoice(*this, index, EditText(Force)); });
    if (AllowSpeedCB->isChecked() != OldAllowSpeed) {
        WriteAllowSpeed(AllowSpeedCB->isChecked());
        // Updated at once so a second save does not write the box again.
        OldAllowSpeed = AllowSpeedCB->isChecked();
    }
    writeChanged(editsAtTheEnd);
    GetOption().Save();
}

// Returns true to let the page close. A bad remembered draw speed only warns and closes; the
// current draw speed edit is not used here.
bool TMainMenuFrm::FormCloseQuery() {
    int32_t drawSpeed = 0;
    if (!TextToInteger(OldDrawSpeed, drawSpeed)) {
        GetDialogs().ShowMessage("Invalid draw speed", TDialogKind::Warning);
        return true;
    }
    const auto speed = [](QLineEdit* edit, const char* invalid) {
        int32_t value = 0;
        if (TextToInteger(EditText(edit), value)) return value;
        GetDialogs().ShowMessage(invalid, TDialogKind::Warning);
        // After the warning, the leading digits of the text stand in for the speed.
        return LeadingInteger(EditText(edit));
    };
    const int32_t minSpeed = speed(MinSpeed, "Invalid min speed");
    const int32_t maxSpeed = speed(MaxSpeed, "Invalid max speed");
    // Asks only when auto speed change is allowed and the speeds are unusual, e.g. min 60 with
    // draw 50; answering No keeps the page open.
    if (!AllowSpeedCB->isChecked() || !UnusualLabelSpeeds(drawSpeed, minSpeed, maxSpeed))
        return true;
    return GetDialogs().Ask(SpeedWarningText(minSpeed, maxSpeed), TDialogKind::Confirmation,
                            {TDialogButton::Yes, TDialogButton::No}) == TDialogButton::Yes;
}

// ---- handlers

void TMainMenuFrm::ClearErrorButtonClick() {
    const TConversation talk("Clear Error", TReady::AsItIs);
    // A refused conversation leaves both the cutter error and the shown text as they are.
    if (talk.refused()) return;
    ClearError();
    // Emptied only after ClearError was sent.
    LastError->clear();
}

void TMainMenuFrm::ModeClick() {
    // Enables the knife rows that apply to the selected mode.
    EnableModeRows(KnifeRowsOf(*this), Mode->ItemIndex());
}

void TMainMenuFrm::DynamicForceClick() {
    // Enables the force rows by the dynamic force choice.
    EnableForceRows(KnifeRowsOf(*this), DynamicForce->ItemIndex());
}

void TMainMenuFrm::AllowSpeedCBClick() {
    // The min and max speed rows are editable only while the box is checked.
    SetRowEnabled({MinSpeed, MaxSpeed}, AllowSpeedCB->isChecked());
}

void TMainMenuFrm::EditChange() {
    normalizer->EditChange();
}

void TMainMenuFrm::Timer1Timer() {
    normalizer->TimerTimer();
}

TCutterSettings& MainSettings() {
    // Used while no page exists, so callers always get a settings object.
    static TCutterSettings plain;
    return MainMenuFrm ? static_cast<TCutterSettings&>(*MainMenuFrm) : plain;
}

void ShowMainMenu() {
    // Does nothing while no page has been made.
    if (MainMenuFrm) ShowSettingsPage(*MainMenuFrm);
}
