/*
 * Drives the port selection window against a device tree built in a temporary directory: SetUp
 * writes USB and tty entries in a sysfs-like layout, points the device lookup at that root, stores
 * one manual LAN address in the options, and only then makes the window. Tests press Refresh, pick
 * entries by setting the index and emitting activated, and read back the combo texts, ChosenText
 * and the ChosenObject variant. The one test that runs a real discovery inside a network namespace
 * first runs itself again alone in a new process, unless it is the only selected test.
 */
#include "link/ui/usbdevform.h"

#include "NetNamespace.h"
#include "ScriptedDialogs.h"
#include "ScriptedPort.h"
#include "TempDir.h"
#include "TiedChild.h"
#include "link/LanSelect.h"
#include "shared/Option.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// Writes the text followed by a newline, replacing any earlier file.
void WriteFile(const std::string& file, const std::string& text) {
    std::ofstream(file) << text << "\n";
}

class PortWindow : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tree / "sys/class/tty");
        fs::create_directories(tree / "dev");
        SetDeviceRoot(tree.Path());
        // Three devices, two from maker XOLM and one from another; the tests expect only the XOLM
        // ones in the list.
        AddUsb("ttyACM0", "1-2", "XOLM", "Engine", "E1");
        AddUsb("ttyACM1", "1-3", "XOLM", "Engine", "E2");
        AddUsb("ttyUSB0", "1-4", "FTDI", "USB Serial", "F1");
        GetOption().ManualPorts = {"lan10.0.0.7"};
        form = std::make_unique<Tusbdevform>();
    }
    // The window goes first, before the USB list its chosen object may point into is freed and the
    // device root is cleared.
    void TearDown() override {
        form.reset();
        FreeUsbList();
        SetDeviceRoot("");
    }

    void AddUsb(const std::string& tty, const std::string& bus, const std::string& maker,
                const std::string& product, const std::string& serial) {
        // usb is the device directory and port the tty directory under interface bus:1.0; all
        // three devices get the same vendor and product ids.
        const fs::path usb = tree / ("sys/devices/usb1/" + bus);
        const fs::path port = usb / (bus + ":1.0") / "tty" / tty;
        fs::create_directories(port);
        WriteFile(usb / "idVendor", "1d50");
        WriteFile(usb / "idProduct", "6123");
        WriteFile(usb / "manufacturer", maker);
        WriteFile(usb / "product", product);
        WriteFile(usb / "serial", serial);
        WriteFile(usb / (bus + ":1.0") / "bInterfaceNumber", "00");
        // From the tty directory three levels up reach usb, so the device link points at the
        // interface directory bus:1.0.
        fs::create_directory_symlink("../../../" + bus + ":1.0", port / "device");
        fs::create_directory_symlink(fs::relative(port, tree / "sys/class/tty"),
                                     tree / ("sys/class/tty/" + tty));
        // An empty file stands for the device node under dev.
        std::ofstream(tree / ("dev/" + tty)) << "";
    }
    // Removes only the class link and the device node; the sys/devices directories stay.
    void Unplug(const std::string& tty) {
        fs::remove(tree / ("sys/class/tty/" + tty));
        fs::remove(tree / ("dev/" + tty));
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> texts;
        for (int i = 0; i < form->usbdevcb->count(); ++i)
            texts.push_back(form->usbdevcb->itemText(i).toStdString());
        return texts;
    }
    void Choose(int index) {
        // setCurrentIndex does not emit activated, which Qt sends only for user picks, so it is
        // emitted by hand to act as one.
        form->usbdevcb->setCurrentIndex(index);
        emit form->usbdevcb->activated(index);
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // registry is declared before registryRoot, so the directory exists for as long as the
    // variable names it.
    TTempDir registry;
    TScopedEnv registryRoot{"GRV_REGISTRY_ROOT", registry.Path()};
    TTempDir tree;
    std::unique_ptr<Tusbdevform> form;
};

TEST_F(PortWindow, ListsMakerDevicesThenDiscoveredCuttersThenManualAddresses) {
    EXPECT_EQ(form->windowTitle(), "Select Communication Port");
    EXPECT_EQ(form->AddPortTB->text(), "<enter manual ip address here>");
    Click(form->RefreshButton);
    // ttyACM0 and ttyACM1 come out as COM3 and COM4, the FTDI device is not listed, and manual
    // addresses follow the devices.
    EXPECT_THAT(Entries(), ElementsAre("usb XOLM Engine - XOLM Engine (COM3)",
                                       "usb XOLM Engine - XOLM Engine (COM4)", "lan10.0.0.7"));
    EXPECT_EQ(form->DeviceCountLabel->text(), "found 3 devices");
    EXPECT_FALSE(form->DeviceCountLabel->isHidden());
    EXPECT_EQ(form->usbdevcb->currentIndex(), 0);
    EXPECT_EQ(form->ChosenText, "usb XOLM Engine - XOLM Engine (COM3)");
    // A USB entry carries its TUsbDev; a manual address carries none, hence monostate below.
    auto* device = std::get<TUsbDev*>(form->ChosenObject);
    EXPECT_EQ(DevicePortName(*device), "COM3");

    Choose(2);
    EXPECT_EQ(form->ChosenText, "lan10.0.0.7");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(form->ChosenObject));
}

