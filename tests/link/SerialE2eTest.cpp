// End to end: TPortOut on the pty of a cutter-sim of the test's own.
#include "SerialHost.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Fixture for tests that start a separate cutter-sim process, declare its pty path as COM4 in a
// registry of the test's own, and open that port through the host in the same way as the main
// window's open command.
class SerialE2e : public testing::Test {
protected:
    // The options go to the simulator. Its log is written into the registry's temporary directory,
    // so each test keeps its own.
    void Start(const std::vector<std::string>& options = {}) {
        sim = std::make_unique<TSimProcess>(options, registry.dir / "sim.log");
        ASSERT_FALSE(sim->Path().empty()) << "cutter-sim did not start";
        ASSERT_TRUE(DeclarePortPath("COM4", sim->Path()));
        port = host.Open("COM4");
        ASSERT_TRUE(port->is_open);
    }
    // Clearing the host's ComPort and then dropping the test's reference closes the port before
    // the members are destroyed, which means before the sim process object goes.
    void TearDown() override {
        host.SetComPort(nullptr);
        port.reset();
    }

    // Declared first and so destroyed last, so the environment override outlives the host, the
    // port and the simulator.
    TOwnRegistry registry;
    TSerialHost host;
    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TPortOut> port;
};

} // namespace

TEST_F(SerialE2e, RequestThroughThePortReturnsTheValue) {
    Start();
    std::string reply;
    port->send_and_read_retry("\x1b.vforce:", 80, reply);
    EXPECT_EQ(reply, "500");
    EXPECT_FALSE(port->error_flag);
    port->send_and_read_retry("\x1b.wforce;650:", 80, reply);
    EXPECT_EQ(reply, "650");
    port->send_and_read_retry("\x1b.a", 100, reply);
    EXPECT_EQ(reply, "cutter-sim 1.0");
    EXPECT_EQ(sim->Messages(),
              (std::vector<std::string>{"\\x1b.vforce:", "\\x1b.wforce;650:", "\\x1b.a"}));
}

// The count starts at 4, so one rise to 5 shows that three silent tries add only one error.
// set_timeout takes days, so 0.25 / 86400 is a quarter of a second per try.
TEST_F(SerialE2e, SilenceGivesThreeTriesAndOneMoreError) {
    Start();
    ASSERT_EQ(sim->Control("silence force"), "ok");
    port->set_timeout(0.25 / 86400);
    port->error_count = 4;
    std::string reply;
    port->send_and_read_retry("\x1b.vforce:", 80, reply);
    EXPECT_TRUE(port->error_flag);
    EXPECT_EQ(port->error_count, 5);
    EXPECT_EQ(port->reply_end, Timeout);
    EXPECT_EQ(sim->Messages(), std::vector<std::string>(3, "\\x1b.vforce:"));
    // The next request is answered again.
    port->send_and_read_retry("\x1b.voffset:", 80, reply);
    EXPECT_EQ(reply, "25");
    EXPECT_FALSE(port->error_flag);
}

// The noise lands on the line before the request goes out, so the request's drain must discard it
// for the reply to be just "cut".
TEST_F(SerialE2e, GarbageBeforeAReplyIsDrainedWithTheNextRequest) {
    Start();
    ASSERT_EQ(sim->Control("send noise\\r\\n"), "ok");
    // The answer comes before the bytes are on the line.
    usleep(100000);
    std::string reply;
    port->send_and_read_retry("\x1b.vmode:", 80, reply);
    EXPECT_EQ(reply, "cut");
}
