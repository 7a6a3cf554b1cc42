/*
 * Tests the serial device list in link/usbdevs against a fake sysfs and /dev tree kept in a
 * temporary folder. TFakeSysfs writes the folders, attribute files and relative symlinks that the
 * enumerator walks, and the UsbDevs fixture points the enumerator at that tree with SetDeviceRoot.
 * The fixture swaps the presence hook for a counter and the UI post hook for a queue, so a
 * watch-driven rescan waits until the test runs the queued call itself. The tests check friendly
 * names, COM numbers remembered through ComMapStore, presence flags and notices, log lines,
 * declared ports on real ptys, and the debounce of TRescanTimer.
 */
#include "link/usbdevs.h"
#include "link/ComMapStore.h"

#include "FakeClock.h"
#include "ScriptedPort.h"
#include "TempDir.h"
#include "TestLog.h"
#include "TreeSlowness.h"
#include "shared/LogOutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// One USB serial device for TFakeSysfs::AddUsb; the defaults make a complete device, so each test
// sets only what it checks, and an empty Maker, ProductText or Serial leaves that attribute file
// out.
struct TUsbSpec {
    std::string Tty;
    // Lowercase hex as written to idVendor, idProduct and bcdDevice;
    // FriendlyNamesAndPresenceOfAFakeTree expects them uppercased, e.g. "1d50", "6123", "0600"
    // give "USB\VID_1D50&PID_6123&REV_0600".
    std::string Vendor = "0403", Product = "6001", Revision = "0600";
    std::string Maker = "FTDI", ProductText = "USB Serial", Serial = "A1B2C3";
    std::string Bus = "1-2";
    // Two digits; AddUsb uses it whole for bInterfaceNumber but drops the first character in the
    // folder name, so "00" on Bus "1-2" makes folder "1-2:1.0".
    std::string Interface = "00";
};

// A sysfs tree and a /dev folder in the shape the kernel gives them.
class TFakeSysfs {
public:
    // Creates sys/class/tty and dev up front, because Link puts an entry in each for every device
    // added.
    explicit TFakeSysfs(const std::string& root) : root(root) {
        fs::create_directories(root + "/sys/class/tty");
        fs::create_directories(root + "/dev");
    }

    // Builds usb1/<Bus> with the id files, the interface folder <Bus>:1.<n> beneath it, and
    // <tty>/tty/<tty> beneath that; Bus "1-3", Interface "00", Tty "ttyACM0" gives
    // .../usb1/1-3/1-3:1.0/ttyACM0/tty/ttyACM0, and the test expects Location "1-3:1.0", the
    // interface folder's name.
    void AddUsb(const TUsbSpec& spec) {
        const std::string usb = root + "/sys/devices/pci0000:00/usb1/" + spec.Bus;
        const std::string iface = usb + "/" + spec.Bus + ":1." + spec.Interface.substr(1);
        const std::string port = iface + "/" + spec.Tty;
        fs::create_directories(port + "/tty/" + spec.Tty);
        Write(usb + "/idVendor", spec.Vendor);
        Write(usb + "/idProduct", spec.Product);
        Write(usb + "/bcdDevice", spec.Revision);
        if (!spec.Maker.empty()) Write(usb + "/manufacturer", spec.Maker);
        if (!spec.ProductText.empty()) Write(usb + "/product", spec.ProductText);
        if (!spec.Serial.empty()) Write(usb + "/serial", spec.Serial);
        Write(iface + "/bInterfaceNumber", spec.Interface);
        // The link sits in tty/<tty>, so "../../../<tty>" resolves three folders up, to the
        // interface folder, and then back down to the port folder <tty>.
        fs::create_directory_symlink("../../../" + spec.Tty, port + "/tty/" + spec.Tty + "/device");
        Link(spec.Tty, port + "/tty/" + spec.Tty);
    }

    // A built-in port ttyS<index> under platform/serial8250; the tests read it as COM<index+1>,
    // listed for type 4 and left out for type 0.
    void AddSerial(int index, int type) {
        const std::string name = "ttyS" + std::to_string(index);
        const std::string folder = root + "/sys/devices/platform/serial8250/tty/" + name;
        fs::create_directories(folder);
        Write(folder + "/type", std::to_string(type));
        // Resolved from tty/ttyS<n>, three levels up reach platform, so the device link names the
        // serial8250 folder.
        fs::create_directory_symlink("../../../serial8250", folder + "/device");
        Link(name, folder);
    }

