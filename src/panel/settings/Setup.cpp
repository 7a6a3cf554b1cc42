#include "panel/settings/Setup.h"

#include "panel/settings/RadioGroup.h"

#include <QVBoxLayout>

TSetupForm* SetupForm = nullptr;

TSetupForm::TSetupForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SetupForm");
    setWindowTitle("SetupForm");
    resize(620, 520);
    struct TGroup {
        TRadioGroup*& field;
        const char* name;
        const char* caption;
        std::vector<std::string> items;
        int columns;
    };
    const TGroup groups[] = {
        {DynamicForce, "DynamicForce", " Dynamic Force ", {"On", "Off"}, 2},
        {CadOverride, "CadOverride", " Cad Override ", {"On", "Off"}, 2},
        {CoordinateSystem,
         "CoordinateSystem",
         " Coordinate System ",
         {"Long X", "Long Y", "Center", "Rotate 180"},
         2},
        {ServiceLoop, "ServiceLoop", " Service Loop ", {"On", "Off"}, 2},
        {SpeedResolution, "SpeedResolution", " Speed Resolution ", {"1 - 100 %", "1 - 1000 %"}, 2},
    };
    auto* layout = new QVBoxLayout(this);
    for (const TGroup& group : groups) {
        group.field = new TRadioGroup(group.caption, group.items, group.columns, this);
        group.field->setObjectName(group.name);
        layout->addWidget(group.field);
    }
    layout->addStretch(1);
    SetupForm = this;
}

TSetupForm::~TSetupForm() {
    if (SetupForm == this) SetupForm = nullptr;
}
