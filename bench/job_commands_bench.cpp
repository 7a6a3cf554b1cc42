// The main window's long commands against cutter-sim over a pty: the
// firmware upload of a 1 MB image (ENQ handshake and reopens included),
// three copies of a 1 MB cut file, and how soon a numbered diagnostic's
// bytes are on the line; beside them lrzsz's sx to rx over a socat pty
// pair as the peer that somebody else wrote.
//   QT_QPA_PLATFORM=offscreen build/bench/job_commands_bench
#include "Brief.h"
#include "QtBench.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "link/Conversation.h"
#include "link/usbdevs.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"
#include "panel/diagnostics/grvsensor.h"
#include "shared/Dialogs.h"
#include "shared/Option.h"

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Answers every dialog of the commands without a person.
class TBenchDialogs : public THeadlessDialogs {
public:
    std::string file;
    std::string copies = "3";
    std::optional<std::string> InputQuery(const std::string&, const std::string&,
                                          const std::string&) override {
        return copies;
    }
    std::optional<std::string> OpenFile(const std::string&, const std::string&,
                                        const std::string&) override {
        return file;
    }
};

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(random() & 0xFF);
    return bytes;
}

// The panel with its windows on the simulator's pty, declared as COM30.
struct TBenchPanel {
    TBenchPanel() {
        setenv("GRV_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        if (!getenv("GRV_DISCOVERY_TARGETS")) setenv("GRV_DISCOVERY_TARGETS", "none", 1);
        if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, dir / "sim.log");
        DeclareComPort({30, sim->Path(), "XOLM cutter-sim"});
        SetDialogs(&dialogs);
        windows = CreatePanelWindows();
        main = windows->MainFrm.get();
        main->FormActivate();
        GetOption().Port = "COM30";
        GetOption().Advanced = false;
        main->Com1Menu->setChecked(false);
        main->OpenMenuClick(nullptr);
    }
    ~TBenchPanel() {
        main->SetClosing(true);
        windows.reset();
        SetDialogs(nullptr);
        RemoveDeclaredComPort(30);
        FreeUsbList();
    }
    bool Open() const { return main->ComPort() && main->ComPort()->is_open.load(); }

    TTempDir dir;
    TBenchDialogs dialogs;
    std::unique_ptr<TSimProcess> sim;
    std::unique_ptr<TPanelWindows> windows;
    TMainFrm* main = nullptr;
};

