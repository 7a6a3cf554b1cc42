/*
 * Runs the port selection dialog. It lists three kinds of entry: the USB devices of UsbList whose
 * friendly name carries the tag text, the cutters that LanSelectForm discovers, and the manual
 * addresses kept in GetOption().ManualPorts. It keeps the user's pick in ChosenText and
 * ChosenObject. UsbList calls back into the form through OnFreeing before its devices are replaced
 * and through OnFillList after each rescan, so the combo box and entryObjects are always rebuilt
 * together and stay aligned by position. Adding or deleting a manual port edits the options and
 * then asks for a rescan, which refills the box through the same callback.
 */
#include "link/ui/usbdevform.h"

#include "link/LanSelect.h"
#include "shared/Dialogs.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/StringUtils.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <arpa/inet.h>

namespace {

// Latin-1 maps each byte to one character and back, so Bytes(Text(s)) returns s for any byte
// string.
QString Text(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), bytes.size());
}

std::string Bytes(const QString& text) {
    return text.toLatin1().toStdString();
}

void Show(const std::string& text) {
    GetDialogs().ShowMessage(text, TDialogKind::Information);
}

} // namespace

bool IsManualAddress(const std::string& text) {
    if (text.size() < 7 || text.size() > 15) return false;
    if (std::count(text.begin(), text.end(), '.') != 3) return false;
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '.' || (c >= '0' && c <= '9'); }))
        return false;
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

std::optional<std::string> PortOfChoice(const std::string& text, const TPortChoice& chosen,
                                        const std::string& lanPrefix) {
    // substr takes at most three characters, so a shorter text matches neither prefix and falls
    // through to the cutter case.
    const std::string head = text.substr(0, 3);
    // A manual entry is stored with its lan prefix already, so the text itself is the port.
    if (head == "lan") return text;
    if (head == "usb") {
        // A usb entry whose object is not a live device pointer yields no port.
        if (auto* device = std::get_if<TUsbDev*>(&chosen); device && *device)
            return DevicePortName(**device);
        return std::nullopt;
    }
    if (auto* equipment = std::get_if<TXOLMEquipment*>(&chosen); equipment && *equipment)
        return lanPrefix + (*equipment)->Address;
    // A typed text that names no entry: there is no port to take from it.
    return std::nullopt;
}

