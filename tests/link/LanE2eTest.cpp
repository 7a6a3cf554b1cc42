// End to end: TPortOut in LAN mode through the frame link to a cutter-sim
// of the test's own on loopback. Tests run in parallel, so each simulator
// listens on a loopback address of its own, derived from the process id,
// and no port is shared.
#include "JumpClock.h"
#include "SerialHost.h"
#include "SimProcess.h"

#include "link/Conversation.h"
#include "link/LanTransport.h"
#include "link/TelnetSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace std::chrono_literals;

namespace {

class LanE2e : public testing::Test {
protected:
    void Start(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--listen", OwnLoopbackAddress()});
        sim = std::make_unique<TSimProcess>(options, registry.dir / "sim.log");
        ASSERT_EQ(OwnLoopbackAddress() + ":23", sim->Path()) << "cutter-sim did not listen";
        port = host.Open("lan" + OwnLoopbackAddress());
        ASSERT_TRUE(port->is_open);
        port->set_timeout(2.0 / 86400);
    }
    void TearDown() override {
        host.SetComPort(nullptr);
        port.reset();
    }
    std::string Exchange(const std::string& request) {
        std::string reply;
        port->send_and_read_retry(request, 200, reply);
        return reply;
    }

    TOwnRegistry registry;
    TSerialHost host;
    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TPortOut> port;
};

} // namespace

TEST_F(LanE2e, RequestsAreAnsweredThroughTheFrameLink) {
    Start();
    EXPECT_EQ("500", Exchange("\x1b.vforce:"));
    EXPECT_EQ("650", Exchange("\x1b.wforce;650:"));
    EXPECT_EQ("cutter-sim 1.0", Exchange("\x1b.a"));
    EXPECT_FALSE(port->error_flag);
    EXPECT_EQ(sim->Messages(),
              (std::vector<std::string>{"\\x1b.vforce:", "\\x1b.wforce;650:", "\\x1b.a"}));
    EXPECT_EQ("1", sim->Control("connections"));
}

// Corrupted CRCs are NAKed and sent again, a dropped ACK is made good by the
// reply's frame start or a resend, and the replies come one byte a write.
TEST_F(LanE2e, EveryReplyComesOnceAndInOrderThroughFaults) {
    Start({"--net", "crc:10", "--net", "dropack:10", "--net", "bytewise:on"});
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        const std::string value = std::to_string(1000 + i);
        ASSERT_EQ(value, Exchange("\x1b.wholedistance;" + value + ":")) << "exchange " << i;
        ASSERT_FALSE(port->error_flag) << "exchange " << i;
        expected.push_back("\\x1b.wholedistance;" + value + ":");
    }
    EXPECT_EQ(0, port->error_count.load());
    EXPECT_EQ(expected, sim->Messages()) << "each request delivered once";
    EXPECT_EQ("1", sim->Control("connections"));
}

// A wait for a frame's answer or for a reply runs the link on the waiting
// thread, and the ticker leaves the socket to it meanwhile; once the waits
// end, the ticker runs it again: text the cutter sends unasked arrives.
TEST_F(LanE2e, AfterTheWaitsTheTickerRunsTheLinkAgain) {
    Start();
    EXPECT_EQ("500", Exchange("\x1b.vforce:"));
    port->send_text(std::string(4500, 'w'));
    std::string prompt;
    port->read_reply(80, prompt);
    EXPECT_EQ(prompt, "cutter-sim>");
    EXPECT_EQ("500", Exchange("\x1b.vforce:"));
    ASSERT_EQ(sim->Control("flood 1000"), "ok");
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    while (got.size() < 1000 && std::chrono::steady_clock::now() - start < 10s) {
        const int byte = port->input_queue.get();
        if (byte >= 0)
            got += char(byte);
        else
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got.size(), 1000u);
    EXPECT_EQ(got.rfind("flood line 0 ", 0), 0u);
}

TEST_F(LanE2e, LateAnswersAreResentAndCountedOnce) {
    Start({"--net", "late:3:300"});
    for (int i = 0; i < 9; ++i) {
        const std::string value = std::to_string(2000 + i);
        ASSERT_EQ(value, Exchange("\x1b.wholedistance;" + value + ":")) << "exchange " << i;
    }
    EXPECT_EQ(9u, sim->Messages().size());
}