TEST_F(PortWindow, AChosenUsbDeviceStaysChosenAcrossRescansAndAGoneOneFallsBack) {
    Click(form->RefreshButton);
    Choose(1);
    Click(form->RefreshButton);
    // The choice follows the device, so index 1 is kept; with ttyACM1 unplugged, and after a
    // manual pick, the refill falls back to entry 0.
    EXPECT_EQ(form->usbdevcb->currentIndex(), 1);
    EXPECT_EQ(DevicePortName(*std::get<TUsbDev*>(form->ChosenObject)), "COM4");

    Unplug("ttyACM1");
    Click(form->RefreshButton);
    EXPECT_EQ(form->usbdevcb->currentIndex(), 0);
    EXPECT_EQ(DevicePortName(*std::get<TUsbDev*>(form->ChosenObject)), "COM3");

    Choose(2); // a manual address falls back to the first entry
    Click(form->RefreshButton);
    EXPECT_EQ(form->usbdevcb->currentIndex(), 0);
}

TEST_F(PortWindow, ThePortInUseIsPreselectedOnEveryRefill) {
    // Port is option state shared with other tests, saved here and put back after the cases.
    const std::string saved = GetOption().Port;
    const struct {
        const char* inUse;
        int chosenFirst; // the entry chosen before the refill
        int selected;
    } cases[] = {
        {"COM4", 0, 1},        {"lan10.0.0.7", 0, 2},
        {"Lan10.0.0.7", 1, 2}, // as a start-up choice stores it
        {"COM9", 1, 1},        // not listed: the entry last chosen
        {"lan10.0.0.8", 2, 0}, // nor that: the first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inUse);
        // Cleared so the first refill does not preselect, leaving Choose to set the pick that
        // counts when Port names nothing listed.
        GetOption().Port = "";
        Click(form->RefreshButton);
        Choose(c.chosenFirst);
        GetOption().Port = c.inUse;
        Click(form->RefreshButton);
        EXPECT_EQ(form->usbdevcb->currentIndex(), c.selected);
        EXPECT_EQ(form->ChosenText, Entries().at(size_t(c.selected)));
    }
    GetOption().Port = saved;
}

TEST_F(PortWindow, ManualAddressesAreCheckedBeforeTheyAreAdded) {
    struct {
        std::string Typed;
        bool Valid;
    } cases[] = {
        {"192.168.1.20", true},    {"192.168.1", false}, {"192.168.1.2.3", false},
        {"192.168.1.a", false},    {"1.2.3", false},     {"999.1.1.1", false},
        {"1.2.3.04", false},       {"1..2.3", false},    {"0.0.0.0", true},
        {"1.2.3.4;rm -rf", false},
    };
    for (const auto& c : cases) {
        GetOption().ManualPorts.clear();
        TScriptedDialogs dialogs;
        if (!c.Valid) dialogs.ExpectMessage("Manually added ip address is not in correct format");
        form->AddPortTB->setText(QString::fromStdString(c.Typed));
        Click(form->AddPortBt);
        EXPECT_EQ(GetOption().ManualPorts.size(), c.Valid ? 1u : 0u) << c.Typed;
        if (c.Valid) {
            // An accepted address is stored and listed with a lan prefix, as the last entry.
            EXPECT_EQ(GetOption().ManualPorts[0], "lan" + c.Typed);
            EXPECT_EQ(Entries().back(), "lan" + c.Typed);
        }
    }
    GetOption().ManualPorts = {"lan192.168.1.20"};
    form->AddPortTB->setText("192.168.1.20");
    TScriptedDialogs dialogs;
    // The duplicate check compares the typed text against the stored lan192.168.1.20.
    dialogs.ExpectMessage("This manually added ip address has already been added");
    Click(form->AddPortBt);
    EXPECT_EQ(GetOption().ManualPorts.size(), 1u);
}

TEST_F(PortWindow, DeleteRemovesTheChosenManualAddressOnly) {
    // The same address stored twice: deleting the chosen entry drops both copies.
    GetOption().ManualPorts = {"lan10.0.0.7", "lan10.0.0.8", "lan10.0.0.7"};
    Click(form->RefreshButton);
    // The last entry is the second lan10.0.0.7.
    Choose(Entries().size() - 1);
    Click(form->DeleteButton);
    EXPECT_THAT(GetOption().ManualPorts, ElementsAre("lan10.0.0.8"));
    EXPECT_THAT(Entries(), ElementsAre("usb XOLM Engine - XOLM Engine (COM3)",
                                       "usb XOLM Engine - XOLM Engine (COM4)", "lan10.0.0.8"));

    Choose(0);
    Unplug("ttyACM1");
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(
        "manually added ip address usb XOLM Engine - XOLM Engine (COM3) not manually added");
    Click(form->DeleteButton);
    EXPECT_EQ(Entries().size(), 2u); // rescanned in any case
}

