// The network frame link on loopback to cutter-sim: the round trip of a
// ".v" request, and a 1 MB cut file sent through TPortOut in LAN mode (one
// 4012-byte frame per acknowledged round trip).
//   build/bench/lan_link_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "SerialHost.h"
#include "SimProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string OwnLoopbackAddress() {
    const unsigned pid = unsigned(getpid());
    return "127." + std::to_string(1 + (pid >> 16) % 254) + "." +
           std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
}

struct TLanSim {
    TLanSim() {
        if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
        setenv("GRV_DISCOVERY_TARGETS", "none", 0);
        sim = std::make_unique<TSimProcess>(
            std::vector<std::string>{"--listen", OwnLoopbackAddress()}, registry.dir / "sim.log");
        port = host.Open("lan" + OwnLoopbackAddress());
        port->set_timeout(5.0 / 86400);
    }
    ~TLanSim() { host.SetComPort(nullptr); }
    TOwnRegistry registry;
    TSerialHost host;
    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TPortOut> port;
};

void BM_LanRequestRoundTrip(benchmark::State& state) {
    TLanSim link;
    if (!link.port->is_open) {
        state.SkipWithError("no connection to cutter-sim");
        return;
    }
    std::vector<double> times;
    std::string reply;
    for (auto _ : state) {
        auto start = Clock::now();
        link.port->send_and_read_retry("\x1b.vforce:", 80, reply);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply != "500") state.SkipWithError("wrong reply");
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p90_ms"] = times[times.size() * 9 / 10];
}
BENCHMARK(BM_LanRequestRoundTrip)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_LanCutFile1MB(benchmark::State& state) {
    TLanSim link;
    if (!link.port->is_open) {
        state.SkipWithError("no connection to cutter-sim");
        return;
    }
    std::string file;
    for (int i = 0; file.size() < 1000000; ++i)
        file += "PD" + std::to_string(i % 10000) + "," + std::to_string(i % 777) + ";\r";
    file.resize(1000000);
    file.back() = '\r'; // the request after it is a message of its own
    double seconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        link.port->send_text(file);
        std::string reply;
        link.port->send_and_read_retry("\x1b.vforce:", 80, reply); // all of it has arrived
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (reply != "500") state.SkipWithError("wrong reply");
        state.SetIterationTime(seconds);
    }
    state.counters["MB_per_s"] = 1.0 / seconds;
}
BENCHMARK(BM_LanCutFile1MB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
