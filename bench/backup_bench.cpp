// The backups against cutter-sim over a pty: the NVROM save and restore
// (3000 requests each) beside 3000 plain ".v" round trips in the same run,
// and the settings save and load (about 125 requests and 6 setup loads or
// stores each).
//   build/bench/backup_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "Brief.h"
#include "QtBench.h"
#include "SerialHost.h"
#include "SimProcess.h"
#include "panel/saveset.h"
#include "platform/Registry.h"
#include "shared/Dialogs.h"
#include "shared/Option.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

// File pickers that always choose the one backup file.
class TFixedFileDialogs : public THeadlessDialogs {
public:
    // Keeps the one path that both pickers hand back, whatever title, filter or folder they are
    // asked with.
    explicit TFixedFileDialogs(std::string path) : path(std::move(path)) {}
    std::optional<std::string> OpenFile(const std::string&, const std::string&,
                                        const std::string&) override {
        return path;
    }
    std::optional<std::string> SaveFile(const std::string&, const std::string&,
                                        const std::string&) override {
        return path;
    }
    // Records each message instead of showing it: the save run counts a success only with none
    // recorded, the restore run only with exactly one.
    void ShowMessage(const std::string& text, TDialogKind) override { messages.push_back(text); }
    std::vector<std::string> messages;

private:
    std::string path;
};

// Each benchmark gets its own simulator on a pty, declared and opened as COM4, with the data
// folder inside the registry's folder so the backup files the runs look for land there.
struct TSimPort {
    TSimPort() {
        if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
        {
            // A stored measurement spares the settings object its busy one.
            TRegKey key;
            if (key.Open(THive::CurrentUser, SettingsKeyPath, true)) key.WriteDWord("OneMS", 1000);
        }
        // The folder is made before any save writes into it; eerom.dat and backup.ini are looked
        // for here.
        std::filesystem::create_directories(registry.dir / "data");
        GetOption().Directory = registry.dir / "data/";
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, registry.dir / "sim.log");
        DeclarePortPath("COM4", sim->Path());
        port = host.Open("COM4");
    }
    // Drops the dialogs Timed installed and detaches the port from the host before the members go.
    ~TSimPort() {
        SetDialogs(nullptr);
        host.SetComPort(nullptr);
    }
    TOwnRegistry registry;
    TSerialHost host;
    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TPortOut> port;
};

// Sorts in place and reads the middle and last entries: three runs of 1.5, 1.1 and 1.2 s give
// median_s 1.2 and max_s 1.5. Timed reaches it only after its loop, which runs the fixed iteration
// count, so there is at least one time.
void Report(benchmark::State& state, std::vector<double>& times) {
    std::sort(times.begin(), times.end());
    state.counters["median_s"] = times[times.size() / 2];
    state.counters["max_s"] = times.back();
}

// Every benchmark here goes through this: a fresh port to the simulator, the pickers fixed on
// backup.ini, and each run of the operation timed in wall-clock seconds. A run that returns false
// marks the benchmark as failed, but its time is still kept.
template <typename Run> void Timed(benchmark::State& state, Run run) {
    TSimPort link;
    // When the simulator or its pty did not come up, nothing is timed.
    if (!link.port->is_open) {
        state.SkipWithError("no port to cutter-sim");
        return;
    }
    TFixedFileDialogs dialogs(link.registry.dir / "data/backup.ini");
    SetDialogs(&dialogs);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!run(link, dialogs)) state.SkipWithError("the operation failed");
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    Report(state, times);
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// One round trip for each NVROM cell, so this baseline makes as many requests as a save or a
// restore. Any reply other than "500" fails the run.
void BM_DotRequestRoundTrip3000(benchmark::State& state) {
    Timed(state, [](TSimPort& link, TFixedFileDialogs&) {
        std::string reply;
        for (int i = 0; i < NvromCells; ++i) {
            link.port->send_and_read_retry("\x1b.vforce:", 80, reply);
            if (reply != "500") return false;
        }
        return true;
    });
}
BENCHMARK(BM_DotRequestRoundTrip3000)->Iterations(BenchIterations(3))->Unit(benchmark::kSecond);

void BM_NvromSave(benchmark::State& state) {
    Timed(state, [](TSimPort& link, TFixedFileDialogs& dialogs) {
        const std::string path = link.registry.dir / "data/eerom.dat";
        // Removed first, so the file's presence proves that this iteration wrote it.
        std::filesystem::remove(path);
        SaveNvrom();
        return Exists(path) && dialogs.messages.empty();
    });
}
BENCHMARK(BM_NvromSave)->Iterations(BenchIterations(3))->Unit(benchmark::kSecond);

void BM_NvromRestore(benchmark::State& state) {
    Timed(state, [](TSimPort& link, TFixedFileDialogs& dialogs) {
        // With no image at the path, the first iteration makes one, and that save falls inside its
        // timing; later iterations reuse the image.
        if (!Exists(link.registry.dir / "data/eerom.dat")) SaveNvrom();
        // Anything the save showed is dropped, so only the restore's messages are checked.
        dialogs.messages.clear();
        RestoreNvrom();
        // rfind with position 0 tests only for the prefix.
        return dialogs.messages.size() == 1 && dialogs.messages[0].rfind("eerom restored", 0) == 0;
    });
}
BENCHMARK(BM_NvromRestore)->Iterations(BenchIterations(3))->Unit(benchmark::kSecond);

void BM_SettingsSave(benchmark::State& state) {
    Timed(state, [](TSimPort& link, TFixedFileDialogs& dialogs) {
        const std::string path = link.registry.dir / "data/backup.ini";
        std::filesystem::remove(path);
        GetSaveset().SaveSettings(dialogs, true);
        return Exists(path);
    });
}
BENCHMARK(BM_SettingsSave)->Iterations(BenchIterations(5))->Unit(benchmark::kSecond);

void BM_SettingsLoad(benchmark::State& state) {
    Timed(state, [](TSimPort& link, TFixedFileDialogs& dialogs) {
        // As with the NVROM restore, the first iteration may also time the save that creates the
        // file.
        if (!Exists(link.registry.dir / "data/backup.ini"))
            GetSaveset().SaveSettings(dialogs, true);
        GetSaveset().LoadSettings(dialogs, true);
        // reply_timeout is in days, as the 5.0 / 86400 and 3.0 / 86400 time-outs of the other
        // benchmarks show. Times 86400 it gives seconds, so the load counts only if it leaves the
        // port a reply time-out above 19 s.
        return link.port->reply_timeout.load() * 86400 > 19;
    });
}
BENCHMARK(BM_SettingsLoad)->Iterations(BenchIterations(5))->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