void BM_UploadMegabyteFromTheMenu(benchmark::State& state) {
    TBenchPanel panel;
    if (!panel.Open()) return state.SkipWithError("the port did not open");
    const std::string folder = panel.dir / "fw";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/pic32rel.hex", std::ios::binary) << RandomBytes(1 << 20, 7);
    GetOption().FirmwareDirectory = folder + "/";
    // Up to the image's success: the reopen and the ENQ handshake, without
    // the end sequence, whose two reads wait out 1 s each when the
    // cutter says nothing to 0x1F 0x1F.
    Clock::time_point start, success;
    QObject::connect(panel.main->StatusBar, &QStatusBar::messageChanged, [&](const QString& t) {
        if (t == "pic32rel.hex upload successful") success = Clock::now();
    });
    double toSuccess = 0;
    for (auto _ : state) {
        start = Clock::now();
        panel.main->UploadFirmwareMenuClick(nullptr);
        toSuccess += std::chrono::duration<double>(success - start).count();
    }
    state.counters["to_success_MB_per_s"] = double(state.iterations()) * 1.048576 / toSuccess;
    const std::string images = panel.sim->Control("loader images");
    size_t count = 0;
    for (size_t at = 0; (at = images.find("image 12 ", at)) != std::string::npos; ++at)
        ++count;
    if (count != size_t(state.iterations())) state.SkipWithError("an upload did not arrive whole");
    state.SetBytesProcessed(int64_t(state.iterations()) << 20);
}
BENCHMARK(BM_UploadMegabyteFromTheMenu)
    ->Iterations(BenchIterations(3))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SendFileThreeCopiesOfAMegabyte(benchmark::State& state) {
    TBenchPanel panel;
    if (!panel.Open()) return state.SkipWithError("the port did not open");
    std::string text;
    for (size_t i = 0; text.size() < (1u << 20); ++i)
        text += "PD" + std::to_string(i % 10000) + "," + std::to_string(i % 7000) + ";";
    text.resize(1 << 20);
    panel.dialogs.file = panel.dir / "cut.plt";
    std::ofstream(panel.dialogs.file, std::ios::binary) << text;
    double slowestCopy = 0;
    QObject::connect(panel.main->StatusBar, &QStatusBar::messageChanged, [&](const QString& t) {
        const std::string message = t.toStdString();
        const size_t at = message.find("Bytes per Second ");
        if (at == std::string::npos) return;
        std::string number = message.substr(at + 17);
        for (char& c : number)
            if (c == ',') c = '.';
        const double rate = std::atof(number.c_str()) / 1e6;
        if (slowestCopy == 0 || rate < slowestCopy) slowestCopy = rate;
    });
    panel.sim->Control("received");
    for (auto _ : state)
        panel.main->SendFileMenuClick(nullptr);
    // The line has taken everything once the simulator counted it.
    size_t received = 0;
    const auto deadline = Clock::now() + 10s;
    while (received < size_t(state.iterations()) * 3 * text.size() && Clock::now() < deadline)
        received += std::stoull(panel.sim->Control("received"));
    state.counters["slowest_copy_MB_per_s"] = slowestCopy;
    state.SetBytesProcessed(int64_t(received));
}
BENCHMARK(BM_SendFileThreeCopiesOfAMegabyte)
    ->Iterations(BenchIterations(3))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From the click until the simulator has logged the message.
