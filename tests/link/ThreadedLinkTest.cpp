// The port object with a real reader thread on the real clock: what the
// ThreadSanitizer tree looks at. No test here waits out a time-out.
#include "ScriptedPort.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

class ThreadedLink : public testing::Test {
protected:
    void SetUp() override {
        cutter->threaded = true;
        // ".v" name ":" is answered with the name, as a value.
        cutter->answer = [](TScriptedCutter& c, const std::string& message) {
            // Drops the three-byte prefix and the final byte, so a six-byte request ending in
            // "42:" is answered "42\r\n"; a message of three bytes or fewer gets no reply.
            if (message.size() > 3) c.Say(message.substr(3, message.size() - 4) + "\r\n");
        };
        // The lambda reads bufferSize when the port is made, so a test can change it before
        // OpenPort, as the full-queue test does.
        link().make_port = [this] { return MakeScriptedPort(cutter, "COM1", bufferSize); };
    }
    // Clears the link's port before the fixture's members, cutter among them, are destroyed.
    void TearDown() override { link().SetComPort(nullptr); }
    TFakeMainLink& link() { return main.link; }
    // Polls a condition for up to two seconds.
    template <typename F> bool Eventually(F condition) {
        // Returns true as soon as the condition holds, checking once before any sleep, and false
        // once two seconds have passed.
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    TScopedMainLink main;
    int bufferSize = 20000;
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
};

TEST_F(ThreadedLink, RequestsThroughTheReaderThread) {
    link().OpenPort();
    std::shared_ptr<TSerial> port = link().ComPort();
    for (int i = 0; i < 300; ++i) {
        std::string reply;
        port->send_and_read_retry("\x1b.v" + std::to_string(i) + ":", 80, reply);
        ASSERT_EQ(reply, std::to_string(i));
        ASSERT_FALSE(port->error_flag);
    }
    // One recorded message per request: a request sent a second time would push the count above
    // 300.
    EXPECT_EQ(cutter->Messages().size(), 300u);
}

TEST_F(ThreadedLink, TerminalFeedWhileTheWindowAddsItsOwnLines) {
    link().OpenPort();
    std::shared_ptr<TSerial> port = link().ComPort();
    // 700 is well above the 100 lines this test adds between the feed and its own lines.
    port->max_terminal_lines = 700;
    port->terminal_mode = true;
    for (int i = 0; i < 50; ++i) {
        cutter->Say("line " + std::to_string(i) + "\r\n");
        // The lock covers both the append and set_cursor, while the reader thread adds fed lines
        // to the same list.
        std::lock_guard g(link().TerminalLock);
        link().TerminalLines.push_back("own");
        port->set_cursor(1, int(link().TerminalLines.size()));
    }
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard g(link().TerminalLock);
        for (const auto& line : link().TerminalLines)
            if (line == "line 49") return true;
        return false;
    }));
}

TEST_F(ThreadedLink, CloseEndsAReaderBlockedOnAFullInputQueue) {
    bufferSize = 8;
    link().OpenPort();
    std::shared_ptr<TSerial> port = link().ComPort();
    cutter->Say(std::string(100, 'z'));
    // With a buffer of 8 the test expects the queue to stop at 7 of the 100 bytes, leaving the
    // reader holding bytes it cannot store.
    ASSERT_TRUE(Eventually([&] { return port->input_queue.count() == 7; }));
    const auto start = std::chrono::steady_clock::now();
    port->close_comm();
    // close_comm has to end the blocked reader well within 500 ms instead of waiting for the queue
    // to drain.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_FALSE(cutter->IsOpen());
    EXPECT_EQ(port->input_queue.count(), 0);
}

TEST_F(ThreadedLink, ReplacingThePortDuringTrafficFreesTheOldOne) {
    link().OpenPort();
    // A weak_ptr holds no ownership, so its expiry after the second OpenPort shows nothing else
    // kept the first port, even with 3000 bytes still arriving.
    std::weak_ptr<TSerial> first = link().ComPort();
    cutter->Say(std::string(3000, 'y'));
    link().OpenPort();
    EXPECT_TRUE(first.expired());
    std::string reply;
    link().ComPort()->send_and_read_retry("\x1b.vok:", 80, reply);
    EXPECT_EQ(reply, "ok");
}

} // namespace
