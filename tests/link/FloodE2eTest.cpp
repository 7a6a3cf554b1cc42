// End to end: floods of text from a cutter-sim of the test's own, on the
// pty and on the network frame link. Whatever the port is doing meanwhile
// (the terminal, an exchange, nothing), the reader goes on, memory stays
// bounded and an exchange after the flood is answered.
#include "SerialHost.h"
#include "SimProcess.h"
#include "TreeSlowness.h"

#include "link/LanTransport.h"
#include "link/TelnetSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Far below the 10 MB floods: the port keeps no flood whole. AddressSanitizer
// keeps freed memory in its quarantine, and ThreadSanitizer maps shadow for
// every page its allocator ever hands out, so there the resident size
// follows what was ever allocated, not what is held: the plain tree checks
// the bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long GrowthBoundKb = 1024 * 1024;
#else
constexpr long GrowthBoundKb = 8 * 1024;
#endif

template <typename F> bool Within(std::chrono::milliseconds limit, F done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

enum class TDoing { Terminal, Exchange, Idle };

struct TFloodSize {
    const char* name;
    long bytes;
    const char* options; // "" for text lines at full speed
};

// Text lines, then the bytes a wrong baud rate brings: lines without CR,
// NULs, 0xFF, and all of them mixed.
const TFloodSize floodSizes[] = {
    {"1MB", 1000000, ""},
    {"10MB_paced", 10000000, " rate 40000"},
    {"10MB_unpaced", 10000000, ""},
    {"10MB_lf", 10000000, " kind lf"},
    {"10MB_nul", 10000000, " kind nul"},
    {"10MB_ff", 10000000, " kind ff"},
    {"10MB_mixed", 10000000, " kind mixed"},
};

// From the flood's start to its last line on the terminal: the slowest
// pace the plain tree may take (the paced rows are faster), with room for
// load, times the tree's slowness.
constexpr long LeastBytesPerMs = 500;

std::chrono::milliseconds TerminalBound(const TFloodSize& size) {
    return std::chrono::milliseconds((std::max(20000L, size.bytes / LeastBytesPerMs) + 20000) *
                                     TreeSlowness);
}

// An exchange ends by its own time and byte bounds, and the drain after it too.
constexpr auto ExchangeBound = 10s * TreeSlowness;

class FloodFixture {
protected:
    // Exchanges for up to ten seconds: the first ones drain what the flood
    // left in the line and in the queue, and may read the tail of a line.
    bool ExchangeWorks(TSerial& port) {
        port.terminal_mode = false;
        return Within(ExchangeBound, [&] {
            std::string reply;
            port.send_and_read_retry("\x1b.vforce:", 80, reply);
            return reply == "500" && !port.error_flag;
        });
    }

    // Reads until nothing came for a second.
    bool QuietWithin(TSerial& port, std::chrono::seconds limit) {
        port.terminal_mode = false;
        const auto until = std::chrono::steady_clock::now() + limit;
        auto heard = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < until) {
            const uint64_t seen = port.input_queue.count();
            port.drain_input();
            if (seen > 0) heard = std::chrono::steady_clock::now();
            if (std::chrono::steady_clock::now() - heard > 1s) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    TOwnRegistry registry;
    TSerialHost host;
    std::unique_ptr<TSimProcess> sim;
};

class PtyFlood : public FloodFixture,
                 public testing::TestWithParam<std::tuple<TDoing, TFloodSize>> {
protected:
    void SetUp() override {
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, registry.dir / "sim.log");
        ASSERT_FALSE(sim->Path().empty()) << "cutter-sim did not start";
        ASSERT_TRUE(DeclarePortPath("COM4", sim->Path()));
        port = host.Open("COM4");
        ASSERT_TRUE(port->is_open);
        port->terminal_lock.store(&host.TerminalLock);
        port->terminal_lines.store(&host.TerminalLines);
    }
    void TearDown() override {
        host.SetComPort(nullptr);
        port.reset();
    }
    bool Shown(const std::string& head) {
        std::lock_guard hold(host.TerminalLock);
        for (const std::string& line : host.TerminalLines)
            if (line.rfind(head, 0) == 0) return true;
        return false;
    }

    std::shared_ptr<TPortOut> port;
};

TEST_P(PtyFlood, TheReaderGoesOnMemoryStaysBoundedAndALaterExchangeWorks) {
    const auto [doing, size] = GetParam();
    const long before = ResidentKb();
    if (doing == TDoing::Terminal) port->terminal_mode = true;
    ASSERT_EQ(sim->Control("flood " + std::to_string(size.bytes) + size.options), "ok");
    if (doing == TDoing::Terminal) {
        // The last line of the flood reaches the terminal.
        const long last = (size.bytes + 99) / 100 - 1;
        EXPECT_TRUE(Within(TerminalBound(size), [&] {
            return Shown("flood line " + std::to_string(last) + " ");
        })) << "the terminal stopped";
    } else if (doing == TDoing::Exchange) {
        std::this_thread::sleep_for(100ms);
        std::string reply;
        const auto start = std::chrono::steady_clock::now();
        port->send_and_read("\x1b.vforce:", 80, reply);
        EXPECT_LT(std::chrono::steady_clock::now() - start, ExchangeBound);
    } else {
        std::this_thread::sleep_for(1s);
    }
    EXPECT_LT(ResidentKb() - before, GrowthBoundKb);
    ASSERT_EQ(sim->Control("flood off"), "ok");
    EXPECT_TRUE(ExchangeWorks(*port));
}

std::string RowName(const testing::TestParamInfo<std::tuple<TDoing, TFloodSize>>& info) {
    static const char* const doing[] = {"terminal", "exchange", "idle"};
    return std::string(doing[int(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, PtyFlood,
                         testing::Combine(testing::Values(TDoing::Terminal, TDoing::Exchange,
                                                          TDoing::Idle),
                                          testing::ValuesIn(floodSizes)),
                         RowName);

class LanFlood : public FloodFixture, public testing::Test {};

// Nobody takes the text while the port is idle: the link leaves further
// frames unanswered instead of holding them, and the simulator sends them
// again later.
TEST_F(LanFlood, AnIdlePortHoldsNoMoreThanItsBound) {
    sim = std::make_unique<TSimProcess>(std::vector<std::string>{"--listen", OwnLoopbackAddress()},
                                        registry.dir / "sim.log");
    ASSERT_EQ(OwnLoopbackAddress() + ":23", sim->Path()) << "cutter-sim did not listen";
    std::shared_ptr<TPortOut> port = host.Open("lan" + OwnLoopbackAddress());
    ASSERT_TRUE(port->is_open);
    port->set_timeout(2.0 / 86400);
    auto* lan = static_cast<TLanTransport*>(port->transport.get());
    auto* link = dynamic_cast<TTelnetSocket*>(lan->current_link());
    ASSERT_NE(link, nullptr);
    const long before = ResidentKb();
    ASSERT_EQ(sim->Control("flood 10000000"), "ok");
    size_t most = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        most = std::max(most, link->received_text().size());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(port->input_queue.count(), 0) << "the flood arrived";
    EXPECT_LE(most, TTelnetSocket::ReceivedLimit);
    EXPECT_LT(ResidentKb() - before, GrowthBoundKb);
    ASSERT_EQ(sim->Control("flood off"), "ok");
    // The cutter still sends what it had queued, and a cutter still talking
    // keeps its connection: the text is read to its end first.
    EXPECT_TRUE(QuietWithin(*port, 30s)) << "the cutter never stopped";
    EXPECT_TRUE(ExchangeWorks(*port));
    host.SetComPort(nullptr);
}

} // namespace