TEST_F(PortWindow, WithNothingToListNothingIsChosen) {
    Unplug("ttyACM0");
    Unplug("ttyACM1");
    GetOption().ManualPorts.clear();
    Click(form->RefreshButton);
    EXPECT_TRUE(Entries().empty());
    // With an empty list ChosenObject holds no device.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(form->ChosenObject));
    EXPECT_EQ(form->DeviceCountLabel->text(), "found 0 devices");
}

// A cutter's answering socket on 127.0.0.1:port of the namespace.
int Responder(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Answers every waiting datagram until the non-blocking socket has none left, resetting size
// before each recvfrom.
void Answer(int fd, const std::string& announcement) {
    char buffer[64];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    while (recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size) >= 0) {
        sendto(fd, announcement.data(), announcement.size(), 0, reinterpret_cast<sockaddr*>(&from),
               size);
        size = sizeof from;
    }
}

// The discovery fixes its targets when it is first made, and in a run of
// the whole binary an earlier test has made it: the test then runs again,
// alone, in a process of its own.
bool RanInAFreshProcess() {
    // When this test is the only one selected, as in the child started below, it runs here; that
    // also keeps the child from starting another process.
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 1) return false;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // execve takes non-const char pointers, hence modifiable strings; the filter selects this test
    // alone.
    std::string self = "/proc/self/exe", brief = "--gtest_brief=1", only = filter;
    char* const args[] = {self.data(), only.data(), brief.data(), nullptr};
    const std::vector<char*> environment = UnshardedEnvironment();
    const pid_t child = fork();
    if (child == 0) {
        execve(self.c_str(), args, environment.data());
        // Reached only if execve fails; status 127 then fails the exit check below.
        _exit(127);
    }
    int status = -1;
    EXPECT_GT(child, 0);
    if (child > 0) waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "alone it failed: " << status;
    // true tells the caller the child has already run the test, so it returns without running it
    // again.
    return true;
}

TEST_F(PortWindow, RefreshListsTheCuttersADiscoveryFindsAndARefreshInItsWaitRunsAfterIt) {
    if (RanInAFreshProcess()) return;
    TNamespaceRun run = RunInNetNamespace([this] {
        if (VisibleInterfaces() != std::set<std::string>{"lo"}) return std::string("refused");
        const int cutter = Responder(XOLMRemotePort);
        TScopedMainLink main;
        TScopedEnv targets("GRV_DISCOVERY_TARGETS", "127.0.0.1");
        std::ostringstream out;
        // The answers come in while the discovery processes events; one of
        // those events is a second press of Refresh.
        for (int pump = 1; pump < 20000; ++pump)
            main.link.at_pump[pump] = [&] {
                // The literal is split so A is not read into the hex escape: written as one
                // literal, \x01A would be a single character of value 26 instead of byte 1
                // followed by A.
                Answer(cutter, "XOLM cutter \x01"
                               "A");
            };
        bool nested = false;
        // Pump 20 presses Refresh again inside the running discovery's wait; inUse is taken before
        // that press and read after it, and the expected output has its name printed before the
        // outer refresh ends.
        main.link.at_pump[20] = [&] {
            const TUsbDev* inUse = UsbList().Items.front().get();
            nested = true;
            Click(form->RefreshButton);
            out << "in use " << inUse->FriendlyName << "\n";
        };
        // The panel is on the network cutter: its entry comes preselected.
        GetOption().Port = "lan127.0.0.1";
        Click(form->RefreshButton);
        out << "nested " << nested << "\n";
        // Index 2 is the discovered entry, between the two USB devices and the manual address.
        out << "preselected " << form->usbdevcb->currentIndex() << "\n";
        for (const auto& entry : Entries())
            out << entry << "\n";
        Choose(2);
        // A discovered entry carries its TXOLMEquipment.
        const auto* equipment = std::get<TXOLMEquipment*>(form->ChosenObject);
        out << "chosen " << form->ChosenText << "|" << equipment->Address << "\n";
        return out.str();
    });
    ASSERT_TRUE(run.ran) << run.failure;
    // Byte 1 in the announcement is shown as a space, #1 and a space, the same rule as in the
    // discovery list.
    EXPECT_EQ(run.output, "in use XOLM Engine (COM3)\n"
                          "nested 1\n"
                          "preselected 2\n"
                          "usb XOLM Engine - XOLM Engine (COM3)\n"
                          "usb XOLM Engine - XOLM Engine (COM4)\n"
                          "127.0.0.1   XOLM cutter  #1 A\n"
                          "lan10.0.0.7\n"
                          "chosen 127.0.0.1   XOLM cutter  #1 A|127.0.0.1\n");
}

} // namespace
