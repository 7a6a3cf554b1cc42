// Floods from cutter-sim over a pty: 1, 10 and 100 MB of text lines into
// the terminal beside the terminal emulator alone (rate, and the growth of
// the resident set), 100 MB of each kind of bytes with the terminal on,
// during an exchange and idle (the growth of the resident set, and how soon
// a Return is answered), and an idle port on the network frame link under
// a flood (the most received text held, and the growth of the resident set).
//   build/bench/flood_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "BenchSim.h"
#include "Brief.h"
#include "SerialHost.h"
#include "SimProcess.h"

#include "link/LanTransport.h"
#include "link/TelnetSocket.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

bool Shown(TSerialHost& host, const std::string& head) {
    std::lock_guard hold(host.TerminalLock);
    for (const std::string& line : host.TerminalLines)
        if (line.find(head) != std::string::npos) return true;
    return false;
}

void ClearTerminal(TSerialHost& host) {
    std::lock_guard hold(host.TerminalLock);
    host.TerminalLines.clear();
}

std::string LastLine(long bytes) {
    return "flood line " + std::to_string((bytes + 99) / 100 - 1) + " ";
}

// The port of the floods: cutter-sim over a pty, the terminal lent.
struct TFloodPort {
    TFloodPort() {
        UseBuildSimulator();
        DeclarePortPath("COM4", sim.Path());
        port = host.Open("COM4");
        port->terminal_lock.store(&host.TerminalLock);
        port->terminal_lines.store(&host.TerminalLines);
    }
    ~TFloodPort() { host.SetComPort(nullptr); }
    bool Ok() const { return port->is_open; }

    TOwnRegistry registry;
    TSerialHost host;
    TSimProcess sim{{}, registry.dir / "sim.log"};
    std::shared_ptr<TPortOut> port;
};

// The anchors of the floods below, in the same run: the terminal emulator
// alone on the flood's own text, fed byte by byte (terminal_char, as the
// emulator is called) and in the reads of 1000 bytes the reader hands it.
double emulatorMBps[2] = {0, 0}; // in reads, byte by byte

