// Loading the settings pages from cutter-sim over a pty, each request one
// after another as the page reads them (offscreen): the Main Menu page's 23,
// the line sensor page's 23, the setup page's 16 and the options page's 9.
//   build/bench/settings_page_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "Brief.h"
#include "QtBench.h"
#include "SerialHost.h"
#include "SimProcess.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/Options.h"
#include "panel/settings/Setup.h"
#include "platform/Registry.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <type_traits>

namespace {

using Clock = std::chrono::steady_clock;

// Every page reads and writes through the one Main Menu page.
template <typename TPage> void LoadPage(benchmark::State& state) {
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
    TMainMenuFrm mainMenu;
    std::optional<TPage> other;
    TSettingsPage* page = &mainMenu;
    if constexpr (!std::is_same_v<TPage, TMainMenuFrm>) page = &other.emplace();
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool loaded = page->LoadFromCutter();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!loaded || port->error_flag) state.SkipWithError("the load failed");
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["max_ms"] = times.back();
    host.SetComPort(nullptr);
}
void BM_MainMenuLoad(benchmark::State& state) {
    LoadPage<TMainMenuFrm>(state);
}
void BM_LineSensorLoad(benchmark::State& state) {
    LoadPage<TLineMenuFrm>(state);
}
void BM_SetupLoad(benchmark::State& state) {
    LoadPage<TSetupForm>(state);
}
void BM_OptionsLoad(benchmark::State& state) {
    LoadPage<TOptionForm>(state);
}
BENCHMARK(BM_MainMenuLoad)->Iterations(BenchIterations(20))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineSensorLoad)->Iterations(BenchIterations(20))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetupLoad)->Iterations(BenchIterations(20))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptionsLoad)->Iterations(BenchIterations(20))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
