/*
 * Tests the output side of ports opened through TSerialHost. It covers the choice of transport by
 * name, and file ports that are emptied once at open and not reopened. It also covers network
 * ports over a fake link factory, which reconnect after a silence and report exceptions. Open
 * failures are checked through the texts a port gives when a forked child running as user nobody
 * opens it.
 */
#include "link/PortOut.h"

#include "FakeClock.h"
#include "SerialHost.h"
#include "SimProcess.h"
#include "link/FileTransport.h"
#include "link/LanTransport.h"
#include "link/usbdevs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file starts with "old content", so the tests can see that opening the port empties it.
class PortOutFile : public testing::Test {
protected:
    void SetUp() override {
        file = registry.dir / "printer.out";
        std::ofstream(file) << "old content";
        ASSERT_TRUE(DeclarePortPath("LPT7", file));
    }
    TOwnRegistry registry;
    TSerialHost host;
    std::string file;
};

} // namespace

TEST(PortOut, ChoosesItsTransportByName) {
    TOwnRegistry registry;
    TSerialHost host;
    struct TCase {
        const char* name;
        TPortMode mode;
    };
    for (TCase c : {TCase{"lpt9", TPortMode::File}, TCase{"LAN127.0.0.1", TPortMode::Lan},
                    TCase{"COM3", TPortMode::Serial}, TCase{"none", TPortMode::None},
                    TCase{"xy", TPortMode::Serial}}) {
        auto port = host.Open(c.name);
        EXPECT_EQ(port->mode, c.mode) << c.name;
        EXPECT_EQ(port->file_mode, c.mode == TPortMode::File);
        EXPECT_EQ(port->lan_mode, c.mode == TPortMode::Lan);
    }
}

