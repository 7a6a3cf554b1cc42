/*
 * Builds the "Options Menu" page from the groups table, loads the cutter's switches, language,
 * model number and joystick knife offset into radio groups, and on OK writes back only what
 * changed. The load reads the three BeforeTheStop groups, asks LoadingMayGoOn, then reads the
 * other groups, the model and the offset, and takes units and menu level from the program's
 * options. RememberIndexes then copies every cutter group's index into oldIndexes, the baseline
 * that SaveGroups and SaveModel compare against. The save writes the groups, then the model behind
 * the model-change code, then the origin offset, then the joystick text, and stores units and
 * menus.
 */
#include "panel/settings/Options.h"

#include "link/Conversation.h"
#include "link/serial.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/Model.h"
#include "shared/Option.h"
#include "shared/StringUtils.h"
#include "shared/ui/ConversationInput.h"
#include "shared/ui/NoDefaultButtons.h"
#include "shared/ui/RadioGroup.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

TOptionForm* OptionForm = nullptr;

// Model items 0 to 3 carry these numbers in this order; item 4, "Other", has none.
const std::array<const char*, 4> TOptionForm::ModelNumbers = {"583", "591", "1472", "1497"};

namespace {

using F = TOptionForm;
using S = TCutterSetting;

// Empty until SetApplyAdvancedModeHook is called; while empty, MenusClick only changes the option.
std::function<void()> applyAdvancedMode;

using TGroup = TGroupSpec<F>;

// clang-format off
const TGroup groups[] = {
    {&F::AutocadOHCommand, "AutocadOHCommand", " Autocad OH Command", {"On", "Off"}, 2,
     "Some Cad packages require a different output for the OH HPGL command."},
    {&F::OriginOffset, "OriginOffset", " Auto Origin Offset ", {"On", "Off"}, 2,
     "If On a joystick move sets origin to 0,0.  If off move joystick does not effect origin"},
    {&F::AutoFO, "AutoFO", " Auto Tegrion Scan ", {"On", "Off"}, 2,
     "If language select is gerber you can enable this command to have Dudoz preform a Tegrion target scan at the beginning of a job."},
    {&F::ExpandMode, "ExpandMode", " Expand Mode ", {"On", "Off"}, 2,
     "If Expand mode is on margins are reduced slighly."},
    {&F::HighResolutionForce, "HighResolutionForce", " High Resolution Force ", {"On", "Off"}, 2,
     "On force steps 1-1000, off 1-100"},
    {&F::JoyOffset, "JoyOffset", " Joystick Knife Offset ", {"exclude", "include"}, 2,
     "Use include for signlab and exclude for all other artwork generation programs."},
    {&F::Language, "Language", " Language ", {"Hpgl", "Gerber", "Dmpl"}, 3,
     "There are two interpretations for the D and R DMPL/CAMM1 graphics language."},
    {&F::Menus, "Menus", "Menus", {"Normal", "Advanced"}, 2, "Normal or Advanced Menus"},
    {&F::Units, "Units", " Units ", {"English", "Metric"}, 2,
     "Set unit type to english for inches or metric for cm."},
    {&F::Model, "Model", " Model ", {"583", "591", "1472 (safety)", "1497 (safety)", "Other"}, 1,
     "Look and the Serial # tag on your cutter and find the appropriate model and serial number sufix.  Safety mode models have cover."},
    {&F::MediaHeightSensor, "MediaHeightSensor", " Media Heght Sensor ", {"On", "Off"}, 2,
     "Enable/Disable measurment of media height during load"},
};
// clang-format on

// The cutter's groups compared with their remembered index, in the order
// of loading and, but for the origin offset, of saving. A switch selects 0
// for on; the language is its choice index.
enum class TStep : uint8_t {
    BeforeTheStop, // read before the early-stop check
    AfterTheStop,
    AfterTheModel, // read after the stop, written after the model
};
// A member pointer to the page's group, the cutter setting it stands for, and when it is read and
// written.
struct TCutterGroup {
    TRadioGroup* F::*group;
    S setting;
    TStep step;
};
// A group's position here is also its slot in oldIndexes, so the table's count must equal
// ModelSlot (7), checked in RememberIndexes. The origin offset comes last, as the only
// AfterTheModel row.
const TCutterGroup cutterGroups[] = {
    {&F::AutocadOHCommand, S::AutocadOHCommand, TStep::BeforeTheStop},
    {&F::AutoFO, S::AutoFO, TStep::BeforeTheStop},
    {&F::ExpandMode, S::ExpandMode, TStep::BeforeTheStop},
    {&F::Language, S::Language, TStep::AfterTheStop},
    {&F::MediaHeightSensor, S::MediaHeightSensor, TStep::AfterTheStop},
    {&F::HighResolutionForce, S::HighResolutionForce, TStep::AfterTheStop},
    {&F::OriginOffset, S::OriginOffset, TStep::AfterTheModel},
};

// The fifth Model item, chosen when the cutter's number matches no entry of ModelNumbers.
constexpr int OtherModel = 4;

} // namespace