void BM_DiagnosticOnTheLine(benchmark::State& state) {
    TBenchPanel panel;
    if (!panel.Open()) return state.SkipWithError("the port did not open");
    double worst = 0;
    for (auto _ : state) {
        const size_t before = panel.sim->Messages().size();
        const auto start = Clock::now();
        panel.main->ConfidenceTest02MenuClick(nullptr);
        while (panel.sim->Messages().size() == before && Clock::now() - start < 2s)
            std::this_thread::sleep_for(100us);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_DiagnosticOnTheLine)
    ->Iterations(BenchIterations(50))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The sensor loop holds its conversation one round at a time. A command
// asked for inside a round is refused; asked for again as soon as the
// round lets go (the link's after-conversation work stands in for the
// user's second click), its bytes reach the simulator within one round of
// the first ask. delay_ms: from the ask inside a round until the simulator
// logged the command; round_ms: one whole round of the loop.
void BM_SensorLoopCommandAskedForDuringARound(benchmark::State& state) {
    TBenchPanel panel;
    if (!panel.Open()) return state.SkipWithError("the port did not open");
    const std::string motor = "\\x1b.wintersupply;1:";
    std::vector<double> delays;
    std::vector<double> rounds;
    for (auto _ : state) {
        const size_t from = panel.sim->Messages().size();
        Clock::time_point asked{}, roundStart{};
        bool done = false;
        QTimer ask;
        ask.setInterval(1);
        QObject::connect(&ask, &QTimer::timeout, [&] {
            if (asked != Clock::time_point{}) return;
            if (!LinkTalk().InConversation() || LinkTalk().MayTalk()) return;
            asked = Clock::now();
            AfterConversation([&] { panel.main->SupplyMotorOn->trigger(); });
        });
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const std::vector<std::string> all = panel.sim->Messages();
            const std::vector<std::string> sent(all.begin() + long(std::min(from, all.size())),
                                                all.end());
            const auto tops = std::count(sent.begin(), sent.end(), "\\x1b.vintertop:");
            if (tops == 1 && roundStart == Clock::time_point{}) roundStart = Clock::now();
            if (tops == 2 && rounds.size() < delays.size() + 1 && roundStart != Clock::time_point{})
                rounds.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - roundStart).count());
            if (!done && std::find(sent.begin(), sent.end(), motor) != sent.end()) {
                done = true;
                delays.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                QTimer::singleShot(0, GrvSensorForm, [] { GrvSensorForm->hide(); });
            }
        });
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [] { GrvSensorForm->hide(); });
        ask.start();
        watch.start();
        bound.start(5000);
        panel.main->ReadLoopSensors->trigger();
        if (!done) return state.SkipWithError("the command never reached the cutter");
    }
    std::sort(delays.begin(), delays.end());
    std::sort(rounds.begin(), rounds.end());
    state.counters["delay_median_ms"] = delays[delays.size() / 2];
    state.counters["delay_max_ms"] = delays.back();
    state.counters["round_median_ms"] = rounds.empty() ? 0 : rounds[rounds.size() / 2];
}
BENCHMARK(BM_SensorLoopCommandAskedForDuringARound)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// lrzsz's XMODEM-1K over a socat pty pair: sx on one end, rx on the other.
// It runs at a few kB/s here, so it takes 32 KiB, not a megabyte.
void BM_LrzszSxToRxOverSocatPty(benchmark::State& state) {
    if (access("/usr/bin/socat", X_OK) != 0 || access("/usr/bin/sx", X_OK) != 0 ||
        access("/usr/bin/rx", X_OK) != 0)
        return state.SkipWithError("socat or lrzsz missing (scripts/setup installs them)");
    TTempDir dir;
    const std::string a = dir / "a", b = dir / "b", in = dir / "in.bin", out = dir / "out.bin";
    constexpr size_t Size = 32 * 1024;
    std::ofstream(in, std::ios::binary) << RandomBytes(Size, 3);
    const auto spawn = [](std::vector<std::string> args, const std::string& tty) {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // Raw before the peer starts: socat may make the link before it
        // sets the line's mode.
        int line = -1;
        if (!tty.empty()) {
            line = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios tio{};
            if (line >= 0 && tcgetattr(line, &tio) == 0) {
                cfmakeraw(&tio);
                tcsetattr(line, TCSANOW, &tio);
            }
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (line >= 0) {
            posix_spawn_file_actions_adddup2(&actions, line, 0);
            posix_spawn_file_actions_adddup2(&actions, line, 1);
        }
        pid_t pid = -1;
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (line >= 0) close(line);
        return pid;
    };
    const pid_t socat =
        spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b}, "");
    for (int i = 0; i < 200 && !(std::filesystem::exists(a) && std::filesystem::exists(b)); ++i)
        std::this_thread::sleep_for(10ms);
    bool ok = true;
    for (auto _ : state) {
        std::filesystem::remove(out);
        const pid_t rx = spawn({"/usr/bin/rx", "-q", "-U", "-X", out}, b);
        const pid_t sx = spawn({"/usr/bin/sx", "-q", "-k", "-X", in}, a);
        // The transfer is done when rx has the file; sx may then still wait
        // for an answer to its end that never comes, so it gets a bounded
        // wait and is ended.
        int status = 0;
        waitpid(rx, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        state.PauseTiming();
        for (int i = 0; i < 50 && waitpid(sx, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(100ms);
        if (kill(sx, 0) == 0) {
            kill(sx, SIGKILL);
            waitpid(sx, &status, 0);
        }
        state.ResumeTiming();
    }
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
    if (!ok || std::filesystem::file_size(out) < Size) state.SkipWithError("sx or rx failed");
    state.SetBytesProcessed(int64_t(state.iterations() * Size));
}
BENCHMARK(BM_LrzszSxToRxOverSocatPty)
    ->Iterations(BenchIterations(1))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
