#pragma once
// The main settings page "Main Menu": state, mode, cad override, dynamic
// force, the knife and rubber settings, the firmware version, media
// height, head position and last error. Its one instance is also where
// every other page and window reads and writes the cutter's settings
// (TCutterSettings).
#include "panel/settings/CutterSettings.h"
#include "panel/settings/SettingsPage.h"

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTimer;
class QWidget;
class TRadioGroup;

// "Warning: Unusual setting for min(" ... "Is this what you intended?".
std::string SpeedWarningText(int32_t minSpeed, int32_t maxSpeed);
// The label-mode speeds are unusual: the maximum below the draw speed or
// 50, the minimum above 50 or above the draw speed.
bool UnusualLabelSpeeds(int32_t drawSpeed, int32_t minSpeed, int32_t maxSpeed);

// What the page asks of the dynamic force window: True when the cutter's
// dynamic force table holds points. Unset, the page takes False.
void SetDynamicForceActive(std::function<bool()> query);
// The installed query's answer; False while none is installed.
bool DynamicForceActive();
// A page's changed dynamic force choice: on (index 0) is made in the
// dynamic force window only, so the user is told; off writes the plain
// force, which turns the dynamic force off.
void SaveDynamicForceChoice(TCutterSettings& settings, int index, const std::string& force,
                            TRefusal refusal = TRefusal::Answer);

class TMainMenuFrm : public TSettingsPage, public TCutterSettings {
    Q_OBJECT
public:
    explicit TMainMenuFrm(QWidget* parent = nullptr);
    ~TMainMenuFrm() override;

    // ---- outside the tabs
    QLabel* Label30;
    QLineEdit* Version;
    QLabel* Label1;
    QLineEdit* MediaHeightInch;
    QLabel* LabelHeight;
    QLabel* Label2;
    QLineEdit* PositionXInch;
    QLineEdit* PositionYInch;
    QLabel* LabelPositionUnits;
    QLabel* Label7;
    QLineEdit* LastError;
    QPushButton* ClearErrorButton;
    QTabWidget* PageControl;
    QTimer* Timer1;
    // ---- "State"
    QWidget* StateTS;
    TRadioGroup* State = nullptr;
    TRadioGroup* CadOverride = nullptr;
    TRadioGroup* Mode = nullptr;
    TRadioGroup* DynamicForce = nullptr;
    // ---- "Knife Settings"
    QWidget* KnifeSettingsTS;
    QLabel* LabelDrawSpeed;
    QLabel* LabelUnitsDrawSpeed;
    QLineEdit* DrawSpeed;
    QLabel* LabelForce;
    QLabel* LabelUnitsForce;
    QLineEdit* Force;
    QLabel* LabelKnifeOffset;
    QLabel* LabelUnitsKnifeOffset;
    QLineEdit* KnifeOffset;
    QLabel* LabelHoleDistance;
    QLabel* LabelUnitsHoleDistance;
    QLineEdit* HoleDistance;
    QLabel* LabelTearSize;
    QLabel* LabelUnitsTearSize;
    QLineEdit* TearSize;
    QLabel* LabelMinSpeed;
    QLabel* LabelRangeMinSpeed;
    QLineEdit* MinSpeed;
    QLabel* LabelMaxSpeed;
    QLabel* LabelRangeMaxSpeed;
    QLineEdit* MaxSpeed;
    QCheckBox* AllowSpeedCB;
    // ---- "Rubber"
    QWidget* RubberTS;
    QLabel* Label20;
    QLabel* LabelScratch;
    QLineEdit* ScratchForce;
    QLabel* Label26;
    QLabel* Label27;
    QLineEdit* BackupMultiplier;
    QLabel* Label22;
    QLabel* LabelRubberBackupOffset;
    QLineEdit* BackupOffset;
    QLabel* Label25;
    QLabel* Label24;
    QLineEdit* MinimumAngle;
    QLabel* Label29;
    QLabel* LabelBriskoVectorLength;
    QLineEdit* VectorLength;
    QLabel* Label11;
    QLabel* Label12;
    QLineEdit* StencilForce;
    QLabel* Label14;
    QLabel* VinylLabel;
    QLineEdit* AnticipationVinyl;
    QLabel* Label16;
    QLabel* RubberLabel;
    QLineEdit* AnticipationRubber;

    bool LoadFromCutter() override;
    void SaveToCutter() override;
    void PrepareLoading() override;
    bool FormCloseQuery() override;

    // ---- handlers
    void ClearErrorButtonClick();
    void ModeClick();
    void DynamicForceClick();
    void AllowSpeedCBClick();
    void EditChange();
    void Timer1Timer();

protected:
    std::string ShowControlText(TMainControl control, const std::string& text) override;
    void ShowControlIndex(TMainControl control, int index) override;

private:
    QLineEdit* ControlEdit(TMainControl control) const;
    void SaveSpeeds();
    std::unique_ptr<TDistanceNormalizer> normalizer;
};

extern TMainMenuFrm* MainMenuFrm;

// The settings operations of the main settings page; while there is no
// page (a window made without it), a plain instance of their own.
TCutterSettings& MainSettings();

// Runs the main settings page.
void ShowMainMenu();
