// Loading the Main Menu page from cutter-sim over a pty: its 23 requests
// one after another, as the page reads them (offscreen).
//   build/bench/settings_page_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "SerialHost.h"
#include "SimProcess.h"
#include "panel/settings/MainMenu.h"
#include "platform/Registry.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

void BM_MainMenuLoad(benchmark::State& state) {
    if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
    TOwnRegistry registry;
    {
        // A stored measurement spares the settings object its busy one.
        TRegKey key;
        if (key.Open(THive::CurrentUser, SettingsKeyPath, true)) key.WriteDWord("OneMS", 1000);
    }
    GetOption();
    TSerialHost host;
    TSimProcess sim({}, registry.dir / "sim.log");
    DeclarePortPath("COM4", sim.Path());
    std::shared_ptr<TPortOut> port = host.Open("COM4");
    if (!port->is_open) {
        state.SkipWithError("no port to cutter-sim");
        return;
    }
    port->set_timeout(TimeTextToDays("00:00:05"));
    TMainMenuFrm page;
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool loaded = page.LoadFromCutter();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!loaded || port->error_flag) state.SkipWithError("the load failed");
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
    host.SetComPort(nullptr);
}
BENCHMARK(BM_MainMenuLoad)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
