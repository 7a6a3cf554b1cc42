// The serial transport over an openpty() pair: the test holds the master
// (the cutter's end), the port object opens the slave by a declared name.
#include "link/SerialTransport.h"

#include "FakeClock.h"
#include "SerialHost.h"
#include "shared/StringUtils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class SerialTransport : public testing::Test {
protected:
    void SetUp() override {
        char name[128];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        fcntl(master, F_SETFL, O_NONBLOCK);
        // The far end keeps its slave open, so a close by the port is no hang-up.
        ASSERT_TRUE(DeclarePortPath("COM9", name));
        path = name;
    }
    void TearDown() override {
        port.reset();
        host.SetComPort(nullptr);
        if (master >= 0) close(master);
        close(slave);
    }
    void Open(int baud = 9600, int dataBits = 8, bool noHandshake = false) {
        port = host.Open("COM9", baud, dataBits, noHandshake);
        ASSERT_TRUE(port->is_open);
    }
    TSerialTransport& Transport() { return *static_cast<TSerialTransport*>(port->transport.get()); }
    void ToPort(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // What reached the cutter's end until limit passes with nothing more.
    std::string FromPort(std::chrono::milliseconds quiet = 200ms) {
        std::string got;
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, int(quiet.count())) > 0) {
            char chunk[4096];
            ssize_t n = read(master, chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, size_t(n));
        }
        return got;
    }

    TOwnRegistry registry;
    TSerialHost host;
    int master = -1;
    int slave = -1;
    std::string path;
    std::shared_ptr<TPortOut> port;
};

double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace

