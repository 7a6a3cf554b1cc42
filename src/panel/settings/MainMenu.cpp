#include "panel/settings/MainMenu.h"

#include "panel/settings/RadioGroup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

TMainMenuFrm* MainMenuFrm = nullptr;

namespace {
// One row of the page: a name label, a range label and the edit.
struct TRow {
    QLabel*& name;
    QLabel*& range;
    QLineEdit*& edit;
    const char* objectName[3];
};
} // namespace

TMainMenuFrm::TMainMenuFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("MainMenuFrm");
    setWindowTitle("Main Menu");
    resize(519, 441);
    auto* grid = new QGridLayout(this);
    DynamicForce = new TRadioGroup(" Dynamic Force ", {"On", "Off"}, 2, this);
    DynamicForce->setObjectName("DynamicForce");
    grid->addWidget(DynamicForce, 0, 0, 1, 3);
    const TRow rows[] = {
        {Label20, LabelScratch, ScratchForce, {"Label20", "LabelScratch", "ScratchForce"}},
        {Label26, Label27, BackupMultiplier, {"Label26", "Label27", "BackupMultiplier"}},
        {Label22,
         LabelRubberBackupOffset,
         BackupOffset,
         {"Label22", "LabelRubberBackupOffset", "BackupOffset"}},
        {Label29,
         LabelBriskoVectorLength,
         VectorLength,
         {"Label29", "LabelBriskoVectorLength", "VectorLength"}},
        {Label14, VinylLabel, AnticipationVinyl, {"Label14", "VinylLabel", "AnticipationVinyl"}},
        {Label16,
         RubberLabel,
         AnticipationRubber,
         {"Label16", "RubberLabel", "AnticipationRubber"}},
        {LabelMinSpeed,
         LabelRangeMinSpeed,
         MinSpeed,
         {"LabelMinSpeed", "LabelRangeMinSpeed", "MinSpeed"}},
        {LabelMaxSpeed,
         LabelRangeMaxSpeed,
         MaxSpeed,
         {"LabelMaxSpeed", "LabelRangeMaxSpeed", "MaxSpeed"}},
    };
    int line = 1;
    for (const TRow& row : rows) {
        row.name = new QLabel(this);
        row.range = new QLabel(this);
        row.edit = new QLineEdit(this);
        row.name->setObjectName(row.objectName[0]);
        row.range->setObjectName(row.objectName[1]);
        row.edit->setObjectName(row.objectName[2]);
        grid->addWidget(row.name, line, 0);
        grid->addWidget(row.edit, line, 1);
        grid->addWidget(row.range, line, 2);
        ++line;
    }
    AllowSpeedCB = new QCheckBox(this);
    AllowSpeedCB->setObjectName("AllowSpeedCB");
    grid->addWidget(AllowSpeedCB, line, 0, 1, 3);
    grid->setRowStretch(line + 1, 1);
    MainMenuFrm = this;
}

TMainMenuFrm::~TMainMenuFrm() {
    if (MainMenuFrm == this) MainMenuFrm = nullptr;
}

void ShowMainMenu() {
    if (!MainMenuFrm) return;
    MainMenuFrm->show();
    MainMenuFrm->raise();
}
