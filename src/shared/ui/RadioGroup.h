#pragma once
// A titled group of radio buttons with one chosen item, as the settings
// pages show their switches.
#include <QGroupBox>

#include <functional>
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
    // Runs when an item becomes the chosen one, by a click or by
    // SetItemIndex, so a page's rules follow a value set by code too.
    std::function<void()> OnClick;

private:
    QButtonGroup* buttons;
};