TEST_F(LanE2e, MoreThanASecondOfSilenceMeansANewConnection) {
    Start();
    EXPECT_EQ("500", Exchange("\x1b.vforce:"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ("500", Exchange("\x1b.vforce:"));
    EXPECT_EQ("1", sim->Control("connections"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ("500", Exchange("\x1b.vforce:"));
    EXPECT_EQ("2", sim->Control("connections"));
    EXPECT_FALSE(port->error_flag);
}

TEST_F(LanE2e, ALinkDroppedInTheMiddleOfAFrameIsConnectedAgain) {
    Start({"--net", "cut:3"});
    port->set_timeout(0.5 / 86400);
    for (int i = 0; i < 6; ++i) {
        const std::string value = std::to_string(3000 + i);
        EXPECT_EQ(value, Exchange("\x1b.wholedistance;" + value + ":")) << "exchange " << i;
    }
    EXPECT_GE(std::stoi(sim->Control("connections")), 3);
}

// The reader thread hands long output to the link while its ticker runs.
TEST_F(LanE2e, ALongTextAndTypingArriveWhole) {
    Start({"--net", "dropack:7"});
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = "PD" + std::to_string(i) + "," + std::to_string(i * 7) + ";";
        text += line + "\r";
        expected.push_back(line);
    }
    port->send_text(text);
    for (char c : std::string("typed"))
        port->send_char(uint8_t(c));
    port->send_char('\r');
    expected.push_back("typed");
    // A typed line gets the simulator's prompt, once the long text is through.
    port->set_timeout(10.0 / 86400);
    std::string prompt;
    port->read_reply(80, prompt);
    EXPECT_EQ("cutter-sim>", prompt);
    EXPECT_EQ("500", Exchange("\x1b.vforce:"));
    expected.push_back("\\x1b.vforce:");
    EXPECT_EQ(expected, sim->Messages());
}

// The reader hands the link a frame the cutter never answers, so the reader
// waits inside the link. A close stops that wait before it joins the
// reader, then lets the frame finish by its tries (the first frame of a
// connection: four sendings, 1.6 s apart for the full frame), at most 15 s;
// the clock jumps over the resend time-outs. The frame given up is lost.
TEST_F(LanE2e, ACloseLetsAnUnansweredFrameRunItsTriesThenCountsItLost) {
    TScopedJumpClock clock;
    Start({"--net", "late:1:60000"});
    // In one step: the reader, woken by its own ticker, would send what a
    // byte-by-byte fill had put so far as a shorter frame.
    const std::string frame(4000, 'x');
    ASSERT_EQ(frame.size(), port->output_queue.put_run(frame.data(), frame.size()));
    port->wake();
    const auto waitStart = std::chrono::steady_clock::now();
    while (static_cast<TLanTransport*>(port->transport.get())->link_idle() &&
           std::chrono::steady_clock::now() - waitStart < 5s)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(static_cast<TLanTransport*>(port->transport.get())->link_idle())
        << "the reader sent no frame";
    std::atomic<bool> closed{false};
    std::thread jumper([&] {
        while (!closed) {
            std::this_thread::sleep_for(50ms);
            clock.clock.Jump(1700ms);
        }
    });
    const auto start = clock.clock.Steady();
    port->close_comm();
    const auto took = clock.clock.Steady() - start;
    closed = true;
    jumper.join();
    EXPECT_GE(took, 4800ms) << "three resends, each after its time-out";
    EXPECT_LT(took, 15s + 1700ms);
    EXPECT_FALSE(port->is_open);
    EXPECT_EQ(port->bytes_lost.load(), 4000u);
    EXPECT_TRUE(port->error_flag.load());
}

namespace {

// This thread runs inside a send of the network link (the reader thread
// hands the link text as well).
thread_local bool inSendData = false;

// The program's link, telling when this thread is inside its send.
class TWatchedLink : public TLanLink {
public:
    explicit TWatchedLink(TSerial& port) : link(port) {}
    bool connect(const std::string& host, int port, int timeout_ms) override {
        return link.connect(host, port, timeout_ms);
    }
    void disconnect(int timeout_ms) override { link.disconnect(timeout_ms); }
    void begin_close() override { link.begin_close(); }
    bool connected() const override { return link.connected(); }
    int take_received(char* buffer, int size) override { return link.take_received(buffer, size); }
    void send_data(const std::string& bytes) override {
        const bool outer = std::exchange(inSendData, true);
        link.send_data(bytes);
        inSendData = outer;
    }
    bool idle() const override { return link.idle(); }
    bool wait_idle(int timeout_ms) override { return link.wait_idle(timeout_ms); }
    void set_timeout(int timeout_ms) override { link.set_timeout(timeout_ms); }
    int notify_fd() const override { return link.notify_fd(); }
    std::chrono::steady_clock::time_point last_heard() const override { return link.last_heard(); }

private:
    TTelnetSocket link;
};

// Pause Job's interjection inside the link's frame building of a long send
// that began after a second of silence: the write under way is traffic, so
// the interjection neither closes nor reconnects the link under it. What the
// port counts as gone (written less lost) is what the cutter received, and
// the write is whole.
TEST_F(LanE2e, AnInterjectionUnderAWriteKeepsItsLinkAndCountsWhatWent) {
    SetLanLinkFactory([](TSerial& owner) { return std::make_unique<TWatchedLink>(owner); });
    struct TRestore {
        ~TRestore() { SetLanLinkFactory(nullptr); }
    } restore;
    Start();
    sim->Control("received"); // counts from here
    std::this_thread::sleep_for(1100ms);
    bool fired = false;
    host.each_pump = [&] {
        if (fired || !inSendData) return;
        fired = true;
        const TConversation interject(port.get(), "Pause Job", TTalk::Interject);
        port->send_text("\x1b.wstate;pause:");
    };
    const uint64_t written = port->bytes_written;
    const uint64_t lost = port->bytes_lost;
    port->send_text(std::string(40000, 'x'));
    host.each_pump = nullptr;
    port->wait_sent();
    ASSERT_TRUE(fired);
    const uint64_t went = (port->bytes_written - written) - (port->bytes_lost - lost);
    uint64_t received = 0;
    const auto start = std::chrono::steady_clock::now();
    while ((received += std::stoull(sim->Control("received"))) < went &&
           std::chrono::steady_clock::now() - start < 5s)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(went, received);
    EXPECT_EQ(port->bytes_lost - lost, 0u) << "the link was closed under the write";
    EXPECT_GT(received, 40000u) << "the write and the interjection both went";
}

} // namespace
