// End to end: the block transfer through TPortOut on a pty, to cutter-sim's
// loader and to an XMODEM receiver that others wrote (lrzsz's rx).
#include "SerialHost.h"
#include "SimProcess.h"
#include "TestPeers.h"
#include "TiedChild.h"
#include "shared/utils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::string RandomImage(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string image(size, '\0');
    for (char& c : image)
        c = char(random() & 0xFF);
    return image;
}

std::string Padded(const std::string& image, size_t block) {
    std::string padded = image;
    padded.resize((image.size() / block + 1) * block, '\x7e');
    return padded;
}

// Waits for the loader's ENQ as the firmware upload does: one byte at a
// time in binary mode, anything else shown and skipped.
bool WaitForEnq(TPortOut& port, std::string& before) {
    for (;;) {
        std::string reply;
        port.read_reply(1, reply);
        if (reply.empty()) return false;
        if (reply == "\x05") return true;
        before += reply;
    }
}

class LoaderE2e : public testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, registry.dir / "sim.log");
        ASSERT_FALSE(sim->Path().empty()) << "cutter-sim did not start";
        ASSERT_TRUE(DeclarePortPath("COM4", sim->Path()));
        port = host.Open("COM4", 38400);
        ASSERT_TRUE(port->is_open);
    }
    void TearDown() override {
        host.SetComPort(nullptr);
        port.reset();
    }
    // The transfer mode of the firmware upload, the load command, the ENQ
    // and the file code.
    void EnterLoader() {
        port->set_timeout(3.0 / 86400);
        port->ack_timeout = 3.0 / 86400;
        port->auto_close = false;
        port->terminal_mode = false;
        port->big_blocks = true;
        port->no_drain = true;
        port->binary_mode = true;
        port->send_text("\x1b.cload38400;1:");
        std::string greeting;
        ASSERT_TRUE(WaitForEnq(*port, greeting));
        EXPECT_EQ(greeting, "cutter-sim loader 1.0\r\n");
        port->send_text("\x0e\x17");
    }

    TOwnRegistry registry;
    TSerialHost host;
    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TPortOut> port;
};

} // namespace

TEST_F(LoaderE2e, AMegabyteImageInBigModeArrivesWithEveryBlockChecked) {
    EnterLoader();
    const std::string image = RandomImage(1 << 20, 7);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(port->send_blocks(image, "Transmit dspic.hex to cutter"), TransferSuccess);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(port->nak_count, 0);
    const std::string padded = Padded(image, 3968);
    EXPECT_EQ(sim->Control("loader images"),
              "image 0e " + std::to_string(padded.size()) + " bytes crc " +
                  std::to_string(GetCrc().Calculate(padded)) + " blocks 265; refused 0");
    RecordProperty("MBps", std::to_string(image.size() / seconds / 1e6));
}

TEST_F(LoaderE2e, RefusedBlocksAreSentAgainAndAFlushLetsTheLoaderStartOver) {
    ASSERT_EQ(sim->Control("loader nak 2 3"), "ok");
    EnterLoader();
    const std::string image = RandomImage(3 * 3968, 8);
    ASSERT_EQ(port->send_blocks(image, "Transmit"), TransferSuccess);
    EXPECT_EQ(port->nak_count, 3);
    // After a failed try the upload flushes the receiver and waits for a
    // new announcement.
    port->flush_receiver();
    std::string before;
    EXPECT_TRUE(WaitForEnq(*port, before));
    port->send_text("\x1f\x1f");
    EXPECT_EQ(sim->Control("loader images"),
              "image 0e " + std::to_string(4 * 3968) + " bytes crc " +
                  std::to_string(GetCrc().Calculate(Padded(image, 3968))) + " blocks 4; refused 3");
}