TEST_F(PortOutFile, WritesTheTextsBytesAsTheyAreIntoAnEmptiedFile) {
    auto port = host.Open("LPT7");
    ASSERT_TRUE(port->is_open);
    EXPECT_EQ(Contents(file), "") << "a regular file starts empty";
    port->send_text("\x1b.vforce:");
    std::string reply = "stale";
    // A file has nothing to answer, so the reply comes back empty and ends as if a CR were
    // received, with no error.
    port->send_and_read_retry("\x1b.cdiag_run;2:", 80, reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(port->reply_end, CRReceived);
    EXPECT_FALSE(port->error_flag);
    port->send_char('A');
    // The bytes are written as they are, with nothing added between sends.
    EXPECT_EQ(Contents(file), "\x1b.vforce:\x1b.cdiag_run;2:A");
    EXPECT_FALSE(port->read_comm());
    EXPECT_EQ(host.Notices(), std::vector<TLinkNotice>{TLinkNotice::ExchangeDone});
}

TEST_F(PortOutFile, NeverReopensAndSoNeverEmptiesTheFileAgain) {
    auto port = host.Open("LPT7");
    port->send_text("one");
    port->close_comm();
    // The file stays "onetwo" after a close and an idle tick, which shows that the file port was
    // not reopened and so not emptied again.
    port->idle_tick();
    port->send_text("two");
    EXPECT_EQ(Contents(file), "onetwo");
    EXPECT_TRUE(port->is_open);
}

// A FIFO with no reader is expected to make the open fail at once instead of waiting for a reader.
TEST_F(PortOutFile, AFifoWithNoReaderFailsAtOnce) {
    std::string fifo = registry.dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(DeclarePortPath("LPT8", fifo));
    auto port = host.Open("LPT8");
    EXPECT_FALSE(port->is_open);
    EXPECT_TRUE(port->error_flag);
    port->send_text("\x1b.vforce:");
    EXPECT_TRUE(port->error_flag);
    std::vector<std::string> texts = host.Texts();
    ASSERT_FALSE(texts.empty());
    // rfind at position 0 returning 0 checks that the last text starts with "not open>".
    EXPECT_EQ(texts.back().rfind("not open>", 0), 0u) << texts.back();
}

TEST_F(PortOutFile, AMissingFileIsNotCreated) {
    std::string missing = registry.dir / "missing.out";
    ASSERT_TRUE(DeclarePortPath("LPT6", missing));
    auto port = host.Open("LPT6");
    EXPECT_FALSE(port->is_open);
    struct stat info;
    // stat failing shows that the failed open left no file behind.
    EXPECT_NE(stat(missing.c_str(), &info), 0);
}

namespace {

// A network link that answers every text at once and counts connections.
class TFakeLan : public TLanLink {
public:
    explicit TFakeLan(int& connects, bool& busy) : connects(connects), busy(busy) {}
    bool connect(const std::string& host, int port, int) override {
        ++connects;
        return up = host == "10.0.0.5" && port == 23;
    }
    void disconnect(int) override { up = false; }
    bool connected() const override { return up; }
    int take_received(char*, int) override {
        // exchange fails exactly one read and clears the flag, so a later test can tell the reader
        // came back for another read.
        if (readFails.exchange(false)) throw std::runtime_error("socket gone");
        return 0;
    }
    void send_data(const std::string&) override {
        if (sendFails) throw std::runtime_error("socket gone");
    }
    // The link reports idle only while the test's busy flag is false.
    bool idle() const override { return !busy; }
    void set_timeout(int) override {}

    int& connects;
    bool& busy;
    bool up = false;
    bool sendFails = false;
    std::atomic<bool> readFails{false};
};

class PortOutLan : public testing::Test {
protected:
    void SetUp() override {
        SetLanLinkFactory([this](TSerial&) { return std::make_unique<TFakeLan>(connects, busy); });
    }
    // Removing the factory lets later tests use the real network link.
    void TearDown() override { SetLanLinkFactory(nullptr); }
    TScopedFakeClock clock;
    TSerialHost host;
    int connects = 0;
    bool busy = false;
};

} // namespace

TEST_F(PortOutLan, ASendAfterMoreThanASecondOfSilenceReconnects) {
    auto port = host.Open("lan10.0.0.5");
    ASSERT_TRUE(port->is_open);
    EXPECT_EQ(connects, 1);
    port->send_text("a");
    clock.clock.Advance(500ms);
    port->send_text("b");
    // The connection stays up across half a second but is replaced after 1.5 s, since a second of
    // silence is the limit.
    EXPECT_EQ(connects, 1) << "0.5 s apart: one connection";
    clock.clock.Advance(1500ms);
    port->send_text("c");
    EXPECT_EQ(connects, 2) << "1.5 s of silence: a new connection";
}

TEST_F(PortOutLan, WaitSentGivesUpOnABusyLinkAfterFiveSeconds) {
    auto port = host.Open("lan10.0.0.5");
    busy = true;
    auto start = GetClock().Steady();
    port->wait_sent();
    // The five seconds pass on the fake clock, so the test does not wait five real seconds.
    EXPECT_GE(GetClock().Steady() - start, 5s);
    EXPECT_LT(GetClock().Steady() - start, 6s);
    host.CancelRequested = true;
    start = GetClock().Steady();
    port->wait_sent();
    // With the host's cancel flag set, wait_sent returns within 100 ms instead of waiting out the
    // five seconds.
    EXPECT_LT(GetClock().Steady() - start, 100ms);
}

// The program's own link, on loopback where no cutter listens.
TEST_F(PortOutLan, WithNoCutterThereALanPortStaysClosed) {
    // Removing the factory here makes this test use the real network link.
    SetLanLinkFactory(nullptr);
    auto port = host.Open("lan127.0.0.1");
    EXPECT_FALSE(port->is_open);
    EXPECT_TRUE(port->error_flag);
}

TEST_F(PortOutLan, AFailedWriteIsReportedWithTheHost) {
    TReports reports;
    auto port = host.Open("lan10.0.0.5");
    ASSERT_TRUE(port->is_open);
    // The casts rely on this port's transport being a TLanTransport whose link came from the fake
    // factory.
    static_cast<TFakeLan*>(static_cast<TLanTransport*>(port->transport.get())->current_link())
        ->sendFails = true;
    port->send_text("x");
    EXPECT_TRUE(port->error_flag);
    const std::vector<TExceptionReport> taken = reports.Taken();
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken[0].RoutineText, "Exception in routine TSerial.write_comm");
    EXPECT_EQ(taken[0].Message, "Error writing to lan port 10.0.0.5");
    // The exception text names the port, its host and port number, and the link's own message.
    EXPECT_EQ(taken[0].ExceptionMessage, "lan10.0.0.5 (10.0.0.5:23): socket gone");
    port->close_comm();
}