    // Virtual ttys get no device link and no attributes; the friendly-names test expects tty1 not
    // to be listed.
    void AddVirtual(const std::string& name) {
        const std::string folder = root + "/sys/devices/virtual/tty/" + name;
        fs::create_directories(folder);
        Link(name, folder);
    }

    // Only the class link and the /dev entry go; the device folders stay behind, and the tests
    // treat this as an unplug.
    void Remove(const std::string& tty) {
        fs::remove(root + "/sys/class/tty/" + tty);
        fs::remove(root + "/dev/" + tty);
    }

private:
    static void Write(const std::string& file, const std::string& text) {
        // Ends with a newline, as kernel attribute files do, so the reader has to cut it.
        std::ofstream(file) << text << "\n";
    }
    void Link(const std::string& name, const std::string& target) {
        // Relative to the class folder, so the link still resolves inside the temporary tree; e.g.
        // a virtual tty1 gives "../../devices/virtual/tty/tty1".
        fs::create_directory_symlink(fs::relative(target, root + "/sys/class/tty"),
                                     root + "/sys/class/tty/" + name);
        // An empty regular file in dev; its creation is the change the /dev watch reports in the
        // watch tests.
        std::ofstream(root + "/dev/" + name) << "";
    }
    std::string root;
};

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the log's "\r\n" line ends, which the log tests search for.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search restarts one past each hit, so overlapping hits count: "aa" in "aaa" gives 2.
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++count;
    return count;
}

class UsbDevs : public ::testing::Test {
protected:
    void SetUp() override {
        // Each fixture test writes to the test log and reads its own lines back from it.
        UseTestLog();
        // The tests read their own lines back: a rotation in between, after
        // earlier tests filled the log, would take them away.
        KeepLogUnrotated();
        // ComPresent outlives a test, so each one starts with no COM marked present.
        for (auto& flag : ComPresent)
            flag = false;
        SetDeviceRoot(tree.Path());
        // Counts presence notices; tests compare the count before and after a step, never its
        // absolute value.
        SetComPresenceHook([this] { ++notices; });
        // Watch-driven rescans wait in a queue for the test to run them.
        SetUiPostHook([this](std::function<void()> call) {
            // The watch posts from its own thread, so the queue is guarded by postLock.
            std::lock_guard guard(postLock);
            posted.push_back(std::move(call));
        });
    }
    void TearDown() override {
        // The list is freed before the hooks and the root are cleared, so the next test starts
        // with no list and none of this test's hooks.
        FreeUsbList();
        SetComPresenceHook(nullptr);
        SetUiPostHook(nullptr);
        SetDeviceRoot("");
    }

    // UsbList() fills the list when none is held, so the first call after FreeUsbList scans the
    // tree again.
    std::vector<std::string> FriendlyNames() {
        std::vector<std::string> names;
        for (const auto& device : UsbList().Items)
            names.push_back(device->FriendlyName);
        return names;
    }

    // Runs the calls the watch posted so far; true when there were any.
    bool RunPosted() {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard guard(postLock);
            // Swapping under the lock and running outside it means a call that posts again cannot
            // deadlock on the non-recursive postLock.
            calls.swap(posted);
        }
        for (const auto& call : calls)
            call();
        return !calls.empty();
    }

    std::string LogSince(size_t start) {
        // LogSize and LogSince make the same Write call before reading, so an offset from one is
        // measured like the text cut by the other.
        GetLog()->Write("", false, true);
        // substr throws when start is past the end, which a log rotation between the two calls
        // would cause; SetUp's KeepLogUnrotated prevents that.
        return ReadFile(GetLog()->FullPath).substr(start);
    }
    size_t LogSize() {
        GetLog()->Write("", false, true);
        return ReadFile(GetLog()->FullPath).size();
    }

    // Declaration order is construction order: registryRoot reads registry.Path() and sysfs reads
    // tree.Path(), so each must come after its folder.
    TTempDir registry;
    // Points ComMapStore at this test's own empty folder, so no COM numbers from another test are
    // remembered.
    TScopedEnv registryRoot{"GRV_REGISTRY_ROOT", registry.Path()};
    TTempDir tree;
    TFakeSysfs sysfs{tree.Path()};
    std::atomic<int> notices{0};
    std::mutex postLock;
    std::vector<std::function<void()>> posted;
};

