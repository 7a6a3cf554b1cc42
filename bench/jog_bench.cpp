// The jog window against cutter-sim on a pty: the slew stop a mouse-up
// sends first, a jog click with 20 stored materials (each check saves
// the settings and their force files), and the CPU while the window shows
// and polls the position.
//   QT_QPA_PLATFORM=offscreen build/bench/jog_bench
// Compare BM_DotRequestRoundTrip (serial_link_bench) and
// BM_IdlePanelWithAnOpenPort (panel_bench) run in the same session.
#include "Brief.h"
#include "SimPanel.h"
#include "panel/settings/joystick.h"

#include <QCheckBox>

namespace {

// The panel with its port open on a simulator and the jog window shown.
struct TJogPanel {
    TJogPanel() {
        ok = panel.ok && JoystickFrm;
        if (ok) panel.windows->MainFrm->JoyStickMenu->trigger();
        ProcessFor(BenchSpanMs(2000));
    }
    ~TJogPanel() {
        if (JoystickFrm) JoystickFrm->hide();
    }
    TBenchHive hive;
    TSimPanel panel{hive};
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
BENCHMARK(BM_SlewStopFromMouseUp)->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(50));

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
BENCHMARK(BM_JogClickWithTwentyMaterials)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(20));

void BM_CpuWithTheJogWindowShown(benchmark::State& state) {
    TJogPanel panel;
    if (!panel.ok) return state.SkipWithError("the port did not open");
    ProcessFor(BenchSpanMs(3000));
    for (auto _ : state) {
        state.counters["core_percent"] = CorePercentWhileProcessing(BenchSpanMs(10000));
    }
}
BENCHMARK(BM_CpuWithTheJogWindowShown)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(1));

} // namespace

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
