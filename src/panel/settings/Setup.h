#pragma once
// The setup page "SetupForm": the cutting settings of the cutter's current
// setup, storing and loading setups 1 to 6, and the default settings.
// Every read and write goes through the main settings page's operations;
// an edit is written when its modified flag is set.
#include "panel/settings/SettingsPage.h"

#include <array>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TRadioGroup;

class TSetupForm : public TSettingsPage {
    Q_OBJECT
public:
    explicit TSetupForm(QWidget* parent = nullptr);
    ~TSetupForm() override;

    QLabel* LabelSetupNumber;
    QLabel* LabelRangeSetupNumber;
    QLineEdit* SetupNumber;
    QLabel* LabelDrawSpeed;
    QLabel* LabelUnitsDrawSpeed;
    QLineEdit* DrawSpeed;
    QLabel* LabelMoveSpeed;
    QLabel* LabelUnitsMoveSpeed;
    QLineEdit* MoveSpeed;
    QLabel* LabelForce;
    QLabel* LabelUnitsForce;
    QLineEdit* Force;
    QLabel* LabelKnifeOffset;
    QLabel* LabelUnitsKnifeOffset;
    QLineEdit* KnifeOffset;
    QLabel* LabelMinimumAngle;
    QLabel* LabelUnitsMinimumAngle;
    QLineEdit* MinimumAngle;
    QLabel* LabelHoleDistance;
    QLabel* LabelUnitsHoleDistance;
    QLineEdit* HoleDistance;
    QLabel* LabelTearSize;
    QLabel* LabelUnitsTearSize;
    QLineEdit* TearSize;
    QLabel* LabelAcceleration;
    QLabel* LabelUnitsAcceleration;
    QLineEdit* Acceleration;
    QLabel* LabelLoadSpeed;
    QLabel* LabelUnitsLoadSpeed;
    QLineEdit* LoadSpeed;
    QLabel* LabelLoadLengthCaption;
    QLabel* LabelLoadLength;
    QLineEdit* LoadLengthInch;

    TRadioGroup* CoordinateSystem = nullptr;
    TRadioGroup* SpeedResolution = nullptr;
    TRadioGroup* Mode = nullptr;
    TRadioGroup* DynamicForce = nullptr;
    TRadioGroup* CadOverride = nullptr;
    TRadioGroup* ServiceLoop = nullptr;

    QPushButton* SaveSetupButton;
    QPushButton* LoadSetupButton;
    QPushButton* RestoreDefaultButton;
    QTimer* Timer1;

    bool LoadFromCutter() override;
    void SaveToCutter() override;
    void PrepareLoading() override;

    // ---- handlers
    void SaveSetupButtonClick();
    void LoadSetupButtonClick();
    void RestoreDefaultButtonClick();
    void ModeClick();
    void DynamicForceClick();
    void EditChange();
    void Timer1Timer();

private:
    // The six groups' indexes, as loaded.
    void RememberIndexes();
    std::array<int, 6> oldIndexes{};
    std::unique_ptr<TDistanceNormalizer> normalizer;
};

extern TSetupForm* SetupForm;

// Runs the setup page.
void ShowSetupMenu();