namespace {

// rx in a folder of its own, its standard input and output joined to the
// master of a pty whose slave is the panel's port. The relay holds the
// second EOT back until rx has answered the first, as rx wants it.
class TRxPeer {
public:
    TRxPeer() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        path = name;
    }
    // Starts rx, once the panel's port is open (its open flushes the line).
    void Start(const std::string& folder) {
        int toRx[2], fromRx[2];
        if (pipe2(toRx, O_CLOEXEC) != 0 || pipe2(fromRx, O_CLOEXEC) != 0) return;
        pid = SpawnTiedChild({PeerPath(EPeer::Rx), "-X", "-b", "-q", "image.bin"},
                             {{{toRx[0], 0}, {fromRx[1], 1}}, folder, folder + "/rx.err"});
        close(toRx[0]);
        close(fromRx[1]);
        input = toRx[1];
        output = fromRx[0];
        relay = std::thread([this] { Relay(); });
    }
    ~TRxPeer() {
        stop = true;
        if (relay.joinable()) relay.join();
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {master, slave, input, output})
            if (fd >= 0) close(fd);
    }
    // Waits for rx to end; its exit status, -1 when it did not.
    int Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    std::string path;
    pid_t pid = -1;

private:
    void Relay() {
        bool held = false;     // the second EOT waits
        bool answered = false; // rx wrote since the first EOT
        int eots = 0;
        size_t blockLeft = 0; // bytes of the current 132-byte block still to come
        char buffer[4096];
        while (!stop) {
            pollfd fds[2] = {{master, POLLIN, 0}, {output, POLLIN, 0}};
            if (poll(fds, 2, 20) <= 0) continue;
            if (fds[1].revents & POLLIN) {
                const ssize_t n = read(output, buffer, sizeof buffer);
                if (n <= 0) return;
                [[maybe_unused]] ssize_t w = write(master, buffer, size_t(n));
                answered = eots > 0;
            }
            if (held && answered) {
                [[maybe_unused]] ssize_t w = write(input, "\x04", 1);
                held = false;
            }
            if (!(fds[0].revents & POLLIN)) continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                const char c = buffer[i];
                if (blockLeft > 0) {
                    --blockLeft;
                } else if (c == '\x01') {
                    blockLeft = 131;
                } else if (c == '\x04' && ++eots == 2) {
                    held = !answered;
                    if (held) continue;
                }
                [[maybe_unused]] ssize_t w = write(input, &c, 1);
            }
        }
    }

    int master = -1, slave = -1, input = -1, output = -1;
    std::atomic<bool> stop{false};
    std::thread relay;
};

} // namespace

TEST(XmodemE2e, LrzszReceivesTheSmallFormPaddedWithTilde) {
    ASSERT_TRUE(PeerPresent(EPeer::Rx));
    TOwnRegistry registry;
    TTempDir folder;
    signal(SIGPIPE, SIG_IGN); // a relay write after rx ended must not end the test
    TRxPeer rx;
    ASSERT_FALSE(rx.path.empty());
    ASSERT_TRUE(DeclarePortPath("COM6", rx.path));
    TSerialHost host;
    auto port = host.Open("COM6", 38400);
    ASSERT_TRUE(port->is_open);
    rx.Start(folder.Path());
    ASSERT_GT(rx.pid, 0) << "rx did not start";
    port->terminal_mode = false;
    port->ack_timeout = 5.0 / 86400;
    port->set_timeout(10.0 / 86400); // rx sends its first NAK within seconds

    const std::string image = RandomImage(1000, 9);
    EXPECT_EQ(int(port->send_blocks(image, "Transmit")), int(TransferSuccess));
    EXPECT_EQ(port->nak_count, 0);
    EXPECT_EQ(rx.Wait(10s), 0);
    std::ifstream in(folder / "image.bin", std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(received, Padded(image, 128));
    std::ifstream errors(folder / "rx.err");
    const std::string said((std::istreambuf_iterator<char>(errors)), {});
    EXPECT_EQ(said.find("error"), std::string::npos) << said;
    host.SetComPort(nullptr);
}