void BM_TerminalEmulatorAlone(benchmark::State& state) {
    const bool perByte = state.range(0) == 1;
    auto port =
        std::make_shared<TSerial>("none", 9600, uint8_t{0}, 8, uint8_t{0}, 100, false, nullptr);
    TTerminalLines lines;
    std::recursive_mutex lock;
    port->terminal_lines = &lines;
    port->terminal_lock = &lock;
    port->max_terminal_lines = 40;
    std::string text;
    for (long i = 0; text.size() < 10000000; ++i) {
        std::string line = "flood line " + std::to_string(i) + " ";
        line.resize(98, 'f');
        text += line + "\r\n";
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        if (perByte)
            for (char c : text)
                port->terminal_char(static_cast<unsigned char>(c));
        else
            for (size_t at = 0; at < text.size(); at += 1000)
                port->terminal_text(std::string_view(text).substr(at, 1000));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    emulatorMBps[perByte] = double(state.iterations()) * double(text.size()) / 1e6 / seconds;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_TerminalEmulatorAlone)
    ->ArgName("per_byte")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Text lines from cutter-sim through the reader, the queue, the terminal
// emulator and the log, at no less than a third of the emulator alone fed
// byte by byte.
void BM_TerminalFlood(benchmark::State& state) {
    const long bytes = state.range(0) * 1000000;
    TFloodPort flood;
    if (!flood.Ok()) return state.SkipWithError("no port to cutter-sim");
    flood.port->terminal_mode = true;
    long growth = 0;
    double seconds = 0;
    for (auto _ : state) {
        const long before = ResidentKb();
        const auto start = Clock::now();
        flood.sim.Control("flood " + std::to_string(bytes));
        const auto until = start + 600s;
        while (!Shown(flood.host, LastLine(bytes)) && Clock::now() < until)
            std::this_thread::sleep_for(2ms);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        growth = std::max(growth, ResidentKb() - before);
        ClearTerminal(flood.host);
    }
    const double mbps = double(state.iterations()) * double(bytes) / 1e6 / seconds;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["rss_growth_kb"] = double(growth);
    const double anchor = emulatorMBps[1];
    state.counters["share_of_emulator_per_byte"] = anchor > 0 ? mbps / anchor : 0;
    state.counters["share_of_emulator_in_reads"] = emulatorMBps[0] > 0 ? mbps / emulatorMBps[0] : 0;
    if (!BenchBrief() && anchor > 0 && mbps * 3 < anchor)
        MissedFloor(state, std::to_string(mbps) + " MB/s, the emulator " + std::to_string(anchor) +
                               " MB/s");
}
BENCHMARK(BM_TerminalFlood)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

enum class TDoing { Terminal, Exchange, Idle };
const char* const floodKinds[] = {"text", "lf", "nul", "ff", "mixed"};
constexpr long MemoryFloorKb = 5 * 1024;

// 100 MB of each kind of bytes a cutter sends when the baud rate is wrong,
// with the terminal on, with exchanges in flight (for 5 s of it), and with
// nobody reading: the resident set grows by no more than 5 MB, and with the
// terminal on a Return typed after the flood is answered within 100 ms.
void BM_FloodMemory(benchmark::State& state) {
    const char* kind = floodKinds[state.range(0)];
    const auto doing = TDoing(state.range(1));
    const long bytes = BenchBrief() ? 1000000 : 100000000;
    TFloodPort flood;
    if (!flood.Ok()) return state.SkipWithError("no port to cutter-sim");
    flood.port->terminal_mode = doing == TDoing::Terminal;
    long growth = 0;
    double answeredMs = 0;
    long exchanges = 0;
    for (auto _ : state) {
        const long before = ResidentKb();
        std::atomic<bool> done{false};
        std::thread watch([&] {
            while (!done) {
                growth = std::max(growth, ResidentKb() - before);
                std::this_thread::sleep_for(20ms);
            }
        });
        flood.sim.Control("flood " + std::to_string(bytes) + " kind " + kind);
        if (doing == TDoing::Terminal) {
            const auto until = Clock::now() + 600s;
            while (!Shown(flood.host, LastLine(bytes)) && Clock::now() < until)
                std::this_thread::sleep_for(2ms);
            const auto typed = Clock::now();
            flood.port->send_char('\r');
            while (!Shown(flood.host, "cutter-sim>") && Clock::now() < typed + 10s)
                std::this_thread::sleep_for(1ms);
            answeredMs = std::chrono::duration<double, std::milli>(Clock::now() - typed).count();
        } else if (doing == TDoing::Exchange) {
            // One exchange after the other while the flood goes on: each
            // reads and drains its share of it.
            const auto until = Clock::now() + std::chrono::milliseconds(BenchSpanMs(5000));
            for (std::string reply; Clock::now() < until; ++exchanges)
                flood.port->send_and_read("\x1b.vforce:", 80, reply);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(BenchSpanMs(5000)));
        }
        done = true;
        watch.join();
        flood.sim.Control("flood off");
        ClearTerminal(flood.host);
    }
    state.counters["rss_growth_kb"] = double(growth);
    if (doing == TDoing::Terminal) state.counters["return_answered_ms"] = answeredMs;
    if (doing == TDoing::Exchange) state.counters["exchanges"] = double(exchanges);
    const bool slow = doing == TDoing::Terminal && answeredMs > 100;
    if (!BenchBrief() && (growth > MemoryFloorKb || slow))
        MissedFloor(state, std::to_string(growth) + " kB, Return after " +
                               std::to_string(answeredMs) + " ms");
}
BENCHMARK(BM_FloodMemory)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})
    ->ArgNames({"kind", "doing"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_IdleNetworkFlood(benchmark::State& state) {
    UseBuildSimulator();
    TOwnRegistry registry;
    TSerialHost host;
    TSimProcess sim({"--listen", OwnLoopbackAddress()}, registry.dir / "sim.log");
    std::shared_ptr<TPortOut> port = host.Open("lan" + OwnLoopbackAddress());
    if (!port->is_open) {
        state.SkipWithError("no link to cutter-sim");
        return;
    }
    auto* link = dynamic_cast<TTelnetSocket*>(
        static_cast<TLanTransport*>(port->transport.get())->current_link());
    size_t most = 0;
    long growth = 0;
    for (auto _ : state) {
        const long before = ResidentKb();
        sim.Control("flood 100000000");
        const auto until = Clock::now() + 10s;
        while (Clock::now() < until) {
            if (link) most = std::max(most, link->received_text().size());
            growth = std::max(growth, ResidentKb() - before);
            std::this_thread::sleep_for(20ms);
        }
        sim.Control("flood off");
    }
    state.counters["most_received_bytes"] = double(most);
    state.counters["rss_growth_kb"] = double(growth);
    host.SetComPort(nullptr);
}
BENCHMARK(BM_IdleNetworkFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
