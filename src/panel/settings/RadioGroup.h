#pragma once
// A titled group of radio buttons with one chosen item, as the settings
// pages show their switches.
#include <QGroupBox>

#include <string>
#include <vector>

class QButtonGroup;

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const std::string& caption, const std::vector<std::string>& items, int columns,
                QWidget* parent = nullptr);
    // -1 when no item is chosen.
    int ItemIndex() const;
    void SetItemIndex(int index);
    int Count() const;

private:
    QButtonGroup* buttons;
};
