#pragma once
// The main settings page "Main Menu". For now the window with the controls
// that the advanced mode shows and hides; its reading and writing of the
// cutter's settings come with the settings pages.
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class TRadioGroup;

class TMainMenuFrm : public QDialog {
    Q_OBJECT
public:
    explicit TMainMenuFrm(QWidget* parent = nullptr);
    ~TMainMenuFrm() override;

    TRadioGroup* DynamicForce;
    QLabel* Label20;
    QLabel* LabelScratch;
    QLineEdit* ScratchForce;
    QLabel* Label26;
    QLabel* Label27;
    QLineEdit* BackupMultiplier;
    QLabel* Label22;
    QLabel* LabelRubberBackupOffset;
    QLineEdit* BackupOffset;
    QLabel* Label29;
    QLabel* LabelBriskoVectorLength;
    QLineEdit* VectorLength;
    QLabel* Label14;
    QLabel* RubberLabel;
    QLineEdit* AnticipationVinyl;
    QLabel* Label16;
    QLabel* VinylLabel;
    QLineEdit* AnticipationRubber;
    QCheckBox* AllowSpeedCB;
    QLabel* LabelMinSpeed;
    QLabel* LabelMaxSpeed;
    QLabel* LabelRangeMinSpeed;
    QLabel* LabelRangeMaxSpeed;
    QLineEdit* MaxSpeed;
    QLineEdit* MinSpeed;
};

extern TMainMenuFrm* MainMenuFrm;

// Opens the main settings page.
void ShowMainMenu();
