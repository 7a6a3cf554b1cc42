// The engineering window's capture of a motion test's 4499 data lines
// from cutter-sim over a pty: parse, plot and repaint once the whole
// record ("eof" included) is in; the parse of the lines alone; and the plot
// itself with one replace per series against per-point appends, on the
// main window's chart.
//   QT_QPA_PLATFORM=offscreen build/bench/engineering_bench
#include "Brief.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "link/PortOut.h"
#include "link/usbdevs.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"
#include "panel/diagnostics/Engineering.h"
#include "shared/Option.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QValueAxis>
#include <QXYSeries>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

// Both the number of lines the simulator is told to capture and the yardstick for RecordIn's byte
// count and the plotted points.
constexpr int RecordLines = 4499;
// The record of 4499 lines and its "eof" fit the input queue whole.
constexpr int InputQueueBytes = 1 << 17;

// Runs a nested event loop until a single-shot timer quits it, so the port's reads and the
// windows' queued events go on meanwhile.
void ProcessFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The panel against cutter-sim in engineering mode, made once for every
// benchmark of the run.
struct TEngineeringPanel {
    // The order matters: the registry and data folders are redirected and the calibration stored
    // before the windows exist, and the port factory is replaced before the open command. Any
    // failure returns early with ready left false.
    TEngineeringPanel() {
        // Overwrite is 1 for these two, so the temporary folders are always used, while
        // GRV_BIN_DIR yields to a value already set.
        setenv("GRV_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
        // The delay calibration is already stored, as every run after the first finds it.
        const std::string key =
            dir / "registry/user/Software/Korvel Lumetra Systems/RQP Sorvan Remote Panel";
        std::filesystem::create_directories(key);
        std::ofstream(key + "/.values")
            << "# GRV registry values 1\ndword \"OneMS\" = 100000\n# end\n";
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, dir / "sim.log");
        // Removed again in the destructor through the same number, 30.
        DeclareComPort({30, sim->Path(), "XOLM cutter-sim"});
        windows = CreatePanelWindows();
        main = windows->MainFrm.get();
        // The sixth argument is ignored and InputQueueBytes (131 072) passed in its place, so the
        // port that OpenMenuClick makes can hold the whole record.
        main->MakePortObject = [](const std::string& name, int baud, uint8_t parity, int dataBits,
                                  uint8_t stopBits, int, bool noHandshake) {
            return std::shared_ptr<TSerial>(MakePort<TPortOut>(
                name, baud, parity, dataBits, stopBits, InputQueueBytes, noHandshake));
        };
        main->show();
        main->FormActivate();
        // Picks COM30 the way the main window's own open command finds it, then opens it through
        // the menu handler.
        GetOption().Port = "COM30";
        main->Com1Menu->setChecked(false);
        main->OpenMenuClick(main->OpenMenu);
        frm = EngineeringFrm;
        if (!main->ComPort() || !main->ComPort()->is_open.load() || !frm) return;
        frm->show();
        frm->StartEngineeringDiagnosticClick();
        // The simulator must accept the capture setup with "ok"; any other reply leaves ready
        // false.
        ready = sim->Control("capture lines " + std::to_string(RecordLines) +
                             " series 4 noise 1") == "ok";
    }
    // SetClosing comes before the windows are destroyed; the USB list and the declared port are
    // released afterwards.
    ~TEngineeringPanel() {
        main->SetClosing(true);
        windows.reset();
        FreeUsbList();
        RemoveDeclaredComPort(30);
    }
    // Sends xshoot and waits until the whole record sits in the input queue.
    bool RecordIn() {
        auto port = main->ComPort();
        if (!port) return false;
        port->send_text("S 0 4 60 ");
        int last = -1, count = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        // Loops until two readings 200 ms apart agree and reach RecordLines * 6 = 26 994. Because
        // last starts at -1, the body always runs at least once. After 10 s it gives up with
        // false.
        while ((count = port->input_queue.count()) != last || count < RecordLines * 6) {
            if (Clock::now() > deadline) return false;
            last = count;
            ProcessFor(200);
        }
        return true;
    }
    TTempDir dir;
    std::unique_ptr<TSimProcess> sim;
    std::unique_ptr<TPanelWindows> windows;
    TMainFrm* main = nullptr;
    TEngineeringFrm* frm = nullptr;
    bool ready = false;
};

// Made by the first benchmark that needs it, gone before the application.
std::unique_ptr<TEngineeringPanel> panelMade;

// Made on first use only. A setup that fails stays in place with ready false, so every later
// benchmark skips without trying again.
TEngineeringPanel& Panel() {
    if (!panelMade) panelMade = std::make_unique<TEngineeringPanel>();
    return *panelMade;
}