TEST(UsbDevNames, ComNumberIsTheWholeParenthesisedComText) {
    struct {
        std::string FriendlyName;
        int Com;
        std::string PortName;
    } cases[] = {
        {"Serial Port (COM12)", 12, "COM12"},
        {"XOLM Engine (COM5)", 5, "COM5"},
        {"USB Serial (rev B) (COM4)", 4, "COM4"},
        {"Modem (COM31)", 31, "COM31"},
        {"Odd (COM123)", 123, "COM123"},
        {"Broken (COM4", 0, "Broken (COM4"},
        {"No port", 0, "No port"},
        {"Half (COMx) (COM7)", 7, "COM7"},
    };
    for (const auto& c : cases) {
        TUsbDev device;
        device.FriendlyName = c.FriendlyName;
        // The number comes from the last "(COM<digits>)"; "Half (COMx) (COM7)" gives 7, while
        // "Broken (COM4" has no closing parenthesis and gives 0.
        EXPECT_EQ(ComNumberOfName(c.FriendlyName), c.Com) << c.FriendlyName;
        // With no COM number, DevicePortName falls back to the whole friendly name.
        EXPECT_EQ(DevicePortName(device), c.PortName) << c.FriendlyName;
    }
}

TEST(UsbDevNames, PortNamesParseAllDigitsInAnyCase) {
    struct {
        std::string Name;
        int Com;
    } cases[] = {{"COM1", 1},  {"com12", 12}, {"Com30", 30}, {"COM123", 123},    {"COM", 0},
                 {"COM5x", 0}, {"COM-1", 0},  {"COM+1", 0},  {"lan10.0.0.1", 0}, {"", 0}};
    // A case-insensitive "COM" prefix followed only by digits; a sign, a trailing letter, no
    // digits or an empty name give 0.
    for (const auto& c : cases)
        EXPECT_EQ(ComNumberOfPort(c.Name), c.Com) << c.Name;
}

TEST_F(UsbDevs, FriendlyNamesAndPresenceOfAFakeTree) {
    sysfs.AddSerial(0, 4);
    sysfs.AddSerial(1, 0);
    sysfs.AddVirtual("tty1");
    sysfs.AddUsb({.Tty = "ttyUSB0", .ProductText = "USB Serial (rev B)"});
    sysfs.AddUsb({.Tty = "ttyACM0",
                  .Vendor = "1d50",
                  .Product = "6123",
                  .Maker = "XOLM Systems",
                  .ProductText = "Engine",
                  .Serial = "X9",
                  .Bus = "1-3"});
    // Declared ports take the given number and use /dev/null as their node path.
    DeclareComPort({12, "/dev/null", "Serial Port"});
    DeclareComPort({31, "/dev/null", "Modem"});

    // Expected order: the maker device first, then other USB devices, then built-in ports, then
    // declared ports by number; new USB devices number from COM3, which the maker device takes.
    EXPECT_THAT(FriendlyNames(),
                ElementsAre("XOLM Engine (COM3)", "USB Serial (rev B) (COM4)",
                            "Communications Port (COM1)", "Serial Port (COM12)", "Modem (COM31)"));
    const TUsbDev& maker = *UsbList().Items[0];
    EXPECT_TRUE(maker.Maker);
    EXPECT_EQ(maker.Description, "XOLM Engine");
    EXPECT_EQ(maker.HardwareId, "USB\\VID_1D50&PID_6123&REV_0600");
    EXPECT_EQ(maker.SecondHardwareId, "USB\\VID_1D50&PID_6123");
    EXPECT_EQ(maker.Location, "1-3:1.0");
    EXPECT_EQ(maker.DeviceObjectPath, tree / "dev/ttyACM0");

    std::vector<int> present;
    // ComPresent[n-1] is COMn; only COM1 to COM30 are checked here, so COM31 is left out of this
    // count.
    for (int n = 1; n <= 30; ++n)
        if (ComPresent[n - 1]) present.push_back(n);
    EXPECT_THAT(present, ElementsAre(1, 3, 4, 12));
    std::vector<std::string> comDevices;
    // ComDevices leaves out the maker device: only four of the five entries.
    for (const TUsbDev* device : ComDevices())
        comDevices.push_back(device->FriendlyName);
    EXPECT_THAT(comDevices, ElementsAre("USB Serial (rev B) (COM4)", "Communications Port (COM1)",
                                        "Serial Port (COM12)", "Modem (COM31)"));
}

