// The jog window against cutter-sim on a pty: the slew stop a mouse-up
// sends first, a jog click with 20 stored materials (each check saves
// the settings and their force files), and the CPU while the window shows
// and polls the position.
//   QT_QPA_PLATFORM=offscreen build/bench/jog_bench
// Compare BM_DotRequestRoundTrip (serial_link_bench) and
// BM_IdlePanelWithAnOpenPort (panel_bench) run in the same session.
#include "SimProcess.h"
#include "TempDir.h"
#include "link/usbdevs.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"
#include "panel/settings/joystick.h"
#include "shared/Option.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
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

struct TBenchHive {
    TBenchHive() {
        setenv("GRV_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        if (!getenv("GRV_DISCOVERY_TARGETS")) setenv("GRV_DISCOVERY_TARGETS", "none", 1);
        if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
        const std::string key =
            dir / "registry/user/Software/Korvel Lumetra Systems/RQP Sorvan Remote Panel";
        std::filesystem::create_directories(key);
        std::ofstream(key + "/.values")
            << "# GRV registry values 1\ndword \"OneMS\" = 100000\nstring \"Port\" = \"none\"\n"
               "# end\n";
    }
    TTempDir dir;
};

void ProcessFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The panel with its port open on a simulator and the jog window shown.
struct TJogPanel {
    TJogPanel() : sim({}, hive.dir / "sim.log") {
        DeclareComPort({30, sim.Path(), "XOLM cutter-sim"});
        windows = CreatePanelWindows();
        TMainFrm& main = *windows->MainFrm;
        main.show();
        main.FormActivate();
        GetOption().Port = "COM30";
        main.Com1Menu->setChecked(false);
        main.OpenMenuClick(main.OpenMenu);
        ok = main.ComPort() && main.ComPort()->is_open.load() && JoystickFrm;
        if (ok) main.JoyStickMenu->trigger();
        ProcessFor(2000);
    }
    ~TJogPanel() {
        if (JoystickFrm) JoystickFrm->hide();
        windows->MainFrm->SetClosing(true);
        windows.reset();
        FreeUsbList();
    }
    TBenchHive hive;
    TSimProcess sim;
    std::unique_ptr<TPanelWindows> windows;
    bool ok = false;
};

void BM_SlewStopFromMouseUp(benchmark::State& state) {
    TJogPanel panel;
    if (!panel.ok) return state.SkipWithError("the port did not open");
    TJoystickFrm& jog = *JoystickFrm;
    jog.JogSlewCheckBox->setChecked(false);
    for (auto _ : state) {
        state.PauseTiming();
        jog.UpButtonMouseDown();
        state.ResumeTiming();
        // The first step of a mouse-up: the unchecked stop and its reply.
        jog.StopSlews();
    }
}
BENCHMARK(BM_SlewStopFromMouseUp)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_JogClickWithTwentyMaterials(benchmark::State& state) {
    TJogPanel panel;
    if (!panel.ok) return state.SkipWithError("the port did not open");
    Toption& option = GetOption();
    option.MaterialNames.clear();
    option.MaterialDrawSpeeds.assign(1, 0);
    for (int i = 0; i < 20; ++i) {
        TVelocityPowerList points;
        for (int p = 1; p <= 20; ++p)
            points.push_back({p * 5, 50.0L - p});
        option.MaterialNames.push_back({"Material " + std::to_string(i), points});
        option.MaterialDrawSpeeds.push_back(10 + i);
    }
    TJoystickFrm& jog = *JoystickFrm;
    jog.JogSlewCheckBox->setChecked(true);
    for (auto _ : state)
        jog.UpButtonClick();
}
BENCHMARK(BM_JogClickWithTwentyMaterials)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CpuWithTheJogWindowShown(benchmark::State& state) {
    TJogPanel panel;
    if (!panel.ok) return state.SkipWithError("the port did not open");
    ProcessFor(3000);
    for (auto _ : state) {
        const double cpu = ProcessCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        ProcessFor(10000);
        state.counters["core_percent"] =
            100.0 * (ProcessCpuSeconds() - cpu) / (double(wall.elapsed()) / 1000.0);
    }
}
BENCHMARK(BM_CpuWithTheJogWindowShown)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
