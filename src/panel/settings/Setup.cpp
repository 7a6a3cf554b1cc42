/*
 * Builds the setup page from two tables: edit rows (rows) and radio groups (groups), so layout,
 * loading and saving all walk them in the same order. LoadFromCutter reads every row and group
 * through the main settings page (MainMenuFrm), then records each group's item in oldIndexes.
 * SaveToCutter writes only edits whose modified flag is set, and passes each group with its
 * remembered index to SaveChangedItem. The Load and Save Setup buttons ask the cutter to load or
 * store the setup named in SetupNumber, around a reload or a write of the page. A distance
 * normalizer driven by Timer1 reformats the distance edits and is flushed before any write.
 */
#include "panel/settings/Setup.h"

#include "link/Conversation.h"
#include "link/serial.h"
#include "panel/settings/MainMenu.h"
#include "shared/Option.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/ui/RadioGroup.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// Set by the constructor and cleared by the destructor only while it still points at that
// instance; ShowSetupMenu does nothing while it is null.
TSetupForm* SetupForm = nullptr;

namespace {

using F = TSetupForm;
using S = TCutterSetting;

// How a row's value travels.
enum class TIo : uint8_t { Setting, SetupNumber, LoadLength };

// Adds to a page row the path its value takes, and for TIo::Setting the cutter setting read and
// written; rows on the other paths carry S::Count, which no read or write here uses.
struct TRow : TPageRow<F> {
    TIo io;
    S setting;
};

// clang-format off
const TRow rows[] = {
    {{&F::LabelSetupNumber, &F::LabelRangeSetupNumber, &F::SetupNumber, {"LabelSetupNumber", "LabelRangeSetupNumber", "SetupNumber"},
     "Setup Number", "1 - 6", "Setting number displayed, to load, or to save."}, TIo::SetupNumber, S::Count},
    {{&F::LabelDrawSpeed, &F::LabelUnitsDrawSpeed, &F::DrawSpeed, {"LabelDrawSpeed", "LabelUnitsDrawSpeed", "DrawSpeed"},
     "Draw Speed", "1 - 100 %", "This is the rate the head moves with the knife is down."}, TIo::Setting, S::DrawSpeed},
    {{&F::LabelMoveSpeed, &F::LabelUnitsMoveSpeed, &F::MoveSpeed, {"LabelMoveSpeed", "LabelUnitsMoveSpeed", "MoveSpeed"},
     "Move Speed", "1 - 100 %", "This is the rate head moves when the knife is up."}, TIo::Setting, S::MoveSpeed},
    {{&F::LabelForce, &F::LabelUnitsForce, &F::Force, {"LabelForce", "LabelUnitsForce", "Force"},
     "Force", "1 - 100.0 %", "This is the force setting used while cutting (controls cut depth)"}, TIo::Setting, S::Force},
    {{&F::LabelKnifeOffset, &F::LabelUnitsKnifeOffset, &F::KnifeOffset, {"LabelKnifeOffset", "LabelUnitsKnifeOffset", "KnifeOffset"},
     "Knife Offset", nullptr, "The tip of the drag knife is off center.  This is how much off center."}, TIo::Setting, S::KnifeOffset},
    {{&F::LabelMinimumAngle, &F::LabelUnitsMinimumAngle, &F::MinimumAngle, {"LabelMinimumAngle", "LabelUnitsMinimumAngle", "MinimumAngle"},
     "Minimum Angle", "1 - 35 degrees", "This value is used to decide when to do a knife rotate when drawing a shape on the cutter.  Larger number cut faster at poorer quality."}, TIo::Setting, S::MinAngle},
    {{&F::LabelHoleDistance, &F::LabelUnitsHoleDistance, &F::HoleDistance, {"LabelHoleDistance", "LabelUnitsHoleDistance", "HoleDistance"},
     "Hole Distance", nullptr, "In pounce mode this is the distance between holes."}, TIo::Setting, S::HoleDistance},
    {{&F::LabelTearSize, &F::LabelUnitsTearSize, &F::TearSize, {"LabelTearSize", "LabelUnitsTearSize", "TearSize"},
     "Tear Size", nullptr, "In pounce mode this is how much the cutter moves while the pounce tool is down."}, TIo::Setting, S::TearSize},
    {{&F::LabelAcceleration, &F::LabelUnitsAcceleration, &F::Acceleration, {"LabelAcceleration", "LabelUnitsAcceleration", "Acceleration"},
     "Acceleration", "1 - 16    8 feet / sec / sec", "This is the rate at which vectors accelerate"}, TIo::Setting, S::Acceleration},
    {{&F::LabelLoadSpeed, &F::LabelUnitsLoadSpeed, &F::LoadSpeed, {"LabelLoadSpeed", "LabelUnitsLoadSpeed", "LoadSpeed"},
     "Load Speed", "1 - 66 %", "During the load cycle this is the rate the x axis moves."}, TIo::Setting, S::LoadSpeed},
    {{&F::LabelLoadLengthCaption, &F::LabelLoadLength, &F::LoadLengthInch, {"LabelLoadLengthCaption", "LabelLoadLength", "LoadLengthInch"},
     "Load Length", nullptr, "This is the size of the frame loaded during the load cycle in units of inches"}, TIo::LoadLength, S::Count},
};
// Rows read before the early-stop check: setup number, draw and move speed.
constexpr size_t rowsBeforeStop = 3;

// PrepareLoading hands this table to ShowUnitLabels, which fills these four unit labels with the
// inch or the cm text.
const TUnitLabel<F> unitLabels[] = {
    {&F::LabelUnitsKnifeOffset,  "0.001 - 0.1 inch", "0.0025 - 0.254 cm"},
    {&F::LabelUnitsHoleDistance, "0.01 - 1 inch",    "0.025 - 2.54 cm"},
    {&F::LabelUnitsTearSize,     "0.008 - 0.1 inch", "0.02 - 0.254 cm"},
    {&F::LabelLoadLength,        "1 - 100 inch",     "3 - 254 cm"},
};

// The constructor registers these four edits with the normalizer; each row's two numbers are
// passed on as they stand.
const TDistanceEdit<F> distanceEdits[] = {
    {&F::KnifeOffset,    3, 1},
    {&F::HoleDistance,   3, 10},
    {&F::TearSize,       3, 1},
    {&F::LoadLengthInch, 0, 1},
};

// The groups in the order of loading and saving, each a switch or choice
// of the cutter; the dynamic force, last, has rules of its own.
struct TGroup : TGroupSpec<F> {
    S setting;      // S::Count: the dynamic force
    int onItem = 0; // a switch's item for on
};
// oldIndexes[i] belongs to groups[i], so reordering this table moves both the side column and the
// remembered indexes; the static_assert below keeps the count at the array's six.
const TGroup groups[] = {
    {{&F::CoordinateSystem, "CoordinateSystem", " Coordinate System ", {"Long X", "Long Y", "Center", "Rotate 180"}, 2,
     "Selected coordinate systems for the setting."}, S::CoordinateSystem},
    // The second item is the 1 to 1000 % scale.
    {{&F::SpeedResolution, "SpeedResolution", " Speed Resolution ", {"1 - 100 %", "1 - 1000 %"}, 2,
     "Selected Units of measure for speed.  Use 1-1000% for fine control on Kalvit cutter."}, S::SpeedResolution, 1},
    {{&F::Mode, "Mode", " Mode", {"Cut", "Draw", "Pounce"}, 3, "Current State."}, S::Mode},
    {{&F::ServiceLoop, "ServiceLoop", " Service Loop ", {"On", "Off"}, 2,
     "If you are pulling from a roll of media you can turn service loop on to have the cutter make a service loop."}, S::ServiceLoop},
    {{&F::CadOverride, "CadOverride", " Cad Override ", {"On", "Off"}, 2, "If set to On, several HPGL commands are ignored."},
     S::CadOverride},
    {{&F::DynamicForce, "DynamicForce", " Dynamic Force ", {"On", "Off"}, 2,
     "If dynamic is selected the Force and Speed are selected from the dynamic force menu."}, S::Count},
};
// clang-format on

static_assert(std::size(groups) == 6, "one remembered index per group");

// setAutoDefault(false) keeps the button from becoming the dialog's default while it has focus.
QPushButton* Button(QWidget* parent, const char* name, const char* text, const char* hint) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The page is a row: the edit grid on the left, the radio groups stacked on the right, and the
// buttons under the edit rows.
TSetupForm::TSetupForm(QWidget* parent) : TSettingsPage(parent) {
    setObjectName("SetupForm");
    setWindowTitle("SetupForm");
    resize(640, 560);
    OKButton->setToolTip("Save Changes");
    auto* page = new QHBoxLayout(this);
    auto* grid = new QGridLayout;
    page->addLayout(grid, 1);
    // AddPageRows returns the first grid line after the rows; the button grid goes there, and the
    // line after it takes the stretch.
    const int line = AddPageRows(*this, this, grid, rows);
    auto* side = new QVBoxLayout;
    page->addLayout(side);
    for (const TGroup& g : groups)
        side->addWidget(MakeRadioGroup(*this, g));
    side->addStretch(1);

    SaveSetupButton = Button(this, "SaveSetupButton", "Save Setup",
                             "Save Data to cutter and then save to eerom.");
    LoadSetupButton =
        Button(this, "LoadSetupButton", "Load Setup",
               "After entering a setup number click here to load the setup and update form.");
    RestoreDefaultButton = Button(this, "RestoreDefaultButton", "Restore Default",
                                  "Run Diagnostic 43 to set the settings to their default values");
    auto* buttons = new QGridLayout;
    buttons->addWidget(SaveSetupButton, 0, 0);
    buttons->addWidget(LoadSetupButton, 0, 1);
    buttons->addWidget(RestoreDefaultButton, 0, 2);
    // OKButton and CancelButton come from TSettingsPage; only their placement is set here.
    buttons->addWidget(OKButton, 1, 0);
    buttons->addWidget(CancelButton, 1, 1);
    grid->addLayout(buttons, line, 0, 1, 3);
    // The empty stretched line below the buttons keeps the rows at the top when the page grows.
    grid->setRowStretch(line + 1, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    // Timer1 drives the normalizer; SaveToCutter runs the normalizer's timer step itself and then
    // stops this timer.
    normalizer = std::make_unique<TDistanceNormalizer>(Timer1, 2000, &WithoutCutter);
    normalizer->Add(*this, distanceEdits);

    // Both handlers also run at the end of LoadFromCutter, so the enabled rows follow the loaded
    // items as well as clicks.
    Mode->OnClick = [this] { ModeClick(); };
    DynamicForce->OnClick = [this] { DynamicForceClick(); };
    connect(SaveSetupButton, &QPushButton::clicked, this, [this] { SaveSetupButtonClick(); });
    connect(LoadSetupButton, &QPushButton::clicked, this, [this] { LoadSetupButtonClick(); });
    connect(RestoreDefaultButton, &QPushButton::clicked, this,
            [this] { RestoreDefaultButtonClick(); });
    NoDefaultButtons(this);
    // Registers this instance for ShowSetupMenu.
    SetupForm = this;
}

// The check keeps a destructed older page from clearing a newer page's registration.
TSetupForm::~TSetupForm() {
    if (SetupForm == this) SetupForm = nullptr;
}

void TSetupForm::PrepareLoading() {
    ShowUnitLabels(*this, unitLabels);
}

// Returns false with no main settings page, or when LoadingMayGoOn refuses after the first three
// rows; rows read before the stop keep their new text. Each row's io picks its reader. Groups are
// set next, then their indexes are remembered, so a later save sends only the items changed after
// this load.
bool TSetupForm::LoadFromCutter() {
    TMainMenuFrm* settings = MainMenuFrm;
    if (!settings) return false;
    // A refusal read would show as a value: "0.000", or the last item.
    constexpr TRefusal refusal = TRefusal::Fails;
    for (size_t i = 0; i < std::size(rows); ++i) {
        // Checked once, at i == 3: after setup number, draw speed and move speed.
        if (i == rowsBeforeStop && !LoadingMayGoOn()) return false;
        const TRow& row = rows[i];
        std::string text;
        switch (row.io) {
        case TIo::Setting:
            text = settings->ReadValue(row.setting, refusal);
            break;
        case TIo::SetupNumber:
            text = settings->ReadSetupNumber(refusal);
            break;
        case TIo::LoadLength:
            // This reader fills text through its argument rather than returning it.
            settings->ReadLoadLength(text, refusal);
            break;
        }
        // The text clears the modified flag: the row is marked saved as it
        // loads, so keys typed into it later in the load's wait are written.
        SetEditText(this->*row.edit, text);
    }
    for (const TGroup& g : groups) {
        // S::Count marks the dynamic force, which comes from DynamicForceActive mapped through
        // SwitchItem, not from ReadItem.
        const bool dynamicForce = g.setting == S::Count;
        (this->*g.group)
            ->SetItemIndex(dynamicForce ? SwitchItem(DynamicForceActive())
                                        : settings->ReadItem(g.setting, g.onItem, refusal));
    }
    // Must follow the SetItemIndex calls: remembering earlier would make every loaded item look
    // changed to the next save.
    RememberIndexes();
    ModeClick();
    DynamicForceClick();
    return true;
}

// Copies each group's current item into oldIndexes, the baseline SaveChangedItem compares against.
void TSetupForm::RememberIndexes() {
    for (size_t i = 0; i < std::size(groups); ++i)
        oldIndexes[i] = (this->*groups[i].group)->ItemIndex();
}

// Writes rows first, then groups. Returns at once without MainMenuFrm.
void TSetupForm::SaveToCutter() {
    TMainMenuFrm* settings = MainMenuFrm;
    if (!settings) return;
    const TWaitCursor wait;
    // A refused write keeps its flag and is reported, as a lost one.
    constexpr TRefusal refusal = TRefusal::Fails;
    // A normalisation still to come would rewrite an edit after its write,
    // and the next OK would write it again.
    normalizer->TimerTimer();
    Timer1->stop(); // its own rewrites restarted it
    ReadiedPort("Save Setup", TReady::Opened);
    for (const TRow& row : rows) {
        QLineEdit* edit = this->*row.edit;
        // Rows loaded or saved and left untouched have a clear flag and are skipped. The
        // setup-number row has no write here; its text is used by the Save and Load Setup buttons.
        if (!edit->isModified()) continue;
        // A row refused or lost keeps its flag, so the next save sends it
        // again; so does one typed into during its own write.
        const std::string text = EditText(edit);
        const bool written = WentThrough([&] {
            if (row.io == TIo::Setting) settings->WriteValue(row.setting, text, refusal);
            if (row.io == TIo::LoadLength) settings->WriteLoadLength(text, refusal);
        });
        if (written && EditText(edit) == text) edit->setModified(false);
    }
    for (size_t i = 0; i < std::size(groups); ++i) {
        const TGroup& g = groups[i];
        // The dynamic force choice is written with the Force edit's text; every other group
        // through WriteItem with its onItem.
        SaveChangedItem(*(this->*g.group), oldIndexes[i], [&](int index) {
            if (g.setting == S::Count)
                SaveDynamicForceChoice(*settings, index, EditText(Force), refusal);
            else
                settings->WriteItem(g.setting, index, g.onItem, refusal);
        });
    }
}

// ---- handlers

void TSetupForm::SaveSetupButtonClick() {
    // Nothing is sent when the conversation is refused. After the page is written, the cutter is
    // asked to store it under the setup number only while the main page and a port exist.
    const TConversation talk("Save Setup", TReady::Opened);
    if (talk.refused()) return;
    ReportFailedWrites([this] {
        SaveToCutter();
        if (MainMenuFrm && MainComPort())
            MainMenuFrm->SaveSetup(EditText(SetupNumber), TRefusal::Fails);
    });
}

// A load is judged by the port's error count: cleared before LoadSetup and read after it, so only
// errors of this load count. With no port afterwards the load counts as failed.
void TSetupForm::LoadSetupButtonClick() {
    const TConversation talk("Load Setup", TReady::Opened);
    if (talk.refused()) return;
    TMainMenuFrm* settings = MainMenuFrm;
    if (!settings) return;
    // Does nothing without a port.
    const auto clearCount = [] {
        if (const std::shared_ptr<TSerial> port = MainComPort()) port->error_count.store(0);
    };
    clearCount();
    // A refused load leaves the current settings, which the reload shows.
    settings->LoadSetup(EditText(SetupNumber));
    const std::shared_ptr<TSerial> port = MainComPort();
    const bool loaded = port && port->error_count.load() == 0;
    // A count left from earlier requests would end a good reload early.
    clearCount();
    // The page would go on showing the values of the setup before.
    if (!LoadSucceeded(loaded && LoadFromCutter())) reject();
}

void TSetupForm::RestoreDefaultButtonClick() {
    const TConversation talk("Restore Default", TReady::AsItIs);
    // Sent only when the conversation is granted; nothing is read back and the page's values are
    // left as shown.
    if (talk) talk.Port()->send_text("\x1b.cdiag_run;43:");
}

// Passes the current Mode item to EnableModeRows, which sets which knife rows are usable.
void TSetupForm::ModeClick() {
    EnableModeRows(KnifeRowsOf(*this), Mode->ItemIndex());
}

// Passes the DynamicForce item to EnableForceRows.
void TSetupForm::DynamicForceClick() {
    EnableForceRows(KnifeRowsOf(*this), DynamicForce->ItemIndex());
}

void TSetupForm::EditChange() {
    normalizer->EditChange();
}

void TSetupForm::Timer1Timer() {
    normalizer->TimerTimer();
}

// Shows the registered page; nothing happens before the constructor has run.
void ShowSetupMenu() {
    if (SetupForm) ShowSettingsPage(*SetupForm, "Setup");
}
