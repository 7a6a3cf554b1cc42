#pragma once
// cutter-sim for the link's benchmarks: the build's program, and the port
// object to it as the main window's open command makes it, in a registry
// of the benchmark's own, over the simulator's pty (declared as COM4) or
// over the network link on this process's own loopback address.
#include "SerialHost.h"
#include "SimProcess.h"
#include "link/PortNames.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// The build's cutter-sim, unless GRV_BIN_DIR names another; no discovery.
inline void UseBuildSimulator() {
    if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
    setenv("GRV_DISCOVERY_TARGETS", "none", 0);
}

enum class TSimWire { Pty, Lan };

struct TSimPort {
    // options: the simulator's own, its faults for instance.
    explicit TSimPort(TSimWire wire = TSimWire::Pty, std::vector<std::string> options = {}) {
        UseBuildSimulator();
        const bool lan = wire == TSimWire::Lan;
        if (lan) options.insert(options.begin(), {"--listen", OwnLoopbackAddress()});
        sim = std::make_unique<TSimProcess>(options, registry.dir / "sim.log");
        if (!lan) DeclarePortPath("COM4", sim->Path());
        port = host.Open(lan ? "lan" + OwnLoopbackAddress() : "COM4");
        if (lan) port->set_timeout(5.0 / 86400);
    }
    ~TSimPort() { host.SetComPort(nullptr); }
    TSimPort(const TSimPort&) = delete;
    TSimPort& operator=(const TSimPort&) = delete;

    TOwnRegistry registry;
    TSerialHost host;
    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TPortOut> port;
};

// One ".vforce" request an iteration, answered "500" by the simulator; the
// round trips in milliseconds.
inline std::vector<double> DotRequestRoundTrips(benchmark::State& state, TPortOut& port) {
    std::vector<double> times;
    std::string reply;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        port.send_and_read_retry("\x1b.vforce:", 80, reply);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (reply != "500") state.SkipWithError("wrong reply");
    }
    return times;
}
