// The serial link over ptys: round trip of a ".v" request to cutter-sim,
// the CPU an idle open port costs, and a 1 MB cut file sent to a raw
// reader beside cat of the same file, and a motor-position stream of
// 100 000 records from cutter-sim into the capture's reader.
//   build/bench/serial_link_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "BenchSim.h"
#include "Brief.h"
#include "CpuTime.h"
#include "Statistics.h"
#include "TempDir.h"
#include "panel/core/MotorCapture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared here for posix_spawn, which passes it on to cat as its environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void BM_DotRequestRoundTrip(benchmark::State& state) {
    TSimPort link;
    if (!link.port->is_open) {
        state.SkipWithError("no port to cutter-sim");
        return;
    }
    std::vector<double> times = DotRequestRoundTrips(state, *link.port);
    // Sorted so the median is the middle entry and p90 the one nine tenths in: with 300 times,
    // indices 150 and 270.
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p90_ms"] = times[times.size() * 9 / 10];
}
BENCHMARK(BM_DotRequestRoundTrip)
    ->Iterations(BenchIterations(300))
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p90", P90);

void BM_IdleOpenPortCpu(benchmark::State& state) {
    TSimPort link;
    link.port->auto_close = false;
    for (auto _ : state) {
        // CPU seconds of the whole process over the wall span: 0.05 s of CPU in 10 s of sleep
        // reads as 0.5 percent of a core; each iteration overwrites the counter, so the last one
        // is reported.
        double cpu = ProcessCpuSeconds();
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(BenchSpanMs(10000)));
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent_of_core"] = 100.0 * (ProcessCpuSeconds() - cpu) / wall;
    }
}
BENCHMARK(BM_IdleOpenPortCpu)->Iterations(BenchIterations(1))->Unit(benchmark::kSecond);