// An exception in the reader's cycle is reported for the user-interface
// thread, and the reader goes on reading.
TEST_F(PortOutLan, AnExceptionInTheReaderIsReportedAndReadingGoesOn) {
    TReports reports;
    auto port = host.Open("lan10.0.0.5");
    ASSERT_TRUE(port->is_open);
    auto* link =
        static_cast<TFakeLan*>(static_cast<TLanTransport*>(port->transport.get())->current_link());
    link->readFails = true;
    // The reader thread runs in real time, so the test polls for up to 200 times 5 ms, about one
    // second.
    for (int i = 0; i < 200 && reports.Taken().empty(); ++i)
        usleep(5000);
    const std::vector<TExceptionReport> taken = reports.Taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].RoutineText, "Exception in routine TCommThread.execute");
    EXPECT_EQ(taken[0].Message, "Error reading from serial port");
    EXPECT_EQ(taken[0].ExceptionMessage, "socket gone");
    link->readFails = true;
    // The flag is set again, and its clearing shows that the reader called take_received once more
    // after the first exception.
    for (int i = 0; i < 200 && link->readFails; ++i)
        usleep(5000);
    EXPECT_FALSE(link->readFails) << "the reader stopped reading";
    port->close_comm();
}

namespace {

// The open of a port made in a child with the rights of a user who is not
// root: the failure its port object tells, or what went wrong.
std::string OpenFailureAsNobody(const std::string& name) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // The groups are cleared, then the gid is set and the uid last, because after the uid
        // leaves root the process can no longer change its groups.
        const passwd* nobody = getpwnam("nobody");
        std::string told = "no user nobody";
        if (nobody && setgroups(0, nullptr) == 0 &&
            setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0 &&
            setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0) {
            TSerialHost host;
            const auto port = host.Open(name);
            told = port->is_open ? std::string("opened") : port->open_failure();
            host.SetComPort(nullptr);
        }
        // The whole text goes in one write, and the parent reads until the child's end closes.
        [[maybe_unused]] ssize_t n = write(out[1], told.data(), told.size());
        _exit(0);
    }
    close(out[1]);
    std::string told;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        told.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return told;
}

// Readable and writable by anyone, so that the child reads the hive.
void OpenToAll(const std::string& folder) {
    namespace fs = std::filesystem;
    // Directories get all permissions and files get 0644, so the child running as nobody can read
    // the registry.
    fs::permissions(folder, fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        fs::permissions(entry.path(), entry.is_directory()
                                          ? fs::perms::all
                                          : fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
}

} // namespace

// A port that will not open says why, naming the port, its device or
// address and the system's text; a device the user may not open also
// names its group and that the user is not in it.
TEST(PortOut, AnOpenThatFailsSaysWhy) {
    TOwnRegistry registry;
    // A device tree with no ttyS of its own.
    struct TRoot {
        // Device lookups go under the test's folder for the scope of root, and are reset when it
        // ends.
        explicit TRoot(const std::string& folder) { SetDeviceRoot(folder); }
        ~TRoot() { SetDeviceRoot(""); }
    } root(registry.dir.Path());
    const std::string locked = registry.dir / "ttyLocked";
    std::ofstream(locked) << "";
    const group* dialout = getgrnam("dialout");
    // The locked device belongs to root and to dialout, or to gid 20 when no dialout group exists,
    // with mode 0660; this needs the test to run as root.
    const gid_t gid = dialout ? dialout->gr_gid : 20;
    ASSERT_EQ(chown(locked.c_str(), 0, gid), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0660), 0);
    const std::string missing = registry.dir / "ttyGone";
    ASSERT_TRUE(DeclarePortPath("COM25", locked));
    ASSERT_TRUE(DeclarePortPath("COM26", "/dev/null"));
    ASSERT_TRUE(DeclarePortPath("COM27", missing));
    OpenToAll(registry.dir.Path());
    const std::string refusing = OwnLoopbackAddress();
    const std::string group = dialout ? "dialout" : "20";
    struct TCase {
        std::string name;
        std::string told;
    };
    // Each expected text names the port, its device path or address when one is known, and the
    // system's message.
    const TCase cases[] = {
        {"COM25", "COM25 (" + locked + ") will not open: Permission denied; it belongs to group " +
                      group + ", and user nobody is not in it"},
        {"COM26", "COM26 (/dev/null) will not open: Inappropriate ioctl for device"},
        {"COM27", "COM27 (" + missing + ") will not open: No such file or directory"},
        {"COM29", "COM29 will not open: no device is known for it"},
        {"lan" + refusing,
         "lan" + refusing + " (" + refusing + ":23) will not open: Connection refused"},
        {"lan10.0.0", "lan10.0.0 will not open: \"10.0.0\" is not an IPv4 address"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(OpenFailureAsNobody(c.name), c.told) << c.name;
}
