/*
 * Builds a titled box of radio buttons laid out in a grid, each button's group id equal to its
 * item index, so the group's checked id is the chosen index and OnClick runs whenever an item
 * becomes the checked one.
 */
#include "shared/ui/RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const std::string& caption, const std::vector<std::string>& items,
                         int columns, QWidget* parent)
    : QGroupBox(QString::fromLatin1(caption.c_str()), parent), buttons(new QButtonGroup(this)) {
    auto* layout = new QGridLayout(this);
    // Fewer than one column counts as one; with 2 columns, item 4 lands at row 2, column 0.
    columns = std::max(1, columns);
    for (int i = 0; i < int(items.size()); ++i) {
        auto* button = new QRadioButton(QString::fromLatin1(items[i].c_str()), this);
        buttons->addButton(button, i);
        layout->addWidget(button, i / columns, i % columns);
    }
    // idToggled fires for the button losing the check as well as the one gaining it; only the
    // gaining one calls OnClick, so one change runs it once.
    connect(buttons, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked && OnClick) OnClick();
    });
}

int TRadioGroup::ItemIndex() const {
    return buttons->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
    // An index with no button unchecks the current one, leaving ItemIndex at -1.
    if (QAbstractButton* button = buttons->button(index)) {
        button->setChecked(true);
        return;
    }
    // Unchecking needs the exclusive rule off for a moment.
    if (QAbstractButton* checked = buttons->checkedButton()) {
        buttons->setExclusive(false);
        checked->setChecked(false);
        buttons->setExclusive(true);
    }
}

int TRadioGroup::Count() const {
    return int(buttons->buttons().size());
}
