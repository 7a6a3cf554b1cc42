// The panel's start-up, from the settings' load to the main window shown
// with all 25 windows made (with and without a stored delay calibration),
// the CPU an idle panel with an open port costs, a registration-mark search
// against a simulator whose head moves in no time, and one plain
// dot-command round trip from the panel beside the same on the link alone.
//   QT_QPA_PLATFORM=offscreen build/bench/panel_bench
#include "Brief.h"
#include "SerialHost.h"
#include "SimPanel.h"
#include "panel/settings/Tegrion.h"
#include "platform/Registry.h"
#include "shared/Option.h"

#include <QLineEdit>

namespace {

// One registry for every benchmark of the run.
TBenchHive& Hive() {
    static TBenchHive hive;
    return hive;
}

// From the settings' load to the main window shown, with the delay
// calibration stored (every start after the first) and without it (a
// first start, or one after a run that never saved): within 1 s either way.
void BM_StartUpToTheShownMainWindow(benchmark::State& state) {
    Hive();
    const bool stored = state.range(0) == 1;
    double worst = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TRegKey key;
        if (!stored && key.Open(THive::CurrentUser, SettingsKeyPath, true))
            key.DeleteValue("OneMS");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        Toption settings;
        settings.Load();
        std::unique_ptr<TPanelWindows> windows = CreatePanelWindows();
        windows->MainFrm->show();
        QApplication::processEvents();
        worst = std::max(
            worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(windows->Windows.size());
        state.PauseTiming();
        windows.reset();
        FreeUsbList();
        state.ResumeTiming();
    }
    state.counters["worst_s"] = worst;
    if (!BenchBrief() && worst > 1.0) MissedFloor(state, std::to_string(worst) + " s");
}
BENCHMARK(BM_StartUpToTheShownMainWindow)
    ->ArgName("calibration_stored")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(5));

void BM_IdlePanelWithAnOpenPort(benchmark::State& state) {
    TSimPanel panel(Hive());
    if (!panel.ok) return state.SkipWithError("the port did not open");
    // The splash and the first paints settle first.
    ProcessFor(BenchSpanMs(5000));
    for (auto _ : state) {
        state.counters["core_percent"] = CorePercentWhileProcessing(BenchSpanMs(10000));
    }
}
BENCHMARK(BM_IdlePanelWithAnOpenPort)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(1));

// The search's own waits are 1.8 s; the rest is its 30-odd requests.
void BM_TegrionSearch(benchmark::State& state) {
    TSimPanel panel(Hive());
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
BENCHMARK(BM_TegrionSearch)->Unit(benchmark::kMillisecond)->Iterations(BenchIterations(5));

// The anchor of the next one: the same request on the link alone, with a
// main window that does nothing in its pumps, on the same simulator build.
double linkRequestMs = 0;

void BM_DotRequestRoundTripOnTheLink(benchmark::State& state) {
    Hive();
    TSerialHost host;
    TSimProcess sim({}, Hive().dir / "link-sim.log");
    DeclarePortPath("COM4", sim.Path());
    std::shared_ptr<TPortOut> port = host.Open("COM4");
    if (!port->is_open) return state.SkipWithError("no port to cutter-sim");
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        port->send_and_read_retry("\x1b.vforce:", 80, reply);
        if (reply != "500") state.SkipWithError("wrong reply");
    }
    linkRequestMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        double(state.iterations());
    host.SetComPort(nullptr);
}
BENCHMARK(BM_DotRequestRoundTripOnTheLink)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(100));

// At most twice the link's own request: what the panel adds is the events
// its waits run. The windows are painted first, as they are when a user
// can ask for anything.
void BM_DotRequestRoundTripFromThePanel(benchmark::State& state) {
    TSimPanel panel(Hive());
    if (!panel.ok) return state.SkipWithError("the port did not open");
    ProcessFor(BenchSpanMs(1000));
    const std::shared_ptr<TSerial> port = panel.windows->MainFrm->ComPort();
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        port->send_and_read_retry("\x1b.vforce:", 80, reply);
        if (reply != "500") state.SkipWithError("wrong reply");
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        double(state.iterations());
    state.counters["link_request_ms"] = linkRequestMs;
    state.counters["times_the_link"] = linkRequestMs > 0 ? ms / linkRequestMs : 0;
    if (!BenchBrief() && linkRequestMs > 0 && ms > 2 * linkRequestMs)
        MissedFloor(state, std::to_string(ms) + " ms, the link's " + std::to_string(linkRequestMs) +
                               " ms");
}
BENCHMARK(BM_DotRequestRoundTripFromThePanel)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(BenchIterations(100));

} // namespace

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
