// The panel's start-up, from nothing to the main window shown with all 25
// windows made, the CPU an idle panel with an open port costs, and a
// registration-mark search against a simulator whose head moves in no time
// beside one plain dot-command round trip on the same port.
//   QT_QPA_PLATFORM=offscreen build/bench/panel_bench
#include "SimProcess.h"
#include "TempDir.h"
#include "link/usbdevs.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"
#include "panel/settings/Tegrion.h"
#include "shared/Option.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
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

// The main window shown with its port open on a simulator.
struct TSimPanel {
    TSimPanel() {
        Hive();
        if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, Hive().dir / "sim.log");
        DeclareComPort({30, sim->Path(), "XOLM cutter-sim"});
        windows = CreatePanelWindows();
        TMainFrm& main = *windows->MainFrm;
        main.show();
        main.FormActivate();
        GetOption().Port = "COM30";
        main.Com1Menu->setChecked(false);
        main.OpenMenuClick(main.OpenMenu);
        ok = main.ComPort() && main.ComPort()->is_open.load();
    }
    ~TSimPanel() {
        windows->MainFrm->SetClosing(true);
        windows.reset();
        FreeUsbList();
    }
    std::unique_ptr<TSimProcess> sim;
    std::unique_ptr<TPanelWindows> windows;
    bool ok = false;
};

void BM_IdlePanelWithAnOpenPort(benchmark::State& state) {
    TSimPanel panel;
    if (!panel.ok) return state.SkipWithError("the port did not open");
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
}
BENCHMARK(BM_IdlePanelWithAnOpenPort)->Unit(benchmark::kMillisecond)->Iterations(1);

// The search's own waits are 1.8 s; the rest is its 30-odd requests.
void BM_TegrionSearch(benchmark::State& state) {
    TSimPanel panel;
    if (!panel.ok || !TegrionForm) return state.SkipWithError("the port did not open");
    panel.sim->Control("spot 20 15");
    panel.sim->Control("speed 1000000000000"); // the scan's moves take no time
    TTegrionForm& form = *TegrionForm;
    form.LoadFromCutter();
    for (auto _ : state) {
        form.FindSensorSizeButtonClick();
        if (form.SensorSize->text() != "0.020") state.SkipWithError("no size found");
    }
    form.RestoreOpening();
}
BENCHMARK(BM_TegrionSearch)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DotRequestRoundTripFromThePanel(benchmark::State& state) {
    TSimPanel panel;
    if (!panel.ok) return state.SkipWithError("the port did not open");
    const std::shared_ptr<TSerial> port = panel.windows->MainFrm->ComPort();
    std::string reply;
    for (auto _ : state) {
        port->send_and_read_retry("\x1b.vforce:", 80, reply);
        if (reply != "500") state.SkipWithError("wrong reply");
    }
}
BENCHMARK(BM_DotRequestRoundTripFromThePanel)->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char** argv) {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
