// The panel's start-up, from nothing to the main window shown with all 25
// windows made, and the CPU an idle panel with an open port costs.
//   QT_QPA_PLATFORM=offscreen build/bench/panel_bench
#include "SimProcess.h"
#include "TempDir.h"
#include "link/usbdevs.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"
#include "shared/Option.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A registry of the benchmark's own whose settings already hold the delay
// calibration, as every run after the first one finds them.
struct TBenchHive {
    TBenchHive() {
        setenv("GRV_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        if (!getenv("GRV_DISCOVERY_TARGETS")) setenv("GRV_DISCOVERY_TARGETS", "none", 1);
        const std::string key =
            dir / "registry/user/Software/Korvel Lumetra Systems/RQP Sorvan Remote Panel";
        std::filesystem::create_directories(key);
        std::ofstream(key + "/.values")
            << "# GRV registry values 1\ndword \"OneMS\" = 100000\nstring \"Port\" = \"none\"\n"
               "# end\n";
    }
    TTempDir dir;
};

TBenchHive& Hive() {
    static TBenchHive hive;
    return hive;
}

// The event loop as the program runs it, for a while.
void ProcessFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_StartUpToTheShownMainWindow(benchmark::State& state) {
    Hive();
    for (auto _ : state) {
        std::unique_ptr<TPanelWindows> windows = CreatePanelWindows();
        windows->MainFrm->show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(windows->Windows.size());
        state.PauseTiming();
        windows.reset();
        FreeUsbList();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpToTheShownMainWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdlePanelWithAnOpenPort(benchmark::State& state) {
    Hive();
    if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
    TSimProcess sim({}, Hive().dir / "sim.log");
    DeclareComPort({30, sim.Path(), "XOLM cutter-sim"});
    std::unique_ptr<TPanelWindows> windows = CreatePanelWindows();
    TMainFrm& main = *windows->MainFrm;
    main.show();
    main.FormActivate();
    GetOption().Port = "COM30";
    main.Com1Menu->setChecked(false);
    main.OpenMenuClick(main.OpenMenu);
    if (!main.ComPort() || !main.ComPort()->is_open.load()) {
        state.SkipWithError("the port did not open");
        return;
    }
    // The splash and the first paints settle first.
    ProcessFor(5000);
    for (auto _ : state) {
        const double cpu = ProcessCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        ProcessFor(10000);
        state.counters["core_percent"] =
            100.0 * (ProcessCpuSeconds() - cpu) / (double(wall.elapsed()) / 1000.0);
    }
    main.SetClosing(true);
    windows.reset();
    FreeUsbList();
}
BENCHMARK(BM_IdlePanelWithAnOpenPort)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
