// The firmware block transfer: a 1 MB image in big mode to cutter-sim's
// loader over a pty, each block waiting for its answer.
//   build/bench/block_transfer_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "BenchSim.h"
#include "SerialHost.h"
#include "SimProcess.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// Puts the loader at the point where it answers NAK to the next image.
bool AnnounceImage(TPortOut& port) {
    for (;;) {
        std::string reply;
        port.read_reply(1, reply);
        if (reply.empty()) return false;
        if (reply == "\x05") break;
    }
    port.send_text("\x0e\x17");
    return true;
}

void BM_MegabyteToTheLoader(benchmark::State& state) {
    UseBuildSimulator();
    TOwnRegistry registry;
    TSerialHost host;
    TSimProcess sim({}, registry.dir / "sim.log");
    DeclarePortPath("COM4", sim.Path());
    auto port = host.Open("COM4", 38400);
    if (!port->is_open) {
        state.SkipWithError("no port to cutter-sim");
        return;
    }
    port->set_timeout(3.0 / 86400);
    port->ack_timeout = 3.0 / 86400;
    port->auto_close = false;
    port->terminal_mode = false;
    port->big_blocks = true;
    port->no_drain = true;
    port->binary_mode = true;
    port->send_text("\x1b.cload38400;1:");
    std::mt19937 random(1);
    std::string image(1 << 20, '\0');
    for (char& c : image)
        c = char(random() & 0xFF);
    for (auto _ : state) {
        if (!AnnounceImage(*port) || port->send_blocks(image, "Transmit") != TransferSuccess) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
    host.SetComPort(nullptr);
}
BENCHMARK(BM_MegabyteToTheLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