// Replaces any earlier hook; an empty function turns the immediate update off again.
void SetApplyAdvancedModeHook(std::function<void()> hook) {
    applyAdvancedMode = std::move(hook);
}

TOptionForm::TOptionForm(QWidget* parent) : TSettingsPage(parent) {
    setObjectName("OptionForm");
    setWindowTitle("Options Menu");
    resize(600, 520);
    OKButton->setToolTip("Save Changes");
    auto* page = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    page->addLayout(grid, 1);
    // Counts only the groups other than Model, filling two columns row by row: 0 goes to (0,0), 1
    // to (0,1), 2 to (1,0), so the ten groups take rows 0 to 4.
    int index = 0;
    for (const TGroup& g : groups) {
        TRadioGroup* group = MakeRadioGroup(*this, g);
        // The model list runs down the right-hand side.
        if (g.group == &F::Model)
            grid->addWidget(group, 0, 2, 5, 1);
        else
            grid->addWidget(group, index / 2, index % 2), ++index;
    }
    // Hidden, yet still in cutterGroups, so it is read, remembered and compared on save like the
    // others.
    MediaHeightSensor->setVisible(false);
    AddButtonRow(page, {OKButton, CancelButton});
    Menus->OnClick = [this] { MenusClick(); };
    Language->OnClick = [this] { LanguageClick(); };
    // The panel's own choices; the cutter's are held during a wait, as the
    // page's load and save remember them around theirs.
    MarkNeverTalks(Menus);
    MarkNeverTalks(Units);
    NoDefaultButtons(this);
    // The global names the last page built; the destructor clears it only while it still names
    // this one.
    OptionForm = this;
}

TOptionForm::~TOptionForm() {
    if (OptionForm == this) OptionForm = nullptr;
}

// Called once all indexes are set, so a group the user leaves untouched compares equal on save and
// is not written.
void TOptionForm::RememberIndexes() {
    static_assert(std::size(cutterGroups) == ModelSlot, "the model's index after the groups'");
    for (size_t i = 0; i < std::size(cutterGroups); ++i)
        oldIndexes[i] = (this->*cutterGroups[i].group)->ItemIndex();
    oldIndexes[ModelSlot] = Model->ItemIndex();
}

// True picks the three BeforeTheStop rows; false picks the other four, origin offset included,
// because only BeforeTheStop is tested here.
void TOptionForm::ReadGroups(TCutterSettings& settings, bool beforeTheStop) {
    for (const TCutterGroup& g : cutterGroups)
        if ((g.step == TStep::BeforeTheStop) == beforeTheStop)
            (this->*g.group)->SetItemIndex(settings.ReadItem(g.setting));
}

// False writes the six rows other than the origin offset in table order; true writes only the
// origin offset. Row i is compared with oldIndexes[i].
void TOptionForm::SaveGroups(TCutterSettings& settings, bool afterTheModel) {
    for (size_t i = 0; i < std::size(cutterGroups); ++i) {
        const TCutterGroup& g = cutterGroups[i];
        if ((g.step == TStep::AfterTheModel) != afterTheModel) continue;
        SaveChangedItem(*(this->*g.group), oldIndexes[i],
                        [&](int index) { settings.WriteItem(g.setting, index); });
    }
}