Tusbdevform::Tusbdevform(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Select Communication Port");
    usbdevcb = new QComboBox(this);
    // Editable with NoInsert: typing changes currentText without adding an item, so entryObjects
    // stays aligned with the items.
    usbdevcb->setEditable(true);
    usbdevcb->setInsertPolicy(QComboBox::NoInsert);
    usbdevcb->setMinimumWidth(420);
    RefreshButton = new QPushButton("Refresh", this);
    OKButton = new QPushButton("OK", this);
    OKButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    AddPortTB = new QLineEdit("<enter manual ip address here>", this);
    AddPortBt = new QPushButton("Manual Add Ethernet Port", this);
    DeleteButton = new QPushButton("Delete Selected Ethernet Port", this);
    // Shown: without it a first start with nothing found is an empty box
    // with no word of what was looked for.
    DeviceCountLabel = new QLabel(this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(usbdevcb, 0, 0, 1, 3);
    grid->addWidget(RefreshButton, 0, 3);
    grid->addWidget(AddPortTB, 1, 0, 1, 2);
    grid->addWidget(AddPortBt, 1, 2);
    grid->addWidget(DeleteButton, 1, 3);
    grid->addWidget(DeviceCountLabel, 2, 0);
    grid->addWidget(OKButton, 2, 2);
    grid->addWidget(CancelButton, 2, 3);

    connect(RefreshButton, &QPushButton::clicked, this, [this] { RefreshButtonClick(); });
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(AddPortBt, &QPushButton::clicked, this, [this] { AddPortBtClick(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
    // activated fires only on a user's choice, not on setCurrentIndex, so FillList sets ChosenText
    // and ChosenObject itself.
    connect(usbdevcb, &QComboBox::activated, this, [this](int index) { usbdevcbChange(index); });

    // On the first call UsbList builds and scans the list before these hooks are set, so the box
    // is filled only on a later rescan.
    TUsbList& list = UsbList();
    list.OnFreeing = [this] { Forget(); };
    list.OnFillList = [this] { FillList(); };
}

// The hooks capture this, so they are cleared here; UsbListIfMade keeps destruction from creating
// and scanning a list.
Tusbdevform::~Tusbdevform() {
    if (TUsbList* list = UsbListIfMade()) {
        list->OnFreeing = nullptr;
        list->OnFillList = nullptr;
    }
}

void Tusbdevform::RefreshButtonClick() {
    RescanUsbDevices();
}

// The list is let go before the objects it names are freed.
void Tusbdevform::Forget() {
    // Items and objects are cleared together to keep positions aligned, and ChosenObject is
    // dropped because it may name a device about to be freed; ChosenText is kept so FillList can
    // find the same entry again.
    usbdevcb->clear();
    entryObjects.clear();
    ChosenObject = std::monostate{};
}

void Tusbdevform::AddEntry(const std::string& text, TPortChoice object) {
    usbdevcb->addItem(Text(text));
    entryObjects.push_back(object);
}

void Tusbdevform::FillList() {
    // The discovery processes events: a rescan asked for meanwhile waits
    // for this one (RescanUsbDevices), so the devices listed stay.
    LanSelectForm().RefreshButtonClick();
    const auto found = LanSelectForm().Entries();

    Forget();
    int selected = -1;
    for (const auto& device : UsbList().Items) {
        // Devices whose friendly name lacks the tag text are not listed.
        if (device->FriendlyName.find("XOLM") == std::string::npos) continue;
        const std::string text = "usb " + device->Description + " - " + device->FriendlyName;
        AddEntry(text, device.get());
        // An entry whose text equals the last choice is selected again and takes the new device
        // pointer.
        if (text == ChosenText) {
            selected = usbdevcb->count() - 1;
            ChosenObject = device.get();
        }
    }
    for (const auto& [text, equipment] : found) {
        GetLog()->Write(text, true, true);
        AddEntry(text, equipment);
    }
    // Manual ports carry no object; PortOfChoice finds their port from the text alone.
    for (const auto& port : GetOption().ManualPorts)
        AddEntry(port, std::monostate{});

    // The port in use comes first: a network cutter or a manual address is
    // found again on every reopen, not only a device.
    const std::string& inUse = GetOption().Port;
    // The saved port wins over the text match: if Port is "COM5", the usb entry whose friendly
    // name ends in (COM5) is picked.
    for (int i = 0; i < usbdevcb->count(); ++i) {
        const std::string text = Bytes(usbdevcb->itemText(i));
        const std::optional<std::string> port = PortOfChoice(text, entryObjects[size_t(i)], "lan");
        if (!port || !SameText(*port, inUse)) continue;
        selected = i;
        ChosenText = text;
        ChosenObject = entryObjects[size_t(i)];
        break;
    }
    // With no match the first entry is taken; an empty box keeps index -1, which clears the
    // selection.
    if (ChosenText.empty() || selected < 0) {
        if (usbdevcb->count() > 0) {
            selected = 0;
            ChosenText = Bytes(usbdevcb->itemText(0));
            ChosenObject = entryObjects[0];
        } else {
            ChosenObject = std::monostate{};
        }
    }
    usbdevcb->setCurrentIndex(selected);
    // The count includes cutters and manual ports, not only devices.
    DeviceCountLabel->setText(QString("found %1 devices").arg(usbdevcb->count()));
}

void Tusbdevform::usbdevcbChange(int index) {
    // Guards the -1 that Qt passes when nothing is current.
    if (index < 0 || index >= int(entryObjects.size())) return;
    ChosenText = Bytes(usbdevcb->currentText());
    ChosenObject = entryObjects[index];
}

void Tusbdevform::AddPortBtClick() {
    const std::string address = Bytes(AddPortTB->text());
    if (!IsManualAddress(address)) {
        Show("Manually added ip address is not in correct format");
        return;
    }
    auto& ports = GetOption().ManualPorts;
    // Ports are stored with the lan prefix PortOfChoice expects, and duplicates are found by exact
    // text.
    if (std::find(ports.begin(), ports.end(), "lan" + address) != ports.end()) {
        Show("This manually added ip address has already been added");
        return;
    }
    ports.push_back("lan" + address);
    // The rescan refills the box through OnFillList, so the new port shows at once.
    RefreshButtonClick();
}

void Tusbdevform::DeleteButtonClick() {
    const std::string text = Bytes(usbdevcb->currentText());
    auto& ports = GetOption().ManualPorts;
    const size_t before = ports.size();
    // Only the exact text of a manual entry matches; a device or cutter entry removes nothing,
    // shows the message, and still rescans.
    std::erase(ports, text);
    if (ports.size() == before) Show("manually added ip address " + text + " not manually added");
    RefreshButtonClick();
}