TEST_F(UsbDevs, MakerDeviceRecognisedByItsConfiguredId) {
    // A comma-separated vendor:product list; 1d50:6123 then counts as a maker device and gets the
    // maker's name in front of its product text, in place of its own manufacturer text "Someone".
    ComMapStore::WriteMakerIds("1d50:6123, 2222:3333");
    sysfs.AddUsb({.Tty = "ttyACM0",
                  .Vendor = "1d50",
                  .Product = "6123",
                  .Maker = "Someone",
                  .ProductText = "Cutter"});
    sysfs.AddUsb({.Tty = "ttyUSB0", .Serial = "S2", .Bus = "1-4"});
    EXPECT_THAT(FriendlyNames(), ElementsAre("XOLM Cutter (COM3)", "USB Serial (COM4)"));
    EXPECT_TRUE(UsbList().Items[0]->Maker);
    EXPECT_FALSE(UsbList().Items[1]->Maker);
}

TEST_F(UsbDevs, DeviceTextsAreMadePrintable) {
    sysfs.AddUsb({.Tty = "ttyUSB0", .ProductText = "Evil\x1b[2J"});
    // The escape byte 27 is shown as "#27 " and the printable rest is kept.
    EXPECT_THAT(FriendlyNames(), ElementsAre("Evil #27 [2J (COM3)"));
}

TEST_F(UsbDevs, ComMapSurvivesARestartAndSkipsTakenNumbers) {
    sysfs.AddSerial(2, 4); // COM3 is the built-in port
    DeclareComPort({4, "/dev/null", "Declared"});
    sysfs.AddUsb({.Tty = "ttyUSB0", .Serial = "FIRST", .Bus = "1-2"});
    // With no serial, the remembered key falls back to the location, "usb-1-5.2:1.0"; with a
    // serial it is vendor:product:serial:interface.
    sysfs.AddUsb({.Tty = "ttyUSB1", .Serial = "", .Bus = "1-5.2"});
    // COM3 is taken by ttyS2 and COM4 by the declaration, so the USB devices get COM5 and COM6.
    EXPECT_THAT(FriendlyNames(), ElementsAre("USB Serial (COM5)", "USB Serial (COM6)",
                                             "Communications Port (COM3)", "Declared (COM4)"));
    EXPECT_THAT(ComMapStore::ReadAssigned(),
                ElementsAre(std::pair<std::string, int>{"0403:6001:FIRST:00", 5},
                            std::pair<std::string, int>{"usb-1-5.2:1.0", 6}));

    // Another run: the first device now comes back on another tty and after
    // a new one; both keep their numbers and the new one takes the next.
    FreeUsbList();
    sysfs.Remove("ttyUSB0");
    sysfs.Remove("ttyUSB1");
    // COM5 and COM6 are still held in the map, though only FIRST comes back, so NEW takes COM7.
    sysfs.AddUsb({.Tty = "ttyUSB0", .Serial = "NEW", .Bus = "1-6"});
    sysfs.AddUsb({.Tty = "ttyUSB3", .Serial = "FIRST", .Bus = "1-7"});
    EXPECT_THAT(FriendlyNames(), ElementsAre("USB Serial (COM7)", "USB Serial (COM5)",
                                             "Communications Port (COM3)", "Declared (COM4)"));
    // FIRST keeps COM5 but now on ttyUSB3, so its path follows the device and not the tty.
    EXPECT_EQ(ComDevicePath(5), tree / "dev/ttyUSB3");
    EXPECT_EQ(ComDevicePath(3), tree / "dev/ttyS2");
    EXPECT_EQ(ComDevicePath(4), "/dev/null");
    EXPECT_EQ(ComDevicePath(6), ""); // known, but not plugged in
}

