#pragma once
// The options page "Options Menu": the cutter's option switches, its model
// number behind the model-change code, and the program's units and menu
// level.
#include "panel/settings/SettingsPage.h"

#include <array>
#include <functional>
#include <string>

class TCutterSettings;
class TRadioGroup;

// What the page asks of the main window to show or hide the advanced
// controls at once. Unset, the menu level only changes the setting.
void SetApplyAdvancedModeHook(std::function<void()> hook);

class TOptionForm : public TSettingsPage {
    Q_OBJECT
public:
    explicit TOptionForm(QWidget* parent = nullptr);
    ~TOptionForm() override;

    TRadioGroup* AutocadOHCommand = nullptr;
    TRadioGroup* OriginOffset = nullptr;
    TRadioGroup* AutoFO = nullptr;
    TRadioGroup* ExpandMode = nullptr;
    TRadioGroup* HighResolutionForce = nullptr;
    TRadioGroup* JoyOffset = nullptr;
    TRadioGroup* Language = nullptr;
    TRadioGroup* Menus = nullptr;
    TRadioGroup* Units = nullptr;
    TRadioGroup* Model = nullptr;
    TRadioGroup* MediaHeightSensor = nullptr; // never visible

    // The model numbers of the first four Model items.
    static const std::array<const char*, 4> ModelNumbers;

    bool LoadFromCutter() override;
    void SaveToCutter() override;
    // Units and menus are the program's own, saved without a cutter too.
    bool CutterValuesOnly() const override { return false; }

    // ---- handlers
    void MenusClick();
    void LanguageClick();

    // The joystick knife offset as last read from or written to the cutter.
    std::string OldJoyOffset;

private:
    // The groups of the cutter's switches and language, before or after
    // the early-stop check of the load and the model of the save.
    void ReadGroups(TCutterSettings& settings, bool beforeTheStop);
    void SaveGroups(TCutterSettings& settings, bool afterTheModel);
    void RememberIndexes();
    void SaveModel(TCutterSettings& settings);
    // The cutter groups' remembered indexes in their table's order, then
    // the model's.
    static constexpr size_t ModelSlot = 7;
    std::array<int, ModelSlot + 1> oldIndexes{};
};

extern TOptionForm* OptionForm;

// Runs the options page.
void ShowOptionsMenu();
