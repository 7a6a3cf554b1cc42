#include "panel/settings/Options.h"

#include "panel/settings/RadioGroup.h"

#include <QVBoxLayout>

TOptionForm* OptionForm = nullptr;

TOptionForm::TOptionForm(QWidget* parent) : QDialog(parent) {
    setObjectName("OptionForm");
    setWindowTitle("Options Menu");
    resize(560, 480);
    struct TGroup {
        TRadioGroup*& field;
        const char* name;
        const char* caption;
        std::vector<std::string> items;
    };
    const TGroup groups[] = {
        {AutocadOHCommand, "AutocadOHCommand", " Autocad OH Command", {"On", "Off"}},
        {ExpandMode, "ExpandMode", " Expand Mode ", {"On", "Off"}},
        {HighResolutionForce, "HighResolutionForce", " High Resolution Force ", {"On", "Off"}},
        {JoyOffset, "JoyOffset", " Joystick Knife Offset ", {"exclude", "include"}},
    };
    auto* layout = new QVBoxLayout(this);
    for (const TGroup& group : groups) {
        group.field = new TRadioGroup(group.caption, group.items, 2, this);
        group.field->setObjectName(group.name);
        layout->addWidget(group.field);
    }
    layout->addStretch(1);
    OptionForm = this;
}

TOptionForm::~TOptionForm() {
    if (OptionForm == this) OptionForm = nullptr;
}