// A raw reader on the master side of a pty that counts what arrives.
struct TRawReader {
    TRawReader() {
        char name[128];
        // The port under test writes to the slave by its path, and the thread below reads the
        // master.
        openpty(&master, &slave, name, nullptr, nullptr);
        path = name;
        termios tio{};
        tcgetattr(slave, &tio);
        // Raw mode on the slave turns off echo and output processing, so each byte written reaches
        // the master once and unchanged and the byte counts match.
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        thread = std::thread([this] {
            char chunk[65536];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                // The 20 ms poll bounds how long the thread takes to see stop once the destructor
                // sets it.
                if (poll(&p, 1, 20) > 0) {
                    ssize_t n = read(master, chunk, sizeof chunk);
                    if (n > 0) got += size_t(n);
                }
            }
        });
    }
    ~TRawReader() {
        stop = true;
        // Joined before the descriptors close, so the thread never reads a closed master.
        thread.join();
        close(master);
        close(slave);
    }
    void WaitFor(size_t bytes) {
        // The total only grows, so callers pass the count taken before they write plus what they
        // write.
        while (got < bytes)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int master = -1;
    int slave = -1;
    std::string path;
    std::atomic<size_t> got{0};
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Times /bin/cat writing the file to the pty, from the spawn until the reader has seen all of the
// file's bytes beyond those it had before.
double CatSeconds(const std::string& file, const std::string& tty, TRawReader& reader) {
    size_t before = reader.got;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // cat's standard output is the pty slave, opened without making it the controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 1, tty.c_str(), O_WRONLY | O_NOCTTY, 0);
    std::string catPath = "/bin/cat";
    std::vector<char*> argv = {catPath.data(), const_cast<char*>(file.c_str()), nullptr};
    auto start = Clock::now();
    pid_t pid = -1;
    posix_spawn(&pid, catPath.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // cat's exit only means its writes went into the pty; the wait below covers bytes still on the
    // way to the master.
    waitpid(pid, nullptr, 0);
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    reader.WaitFor(before + size_t(in.tellg()));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CutFileThroughPty(benchmark::State& state) {
    // Exactly 1 MiB of pen commands such as PD0,0; and PD1,1;, the last one cut off by the resize.
    const size_t size = 1 << 20;
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += "PD" + std::to_string(i % 10000) + "," + std::to_string(i % 7000) + ";";
    text.resize(size);
    TOwnRegistry registry;
    std::string file = registry.dir / "cut.plt";
    // The same bytes go to a file, so cat and the port send identical data.
    std::ofstream(file, std::ios::binary) << text;
    TSerialHost host;
    TRawReader reader;
    // COM5 is declared as the reader's slave path, so the host's open reaches this pty.
    DeclarePortPath("COM5", reader.path);
    auto port = host.Open("COM5");
    if (!port->is_open) {
        state.SkipWithError("port did not open");
        return;
    }
    double portSeconds = 0;
    double catSeconds = 0;
    for (auto _ : state) {
        // The reader's total carries over from earlier sends and cat runs, so each wait counts
        // from the total taken here.
        size_t before = reader.got;
        auto start = Clock::now();
        port->send_text(text);
        reader.WaitFor(before + size);
        portSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        catSeconds += CatSeconds(file, reader.path, reader);
    }
    double runs = double(state.iterations());
    // Rates over summed times: 5 runs of 1048576 bytes in 2.5 s give about 2.1 MB/s.
    state.counters["port_MB_per_s"] = runs * size / portSeconds / 1e6;
    state.counters["cat_MB_per_s"] = runs * size / catSeconds / 1e6;
    host.SetComPort(nullptr);
}
BENCHMARK(BM_CutFileThroughPty)->Iterations(BenchIterations(5))->Unit(benchmark::kMillisecond);

// 100 000 records streamed by cutter-sim at full speed into the capture's
// reader: none lost, the file as the simulator expects it; Stop ends the
// last read, as in the window.
void BM_CaptureStreamThroughPty(benchmark::State& state) {
    TSimPort link;
    if (!link.port->is_open) {
        state.SkipWithError("no port to cutter-sim");
        return;
    }
    double seconds = 0;
    double records = 0;
    double bytes = 0;
    for (auto _ : state) {
        TTempDir dir;
        TCaptureFile file;
        file.Create(dir / "motorpos.xls");
        TPositionDecoder decoder(&file);
        decoder.Reset();
        // The plan first: "ec32770" then starts the stream at once.
        link.sim->Control("stream records 100000");
        // 10 s, given as a fraction of a day.
        link.port->set_timeout(10.0 / 86400);
        // Binary mode lasts only for the stream; it is turned back off before the text request
        // below.
        link.port->set_binary_mode(true);
        TReadmotor reader(link.port, &link.host, decoder);
        reader.Start();
        const auto start = Clock::now();
        link.port->send_text("ec32770");
        // The last read holds fewer than 500 bytes (under 60 records) until
        // its 10 s of silence or Stop: timed is the stream up to that read.
        while (decoder.PointsCollected < 99999 - 60 &&
               Clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        // The span ends once at least 99939 records are in or 60 s have passed, whichever comes
        // first.
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        records += double(decoder.PointsCollected.load());
        bytes += double(reader.BytesRead());
        // The pause gives the final short read its remaining records before Stop ends it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader.Stop();
        file.Commit();
        link.port->set_binary_mode(false);
        std::string reply;
        link.port->send_and_read("ec32771", 80, reply);
        // The simulator writes the file it expects into the same folder; on a mismatch the message
        // carries the decoder's counts and the simulator's own answer.
        link.sim->Control("stream expect " + (dir / "expected.xls"));
        if (ReadWholeFile(dir / "motorpos.xls") != ReadWholeFile(dir / "expected.xls"))
            state.SkipWithError(("the file differs from the simulator's expectation: " +
                                 std::to_string(decoder.PointsCollected) + " " +
                                 std::to_string(decoder.OutOfSyncCount) + " " +
                                 std::to_string(decoder.NoLineFeedCount) + " " +
                                 std::to_string(decoder.NoReturnCount) + " " +
                                 std::to_string(decoder.OutOfLimitCount) + " " +
                                 link.sim->Control("stream expect"))
                                    .c_str());
    }
    // Records and bytes are read at the end of each timed span, so both rates cover only what
    // arrived within it.
    state.counters["records_per_s"] = records / seconds;
    state.counters["MB_per_s"] = bytes / seconds / 1e6;
}
BENCHMARK(BM_CaptureStreamThroughPty)
    ->Iterations(BenchIterations(3))
    ->Unit(benchmark::kMillisecond);

} // namespace