TEST_F(UsbDevs, UnplugBetweenTwoEnumerationsGivesOneNoticeAndOneLogLine) {
    sysfs.AddUsb({.Tty = "ttyUSB0"});
    UsbList();
    // ttyUSB0 is the first USB device and so COM3, index 2.
    ASSERT_TRUE(ComPresent[2]);
    const int before = notices;
    const size_t logStart = LogSize();

    sysfs.Remove("ttyUSB0");
    // The second enumeration finds nothing changed, so it adds neither a notice nor a log line.
    EnumerateUsbDevices();
    EnumerateUsbDevices();

    EXPECT_FALSE(ComPresent[2]);
    EXPECT_EQ(notices - before, 1);
    const std::string log = LogSince(logStart);
    EXPECT_EQ(CountOf(log, "port com3 present changed to false"), 1u) << log;
    EXPECT_EQ(CountOf(log, "present changed"), 1u) << log;
}

// The log says which tty became which COM name, at the first scan and at
// every rescan, so that a user can tell which port to choose.
TEST_F(UsbDevs, EveryScanLogsEachDeviceWithTheComNameItGot) {
    const size_t start = LogSize();
    sysfs.AddSerial(0, 4);
    sysfs.AddUsb({.Tty = "ttyUSB0", .ProductText = "USB Serial (rev B)"});
    DeclareComPort({12, "/dev/null", "Bench Port"});
    UsbList();
    // Entries are joined by "; " in list order, each a node path, its COM name and the description
    // in quotes, and the line ends with "\r\n".
    const std::string all = "device list: " + (tree / "dev/ttyUSB0") +
                            " is COM3 \"USB Serial (rev B)\"; " + (tree / "dev/ttyS0") +
                            " is COM1 \"Communications Port\"; /dev/null is COM12 \"Bench Port\"";
    std::string log = LogSince(start);
    EXPECT_GE(CountOf(log, all + "\r\n"), 1u) << log;

    const size_t rescan = LogSize();
    sysfs.Remove("ttyUSB0");
    RemoveDeclaredComPort(12);
    // After the rescan only ttyS0 is left, and the line shows just that.
    RescanUsbDevices();
    log = LogSince(rescan);
    EXPECT_EQ(CountOf(log, "device list: " + (tree / "dev/ttyS0") +
                               " is COM1 \"Communications Port\"\r\n"),
              1u)
        << log;

    sysfs.Remove("ttyS0");
    const size_t empty = LogSize();
    EnumerateUsbDevices();
    // An empty list is logged as "device list: none".
    EXPECT_EQ(CountOf(LogSince(empty), "device list: none\r\n"), 1u);
}

TEST_F(UsbDevs, DeclaredPtyIsListedAndOpens) {
    int master = -1, slave = -1;
    char name[256];
    // openpty writes the slave's path into name; 256 bytes is room for it.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    DeclareComPort({9, name, "Bench Port"});
    EXPECT_THAT(FriendlyNames(), ElementsAre("Bench Port (COM9)"));
    // A name of its own keeps the port window's entry from saying one name twice.
    DeclareComPort({9, name, "Simulated cutter", "XOLM"});
    EnumerateUsbDevices();
    EXPECT_THAT(FriendlyNames(), ElementsAre("XOLM (COM9)"));
    EXPECT_EQ(UsbList().Items.at(0)->Description, "Simulated cutter");
    EXPECT_TRUE(ComPresent[8]);

    const std::string path = ComDevicePath(ComNumberOfPort("COM9"));
    ASSERT_EQ(path, name);
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(master, "hi\n", 3), 3);
    char buffer[8] = {};
    // The slave is in canonical mode, so the master's "hi\n" arrives as one line.
    EXPECT_GT(read(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer, 2), "hi");
    close(fd);
    close(slave);
    close(master);

    RemoveDeclaredComPort(9);
    EnumerateUsbDevices();
    EXPECT_TRUE(UsbList().Items.empty());
    EXPECT_FALSE(ComPresent[8]);
}

TEST_F(UsbDevs, RelativeDeclaredPathIsRefused) {
    // Declared paths must be absolute; this one is dropped, so COM9 has no path at all.
    DeclareComPort({9, "dev/ttyS0", "Relative"});
    EXPECT_TRUE(DeclaredComPorts().empty());
    EXPECT_EQ(ComDevicePath(9), "");
}