// Manual time: only Capture counts, not the wait in RecordIn for the record to arrive.
void BM_CaptureOf4499LinesAfterEof(benchmark::State& state) {
    TEngineeringPanel& panel = Panel();
    if (!panel.ready) {
        state.SkipWithError("no engineering mode in cutter-sim");
        return;
    }
    double longest = 0;
    for (auto _ : state) {
        if (!panel.RecordIn()) {
            state.SkipWithError("the record did not come");
            return;
        }
        const auto start = Clock::now();
        panel.frm->Capture();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        longest = std::max(longest, seconds * 1000);
        int points = 0;
        for (QXYSeries* series :
             {panel.main->Series1, panel.main->Series2, panel.main->Series3, panel.main->Series4})
            points += series->count();
        // The four series together must hold RecordLines - 3 = 4496 points.
        if (points != RecordLines - 3) state.SkipWithError("not 4499 lines plotted");
    }
    state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_CaptureOf4499LinesAfterEof)
    ->UseManualTime()
    ->Iterations(BenchIterations(5))
    ->Unit(benchmark::kMillisecond);

// The data lines alone, as the capture reads each into its statistics.
void BM_Parse4499Lines(benchmark::State& state) {
    std::vector<std::string> lines;
    // Synthetic lines: x runs over 1..1125 and y over -400..400. For example, i = 1125 gives
    // "1,-76".
    for (int i = 0; i < RecordLines; ++i)
        lines.push_back(std::to_string(i % 1125 + 1) + "," + std::to_string(i % 801 - 400));
    for (auto _ : state) {
        // A fresh object each iteration; reserving MaxLines keeps vector growth out of the timing.
        TCaptureData data;
        data.X.reserve(TCaptureData::MaxLines);
        data.Y.reserve(TCaptureData::MaxLines);
        for (const std::string& line : lines)
            data.Add(line);
        // Keeps the sum and the statistics text from being optimised away.
        benchmark::DoNotOptimize(data.SumAbsY);
        benchmark::DoNotOptimize(data.StatisticsText());
    }
}
BENCHMARK(BM_Parse4499Lines)->Unit(benchmark::kMicrosecond);

// The captured groups as the window divides them, taken from the chart.
struct TGroups {
    QList<QPointF> points[4];
    QXYSeries* series[4] = {};
};

// Reads the points the preceding Capture left in the main window's four series, so every plot run
// replays the same data.
TGroups CapturedGroups(TEngineeringPanel& panel) {
    TGroups groups;
    QXYSeries* all[4] = {panel.main->Series1, panel.main->Series2, panel.main->Series3,
                         panel.main->Series4};
    for (int i = 0; i < 4; ++i) {
        groups.series[i] = all[i];
        groups.points[i] = all[i]->points();
    }
    return groups;
}

void SetRanges(QChart* chart, const TGroups& groups) {
    // The ranges start at 0..1 and only widen, so both axes always include that span. Points with
    // x from 5 to 10 give an x range of 0..10. Each axis is assumed to exist at index 0.
    qreal minX = 0, maxX = 1, minY = 0, maxY = 1;
    for (const auto& points : groups.points)
        for (const QPointF& p : points) {
            minX = std::min(minX, p.x()), maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y()), maxY = std::max(maxY, p.y());
        }
    chart->axes(Qt::Horizontal)[0]->setRange(minX, maxX);
    chart->axes(Qt::Vertical)[0]->setRange(minY, maxY);
}

template <bool Replace> void PlotGroups(benchmark::State& state) {
    TEngineeringPanel& panel = Panel();
    if (!panel.ready || !panel.RecordIn()) {
        state.SkipWithError("no capture from cutter-sim");
        return;
    }
    // One capture before the loop; the iterations only replot its points.
    panel.frm->Capture();
    TGroups groups = CapturedGroups(panel);
    QChartView* view = panel.main->chart;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            // replace hands each series all its points in one call. The other branch clears the
            // series and appends point by point.
            if (Replace) {
                groups.series[i]->replace(groups.points[i]);
                continue;
            }
            groups.series[i]->clear();
            for (const QPointF& p : groups.points[i])
                groups.series[i]->append(p);
        }
        SetRanges(view->chart(), groups);
        // The repaint and the event processing fall inside the timed iteration, so drawing counts
        // as well.
        view->repaint();
        QCoreApplication::processEvents();
    }
}

void BM_Plot4499LinesReplaceOncePerSeries(benchmark::State& state) {
    PlotGroups<true>(state);
}
BENCHMARK(BM_Plot4499LinesReplaceOncePerSeries)
    ->Iterations(BenchIterations(20))
    ->Unit(benchmark::kMillisecond);

void BM_Plot4499LinesPerPointAppends(benchmark::State& state) {
    PlotGroups<false>(state);
}
BENCHMARK(BM_Plot4499LinesPerPointAppends)
    ->Iterations(BenchIterations(20))
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!getenv("GRV_DISCOVERY_TARGETS")) setenv("GRV_DISCOVERY_TARGETS", "none", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Reset after the benchmarks but while the QApplication still lives, so the windows close
    // before the application does.
    panelMade.reset();
    benchmark::Shutdown();
    return 0;
}
