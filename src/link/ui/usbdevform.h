#pragma once
// "Select Communication Port": the maker's USB devices, the cutters found
// on the network and the network addresses typed in by hand, one of which
// the main window takes as its port.
#include "link/XOLMLan.h"
#include "link/usbdevs.h"

#include <QDialog>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What an entry stands for: a device of UsbList, a discovered cutter, or
// nothing (a manual address).
using TPortChoice = std::variant<std::monostate, TUsbDev*, TXOLMEquipment*>;

class Tusbdevform : public QDialog {
    Q_OBJECT
public:
    explicit Tusbdevform(QWidget* parent = nullptr);
    ~Tusbdevform() override;

    void RefreshButtonClick();
    void FillList();
    void usbdevcbChange(int index);
    void AddPortBtClick();
    void DeleteButtonClick();

    QComboBox* usbdevcb;
    QPushButton* RefreshButton;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QLineEdit* AddPortTB;
    QPushButton* AddPortBt;
    QPushButton* DeleteButton;
    QLabel* DeviceCountLabel;

    std::string ChosenText;
    TPortChoice ChosenObject;

private:
    void AddEntry(const std::string& text, TPortChoice object);
    void Forget();
    // The object of each entry of usbdevcb, by position.
    std::vector<TPortChoice> entryObjects;
};

// A manual address as typed: four dotted decimal numbers of an IPv4 address.
bool IsManualAddress(const std::string& text);
// The port an entry of the port selection window stands for: a manual
// address ("lan...") as it is, a device ("usb...") by its COM name, a
// discovered cutter as lanPrefix and its address; nullopt for none.
std::optional<std::string> PortOfChoice(const std::string& text, const TPortChoice& chosen,
                                        const std::string& lanPrefix);