TEST_F(UsbDevs, RescanAskedForDuringARefillRunsAfterIt) {
    sysfs.AddUsb({.Tty = "ttyUSB0"});
    TUsbList& list = UsbList();
    int fills = 0;
    std::string seen;
    // OnFillList runs during the refill; the nested RescanUsbDevices must wait, or it would free
    // the item inUse still points at.
    list.OnFillList = [&] {
        ++fills;
        if (fills != 1) return;
        const TUsbDev* inUse = list.Items.front().get();
        RescanUsbDevices(); // as a discovery's wait would let it happen
        seen = inUse->FriendlyName;
    };
    RescanUsbDevices();
    // Two fills: the rescan asked for during the first ran once, after it ended.
    EXPECT_EQ(fills, 2);
    EXPECT_EQ(seen, "USB Serial (COM3)");
}

TEST(RescanTimer, RunsOutOnceAfterItsIntervalAndRestartsOnStart) {
    TScopedFakeClock fake;
    TRescanTimer timer;
    EXPECT_FALSE(timer.Expire(GetClock().Steady()));
    timer.Start();
    // Restarted at 60 ms; nothing at 120 ms, but due at 160 ms, so the interval is over 60 ms and
    // at most 100 ms after the last Start.
    fake.clock.Advance(std::chrono::milliseconds(60));
    timer.Start(); // a second change within the interval
    fake.clock.Advance(std::chrono::milliseconds(60));
    EXPECT_FALSE(timer.Expire(GetClock().Steady()));
    fake.clock.Advance(std::chrono::milliseconds(40));
    EXPECT_TRUE(timer.Expire(GetClock().Steady()));
    // Expire reports true once and then disarms the timer.
    EXPECT_FALSE(timer.Expire(GetClock().Steady()));
    EXPECT_FALSE(timer.Enabled());
    timer.Start();
    // Stop disarms it, so even a second later Expire stays false.
    timer.Stop();
    fake.clock.Advance(std::chrono::seconds(1));
    EXPECT_FALSE(timer.Expire(GetClock().Steady()));
}

TEST(RescanTimer, ChangesThatKeepComingDoNotPutTheRescanOff) {
    TScopedFakeClock fake;
    TRescanTimer timer;
    timer.StartUnlessArmed();
    for (int i = 0; i < 3; ++i) {
        fake.clock.Advance(std::chrono::milliseconds(30));
        // StartUnlessArmed leaves an armed timer alone: the calls at 30, 60 and 90 ms keep the
        // deadline at 100 ms from the first.
        timer.StartUnlessArmed();
    }
    fake.clock.Advance(std::chrono::milliseconds(10));
    EXPECT_TRUE(timer.Expire(GetClock().Steady())) << "due 100 ms after the first change";
    timer.StartUnlessArmed(); // once run out, the next change arms it again
    EXPECT_TRUE(timer.Enabled());
}