TEST_F(SerialTransport, OpensTheDeclaredDeviceAndSetsTheLineUp) {
    Open(14400, 9, false);
    EXPECT_EQ(Transport().device_path(), path);
    EXPECT_EQ(port->baud, 9600) << "an unknown rate runs at 9600";
    EXPECT_EQ(port->data_bits, 8);
    termios tio{};
    ASSERT_EQ(tcgetattr(Transport().descriptor(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    ASSERT_NE(Transport().reader(), nullptr);
    EXPECT_EQ(Transport().write_timeout_ms(), 5000) << "follows the 5 s reply time-out";
    port->set_timeout(0.3 / 86400);
    EXPECT_EQ(Transport().write_timeout_ms(), 2000);
}

TEST_F(SerialTransport, AComNameWithoutADeviceDoesNotOpen) {
    port = host.Open("COM200");
    EXPECT_FALSE(port->is_open);
    EXPECT_TRUE(port->error_flag);
    EXPECT_EQ(Transport().reader(), nullptr);
}

TEST_F(SerialTransport, SendsExactlyTheCommandAndItsCr) {
    Open();
    port->send_text("\x1b.cdiag_run;2:");
    EXPECT_FALSE(port->error_flag);
    EXPECT_EQ(FromPort(), "\x1b.cdiag_run;2:\r");
}

TEST_F(SerialTransport, TheReaderQueuesRepliesAndFlowControlBytesNeverArrive) {
    Open();
    ToPort("5\x13"
           "0\x11"
           "0\r\n");
    std::string reply;
    port->read_reply(80, reply);
    EXPECT_EQ(reply, "500");
    EXPECT_EQ(port->reply_end, CRReceived);
    EXPECT_FALSE(port->error_flag);
}

TEST_F(SerialTransport, XoffPausesOutputAndXonResumesItWithNoByteLost) {
    Open();
    ToPort("\x13");
    usleep(50000);
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += char('a' + i % 26);
    std::string seenWhilePaused;
    std::string got;
    std::thread cutter([&] {
        seenWhilePaused = FromPort(300ms);
        ToPort("\x11");
        got = FromPort(500ms);
    });
    port->send_text(text);
    cutter.join();
    EXPECT_EQ(seenWhilePaused, "");
    EXPECT_EQ(got, text + "\r");
    EXPECT_FALSE(port->error_flag);
}

TEST_F(SerialTransport, HangUpOfTheFarEndEndsReadingWithoutSpinning) {
    Open();
    close(master);
    close(slave);
    master = slave = -1;
    for (int i = 0; i < 100 && !Transport().reader()->hung_up(); ++i)
        usleep(10000);
    ASSERT_TRUE(Transport().reader()->hung_up());
    double before = ProcessCpuMs();
    usleep(300000);
    EXPECT_LT(ProcessCpuMs() - before, 100.0) << "the reader spins on the dead line";
    port->send_text("x");
    EXPECT_TRUE(port->error_flag) << "a write to a dead line is an error";
}

TEST_F(SerialTransport, CloseEndsTheReaderWithinOneCycleAndEmptiesTheQueues) {
    // A cycle far longer than the test: only a wake ends the reader's wait,
    // so a close that did not wake it would leave a wait that ran out.
    TReaderCycle longCycle(5s);
    Open();
    ToPort("pending");
    for (int i = 0; i < 5000 && port->input_queue.count() < 7; ++i)
        usleep(1000);
    ASSERT_EQ(port->input_queue.count(), 7);
    const unsigned long runOut = TCommThread::waits_run_out();
    port->close_comm();
    EXPECT_EQ(TCommThread::waits_run_out(), runOut) << "the close did not wake the reader";
    EXPECT_FALSE(Transport().is_open());
    EXPECT_EQ(Transport().reader(), nullptr);
    EXPECT_TRUE(port->input_queue.is_empty());
    EXPECT_TRUE(port->output_queue.is_empty());
}

TEST_F(SerialTransport, InTerminalModeTheReaderFeedsTheTerminal) {
    Open();
    port->terminal_lines = &host.TerminalLines;
    port->terminal_lock = &host.TerminalLock;
    port->terminal_mode = true;
    ToPort("ready\r\n");
    std::string first;
    for (int i = 0; i < 100 && first.empty(); ++i) {
        usleep(10000);
        std::lock_guard<std::recursive_mutex> hold(host.TerminalLock);
        if (!host.TerminalLines.empty()) first = host.TerminalLines.front();
    }
    EXPECT_EQ(first, "ready");
    EXPECT_TRUE(port->input_queue.is_empty());
}

TEST_F(SerialTransport, TheEchoOfALongTextShowsItsPrintableHead) {
    Open();
    port->protocol_echo = true;
    std::vector<std::string> texts;
    for (const std::string& text :
         {std::string(300, 'a') + "tail",
          std::string("ab\x01\x02") + std::string(4000, 'z') + std::string(190, 'q') + "c",
          std::string(150, '\x1b') + std::string(300, 'x')}) {
        port->send_text(text);
        FromPort(50ms);
        texts = host.Texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), ">" + MakePrintable(text).substr(0, 200) + "...");
    }
}

TEST_F(SerialTransport, TheCharacterLogRecordsEveryByteAndEveryWrite) {
    Open();
    port->char_log = true;
    ToPort("A\r");
    std::vector<std::string> received;
    for (int i = 0; i < 100 && received.size() < 2; ++i) {
        usleep(10000);
        for (std::string& entry : port->take_received_log())
            received.push_back(entry);
    }
    EXPECT_EQ(received, (std::vector<std::string>{"<A!", "<\r!"}));
    port->take_sent_log();
    port->send_text("\x1b.vforce;12");
    EXPECT_EQ(FromPort(), "\x1b.vforce;12\r");
    // The text goes in one write, its CR in the next.
    EXPECT_EQ(port->take_sent_log(), (std::vector<std::string>{"> 11 sent", "> 1 sent"}));
}

TEST_F(SerialTransport, InBinaryModeXonAndXoffArriveAndFlowControlReturnsAfterwards) {
    Open();
    auto ixon = [&] {
        termios tio{};
        EXPECT_EQ(tcgetattr(Transport().descriptor(), &tio), 0);
        return (tio.c_iflag & IXON) != 0;
    };
    port->set_binary_mode(true);
    EXPECT_FALSE(ixon());
    ToPort(std::string("\x11\x13\x5c\x11", 4));
    std::string reply;
    port->read_reply(4, reply);
    EXPECT_EQ(reply, std::string("\x11\x13\x5c\x11", 4));
    port->set_binary_mode(false);
    EXPECT_TRUE(ixon());
    ToPort("7\x13"
           "\x11"
           "8\r");
    port->read_reply(80, reply);
    EXPECT_EQ(reply, "78");
}

// The cutter's end stops reading: once the device takes nothing more, the
// write fails after its time-out (on the test's clock), the error flag goes
// up and the report names the serial write.
TEST_F(SerialTransport, AWriteTheDeviceStopsTakingFailsAfterItsTimeOut) {
    Open();
    TReports reports;
    TScopedFakeClock clock;
    // The pty moves bytes on behind our back for a while: full means it has
    // taken nothing for 50 ms.
    int stuck = 0;
    for (int round = 0; round < 5000 && stuck < 25; ++round) {
        if (!port->has_output())
            for (int i = 0; i < 4000; ++i)
                port->output_queue.put('w');
        port->write_comm();
        stuck = port->has_output() ? stuck + 1 : 0;
        if (stuck > 0) usleep(2000);
    }
    ASSERT_GE(stuck, 25) << "the pty took everything";
    clock.clock.Advance(1000ms);
    port->write_comm();
    EXPECT_FALSE(port->error_flag) << "still within the time-out";
    clock.clock.Advance(std::chrono::milliseconds(WriteTimeoutMs(4000, 5000)));
    // Nobody writes now: the reader must find the overdue write itself.
    // The flag goes up first, the report follows once the write has let go.
    for (int i = 0; i < 400 && reports.Taken().empty(); ++i)
        usleep(5000);
    EXPECT_TRUE(port->error_flag);
    const std::vector<TExceptionReport> taken = reports.Taken();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].RoutineText, "Exception in routine TSerial.write_comm");
    EXPECT_EQ(taken[0].Message, "Error writing to serial port");
    // The reader goes before the clock and the report window it uses.
    port->close_comm();
}
