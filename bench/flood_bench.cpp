// Floods from cutter-sim: 1, 10 and 100 MB of text lines into the terminal
// over a pty (rate and the growth of the resident set), and an idle port on
// the network frame link under a flood (the most received text held, and
// the growth of the resident set).
//   build/bench/flood_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "SerialHost.h"
#include "SimProcess.h"

#include "link/LanTransport.h"
#include "link/TelnetSocket.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void UseBuildBin() {
    if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
}

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

bool Shown(TSerialHost& host, const std::string& head) {
    std::lock_guard hold(host.TerminalLock);
    for (const std::string& line : host.TerminalLines)
        if (line.rfind(head, 0) == 0) return true;
    return false;
}

void BM_TerminalFlood(benchmark::State& state) {
    UseBuildBin();
    const long bytes = state.range(0) * 1000000;
    TOwnRegistry registry;
    TSerialHost host;
    TSimProcess sim({}, registry.dir / "sim.log");
    DeclarePortPath("COM4", sim.Path());
    std::shared_ptr<TPortOut> port = host.Open("COM4");
    if (!port->is_open) {
        state.SkipWithError("no port to cutter-sim");
        return;
    }
    port->terminal_lock.store(&host.TerminalLock);
    port->terminal_lines.store(&host.TerminalLines);
    port->terminal_mode = true;
    const std::string last = "flood line " + std::to_string((bytes + 99) / 100 - 1) + " ";
    long growth = 0;
    for (auto _ : state) {
        const long before = ResidentKb();
        sim.Control("flood " + std::to_string(bytes));
        const auto until = Clock::now() + 600s;
        while (!Shown(host, last) && Clock::now() < until)
            std::this_thread::sleep_for(2ms);
        growth = std::max(growth, ResidentKb() - before);
        {
            std::lock_guard hold(host.TerminalLock);
            host.TerminalLines.clear();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["rss_growth_kb"] = double(growth);
    host.SetComPort(nullptr);
}
BENCHMARK(BM_TerminalFlood)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_IdleNetworkFlood(benchmark::State& state) {
    UseBuildBin();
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