// Other programs' ptys can come and go in /dev all the time: the rescan a
// change asked for still comes while they do.
TEST_F(UsbDevs, ABusyDevFolderStillGetsItsRescan) {
    // UsbList() starts the /dev watch; the test then expects a post without calling anything else.
    UsbList();
    const std::string churn = tree / "dev/ttyChurn";
    bool posted_ = false;
    // Up to 150 * TreeSlowness rounds of 20 ms, creating ttyChurn in even rounds and removing it
    // in odd ones, until a rescan is posted.
    for (int i = 0; i < 150 * TreeSlowness && !posted_; ++i) {
        if (i % 2 == 0)
            std::ofstream(churn).put('x');
        else
            std::remove(churn.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard guard(postLock);
        posted_ = !posted.empty();
    }
    std::remove(churn.c_str());
    EXPECT_TRUE(posted_) << "no rescan while /dev kept changing";
}

TEST_F(UsbDevs, ChangeInDevFolderRescansOnTheUserInterfaceThread) {
    UsbList();
    EXPECT_FALSE(ComPresent[2]);
    sysfs.AddUsb({.Tty = "ttyUSB0"}); // makes dev/ttyUSB0: the watch sees it

    std::vector<std::function<void()>> calls;
    // Waits up to 200 rounds of 10 ms for the watch to post.
    for (int i = 0; i < 200 && calls.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard guard(postLock);
        calls.swap(posted);
    }
    ASSERT_EQ(calls.size(), 1u);
    // Until the queued call runs on the test thread, no scan has happened.
    EXPECT_FALSE(ComPresent[2]); // nothing ran off the user-interface thread
    calls[0]();
    EXPECT_TRUE(ComPresent[2]);
    // Running the posted rescan leaves the debounce timer disarmed.
    EXPECT_FALSE(UsbList().RescanTimer.Enabled());
}

// A declared port's node is watched where it lives: a pty under /dev/pts,
// or a link put in a folder of its own. Its going is seen, and said once.
TEST_F(UsbDevs, ADeclaredNodeThatGoesIsSeenWhereItLives) {
    struct TRow {
        const char* name;
        bool linked; // declared as a link in a folder of its own
    };
    for (const TRow row : {TRow{"pty", false}, TRow{"link to a pty", true}}) {
        SCOPED_TRACE(row.name);
        // A test process beside this one may open a pty and get the number
        // just freed: the node is back before the watch looks. That try
        // shows nothing, and another is made.
        for (int attempt = 0, retry = 1; retry; ++attempt) {
            int master = -1, slave = -1;
            char name[256];
            ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
            // A new folder each try, so the link is the only node in its folder.
            TTempDir folder;
            const std::string link = folder / "ttyCutter";
            if (row.linked) {
                ASSERT_EQ(symlink(name, link.c_str()), 0);
            }
            DeclareComPort({9, row.linked ? link : name, "Bench Port"});
            UsbList();
            EnumerateUsbDevices();
            ASSERT_TRUE(ComPresent[8]);
            const int before = notices;
            // The linked row keeps the pty until the end: only the link goes.
            if (row.linked) {
                ASSERT_EQ(unlink(link.c_str()), 0);
            } else {
                close(slave);
                close(master);
            }
            // Other tests' ptys come and go in /dev/pts too: a rescan they wake
            // may come before ours, so the posted calls run until the node is
            // seen gone.
            bool sawSomething = false;
            for (int i = 0; i < 200 * TreeSlowness && ComPresent[8]; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (RunPosted()) sawSomething = true;
            }
            // taken means another process got the freed pty number, so this try proved nothing.
            const bool taken = !row.linked && ComPresent[8] && access(name, F_OK) == 0;
            retry = taken && attempt < 5;
            if (!retry) {
                ASSERT_TRUE(sawSomething) << "the watch saw nothing";
                EXPECT_FALSE(ComPresent[8]);
                EXPECT_EQ(notices - before, 1);
            }
            if (row.linked) {
                close(slave);
                close(master);
            }
            // Each try ends with no declaration and no list, so the next starts from nothing.
            RemoveDeclaredComPort(9);
            FreeUsbList();
        }
    }
}

// The main window takes its hook away while the watch may still see a
// change: the watch thread then leaves the rescan alone.
TEST_F(UsbDevs, WithoutAPostHookTheWatchNeverRescansOnItsOwnThread) {
    UsbList();
    // The watch is started by UsbList above, before the hook goes.
    SetUiPostHook(nullptr);
    sysfs.AddUsb({.Tty = "ttyUSB0"});
    // 400 ms gives the watch time to see the new node; with no post hook COM3 must stay absent.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(ComPresent[2]) << "a rescan ran on the watch thread";
    EnumerateUsbDevices();
    EXPECT_TRUE(ComPresent[2]);
}

TEST_F(UsbDevs, WithoutAHookTheMainWindowGetsThePresenceNotice) {
    SetComPresenceHook(nullptr);
    TScopedMainLink main;
    sysfs.AddUsb({.Tty = "ttyUSB0"});
    UsbList();
    sysfs.Remove("ttyUSB0");
    EnumerateUsbDevices();
    // One ComPresence notice for the plug-in seen by UsbList and one for the unplug.
    EXPECT_EQ(main.link.notices,
              (std::vector<TLinkNotice>{TLinkNotice::ComPresence, TLinkNotice::ComPresence}));
}

} // namespace