// False with no main menu window, or when more than one error came in the first reads; then the
// later groups keep their old indexes and nothing is remembered.
bool TOptionForm::LoadFromCutter() {
    TMainMenuFrm* settings = MainMenuFrm;
    if (!settings) return false;
    ReadGroups(*settings, /*beforeTheStop=*/true);
    if (!LoadingMayGoOn()) return false;
    ReadGroups(*settings, /*beforeTheStop=*/false);
    const std::string model = settings->ReadValue(S::Model);
    OldJoyOffset = settings->ReadValue(S::JoyOffset);
    // "Include" is the same word: an untouched page must not rewrite it.
    JoyOffset->SetItemIndex(SameText(OldJoyOffset, "include") ? 1 : 0);
    const Toption& option = GetOption();
    // "Other" first, so a number that matches none, or an empty reply, leaves it chosen; a match
    // overwrites it.
    Model->SetItemIndex(OtherModel);
    Menus->SetItemIndex(option.Advanced ? 1 : 0);
    for (size_t i = 0; i < ModelNumbers.size(); ++i)
        if (model == ModelNumbers[i]) Model->SetItemIndex(int(i));
    Units->SetItemIndex(option.Units ? 1 : 0);
    // The hidden sensor group keeps what the cutter holds: an untouched
    // page must not switch the sensor off.
    RememberIndexes();
    // Enables the Tegrion scan switch to match the language just loaded.
    LanguageClick();
    return true;
}

// Runs only when the Model index differs from the remembered one. If the choice is "Other" (4),
// nothing (-1), or the code is refused, the group goes back to the remembered index, and
// SaveChangedItem then remembers that same index.
void TOptionForm::SaveModel(TCutterSettings& settings) {
    int& remembered = oldIndexes[ModelSlot];
    SaveChangedItem(*Model, remembered, [&](int index) {
        // "Other" stands for no model number: nothing to confirm or write.
        if (index >= 0 && index < int(ModelNumbers.size())) {
            const char* number = ModelNumbers[size_t(index)];
            // Picking item 2 confirms "1472"; only an accepted dialog writes it.
            if (ConfirmModelChange(number) == QDialog::Accepted) {
                settings.WriteModel(number);
                return;
            }
        }
        // Restoring the group first means what SaveChangedItem remembers afterwards is the old
        // choice, not the refused one.
        Model->SetItemIndex(remembered);
    });
}

void TOptionForm::SaveToCutter() {
    TMainMenuFrm* settings = MainMenuFrm;
    if (!settings) return;
    ReadiedPort("Save Options", TReady::Opened);
    SaveGroups(*settings, /*afterTheModel=*/false);
    SaveModel(*settings);
    SaveGroups(*settings, /*afterTheModel=*/true);
    // -1, nothing chosen, writes nothing and keeps OldJoyOffset.
    const int joy = JoyOffset->ItemIndex();
    if (joy >= 0) {
        const std::string text = joy == 1 ? "include" : "exclude";
        // Compared with the last text read or written, so only a real change is sent.
        if (!SameText(text, OldJoyOffset)) {
            OldJoyOffset = text;
            settings->WriteJoyOffset(text);
        }
    }
    Toption& option = GetOption();
    // A -1 index is stored as 0, inches.
    option.Units = uint8_t(std::max(0, Units->ItemIndex()));
    // Stored even on the "none" port, since this page is not cutter-only.
    option.Advanced = Menus->ItemIndex() == 1;
}

// ---- handlers

void TOptionForm::MenusClick() {
    // Takes effect at the click, before OK, then lets the main window show or hide the advanced
    // controls.
    GetOption().Advanced = Menus->ItemIndex() == 1;
    if (applyAdvancedMode) applyAdvancedMode();
}

void TOptionForm::LanguageClick() {
    // Only Gerber (index 1) enables the scan switch; any other index, -1 included, disables it.
    AutoFO->setEnabled(Language->ItemIndex() == 1);
}

void ShowOptionsMenu() {
    // Does nothing until the page has been built.
    if (OptionForm) ShowSettingsPage(*OptionForm);
}
