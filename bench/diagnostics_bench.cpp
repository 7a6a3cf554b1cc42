// The memory dump window taking 65 536 words (16 384 records) from
// cutter-sim over a pty, with the longest gap between event rounds, and a
// line scan of 406 steps against the simulator's head with no motion time.
//   QT_QPA_PLATFORM=offscreen build/bench/diagnostics_bench
#include "Brief.h"
#include "QtBench.h"
#include "SerialHost.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "panel/diagnostics/LineTest.h"
#include "panel/diagnostics/Memory.h"
#include "shared/Dialogs.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// A main window that times its event rounds.
class TTimedHost : public TSerialHost {
public:
    void ProcessPendingEvents() override {
        const auto now = Clock::now();
        if (timing && last != Clock::time_point{})
            longest =
                std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        QCoreApplication::processEvents();
    }
    void Start() {
        timing = true;
        last = Clock::now();
        longest = 0;
    }
    // The handler's end counts as a round: a stall after the last one shows.
    void Stop() {
        ProcessPendingEvents();
        timing = false;
    }
    bool timing = false;
    Clock::time_point last{};
    double longest = 0;
};

// Answers the file dialogs with one path and every message with OK.
class TBenchDialogs : public THeadlessDialogs {
public:
    std::optional<std::string> OpenFile(const std::string&, const std::string&,
                                        const std::string&) override {
        return path;
    }
    std::optional<std::string> SaveFile(const std::string&, const std::string&,
                                        const std::string&) override {
        return path;
    }
    void ShowMessage(const std::string& text, TDialogKind) override { messages.push_back(text); }
    std::string path;
    std::vector<std::string> messages;
};

struct TSimLink {
    TSimLink() {
        if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, registry.dir / "sim.log");
        DeclarePortPath("COM4", sim->Path());
        port = host.Open("COM4");
        SetDialogs(&dialogs);
        // The program loads its settings at start-up; their first load (a
        // speed measurement of its own) is no part of a dump.
        GetOption();
        dialogs.path = registry.dir / "memdump.xls";
    }
    ~TSimLink() {
        SetDialogs(nullptr);
        host.SetComPort(nullptr);
    }
    TOwnRegistry registry;
    TTimedHost host;
    TBenchDialogs dialogs;
    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TPortOut> port;
};

void BM_MemoryDump65536Words(benchmark::State& state) {
    TSimLink link;
    if (!link.port->is_open) {
        state.SkipWithError("no port to cutter-sim");
        return;
    }
    TMemoryForm form;
    form.StartAddress->setText("0");
    double receiving = 0;
    double longest = 0;
    for (auto _ : state) {
        form.NumberOfWords->setText("65536");
        link.host.Start();
        const auto start = Clock::now();
        form.StartButtonClick();
        link.host.Stop();
        // The fixed 2 s wait before terminal mode goes off is not the dump's speed.
        receiving += std::chrono::duration<double>(Clock::now() - start).count() - 2.0;
        longest = std::max(longest, link.host.longest);
        if (link.dialogs.messages.empty() || link.dialogs.messages.back() != "dump complete")
            state.SkipWithError("no complete dump");
        if (ReadWholeFile(link.dialogs.path).size() < 16384 * 2 * 12)
            state.SkipWithError("file too short");
    }
    state.counters["seconds_after_the_2s_wait"] = receiving / double(state.iterations());
    state.counters["longest_event_gap_ms"] = longest;
}
BENCHMARK(BM_MemoryDump65536Words)->Iterations(BenchIterations(3))->Unit(benchmark::kMillisecond);

void BM_LineScan406Steps(benchmark::State& state) {
    TSimLink link;
    if (!link.port->is_open) {
        state.SkipWithError("no port to cutter-sim");
        return;
    }
    TLineTestForm form;
    form.show();
    double scanning = 0;
    for (auto _ : state) {
        link.port->set_timeout(TimeTextToDays("00:00:05"));
        // "pa0,0;" is answered by nothing: it waits out its time-out, kept short here.
        QObject::connect(form.Memo, &QPlainTextEdit::textChanged, [&] {
            if (form.Memo->blockCount() == 407)
                link.port->set_timeout(TimeTextToDays("00:00:00.05"));
        });
        const auto start = Clock::now();
        form.StartBClick();
        scanning += std::chrono::duration<double>(Clock::now() - start).count();
        if (form.Memo->blockCount() != 407) state.SkipWithError("not 406 readings");
        form.Memo->disconnect();
    }
    state.counters["seconds_per_scan"] = scanning / double(state.iterations());
}
BENCHMARK(BM_LineScan406Steps)->Iterations(BenchIterations(3))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
