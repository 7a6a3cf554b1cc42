// The network frame link on loopback to cutter-sim: the round trip of a
// ".v" request, and a 1 MB cut file sent through TPortOut in LAN mode (one
// 4012-byte frame per acknowledged round trip), beside a plain loopback TCP
// ping-pong of the same run. A figure beyond its floor marks the run as an
// error: round trip median 0.3 ms and p90 0.6 ms, bulk 20 MB/s.
//   build/bench/lan_link_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "Brief.h"
#include "SerialHost.h"
#include "SimProcess.h"
#include "Statistics.h"
#include "link/TelnetSocket.h"
#include "shared/utils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double RoundTripMedianFloorMs = 0.3;
constexpr double RoundTripP90FloorMs = 0.6;
constexpr double BulkFloorMBps = 20;

std::string OwnLoopbackAddress() {
    const unsigned pid = unsigned(getpid());
    return "127." + std::to_string(1 + (pid >> 16) % 254) + "." +
           std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
}

struct TLanSim {
    TLanSim() {
        if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
        setenv("GRV_DISCOVERY_TARGETS", "none", 0);
        sim = std::make_unique<TSimProcess>(
            std::vector<std::string>{"--listen", OwnLoopbackAddress()}, registry.dir / "sim.log");
        port = host.Open("lan" + OwnLoopbackAddress());
        port->set_timeout(5.0 / 86400);
    }
    ~TLanSim() { host.SetComPort(nullptr); }
    TOwnRegistry registry;
    TSerialHost host;
    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TPortOut> port;
};

void BM_LanRequestRoundTrip(benchmark::State& state) {
    TLanSim link;
    if (!link.port->is_open) {
        state.SkipWithError("no connection to cutter-sim");
        return;
    }
    std::vector<double> times;
    std::string reply;
    for (auto _ : state) {
        auto start = Clock::now();
        link.port->send_and_read_retry("\x1b.vforce:", 80, reply);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply != "500") state.SkipWithError("wrong reply");
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p90 = times[times.size() * 9 / 10];
    state.counters["median_ms"] = median;
    state.counters["p90_ms"] = p90;
    if (median > RoundTripMedianFloorMs || p90 > RoundTripP90FloorMs)
        state.SkipWithError(
            ("round trip beyond its floor (0.3 ms median, 0.6 ms p90): " + std::to_string(median) +
             " ms median, " + std::to_string(p90) + " ms p90")
                .c_str());
}
BENCHMARK(BM_LanRequestRoundTrip)
    ->Iterations(BenchIterations(300))
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p90", P90);

std::string CutFile1MB() {
    std::string file;
    for (int i = 0; file.size() < 1000000; ++i)
        file += "PD" + std::to_string(i % 10000) + "," + std::to_string(i % 777) + ";\r";
    file.resize(1000000);
    file.back() = '\r'; // the request after it is a message of its own
    return file;
}

void BM_LanCutFile1MB(benchmark::State& state) {
    TLanSim link;
    if (!link.port->is_open) {
        state.SkipWithError("no connection to cutter-sim");
        return;
    }
    const std::string file = CutFile1MB();
    std::vector<double> rates;
    for (auto _ : state) {
        auto start = Clock::now();
        link.port->send_text(file);
        std::string reply;
        link.port->send_and_read_retry("\x1b.vforce:", 80, reply); // all of it has arrived
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (reply != "500") state.SkipWithError("wrong reply");
        state.SetIterationTime(seconds);
        rates.push_back(1.0 / seconds);
    }
    std::sort(rates.begin(), rates.end());
    const double median = rates[rates.size() / 2];
    state.counters["MB_per_s"] = median;
    if (median < BulkFloorMBps)
        state.SkipWithError(
            ("bulk below its floor (20 MB/s): " + std::to_string(median) + " MB/s").c_str());
}
BENCHMARK(BM_LanCutFile1MB)
    ->Iterations(BenchIterations(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The frames of that file from a bare sender on a blocking socket, each
// written whole and its ACK read before the next: what the simulator takes
// at most, the floor of the figure above.
void BM_LanCutFile1MBBareFrames(benchmark::State& state) {
    if (!getenv("GRV_BIN_DIR")) setenv("GRV_BIN_DIR", GRV_BENCH_BIN_DIR, 0);
    TOwnRegistry registry;
    const std::string address = OwnLoopbackAddress();
    TSimProcess sim({"--listen", address}, registry.dir / "sim.log");
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(LanPort));
    inet_pton(AF_INET, address.c_str(), &remote.sin_addr);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(s);
        state.SkipWithError("no connection to cutter-sim");
        return;
    }
    const std::string file = CutFile1MB();
    std::array<uint8_t, LanFrameMax> frame{};
    uint32_t sequence = 0;
    std::vector<double> rates;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (size_t next = 0; next < file.size();) {
            const TLanFrameClass& c = LanClassForRemaining(file.size() - next);
            const size_t count = std::min(file.size() - next, size_t(c.capacity()));
            frame = {c.code,       uint8_t(c.code - 1), uint8_t(c.code - 2),
                     LanDataFrame, uint8_t(count),      uint8_t(count >> 8)};
            for (int i = 0; i < 4; ++i)
                frame[8 + i] = uint8_t(sequence >> (8 * i));
            std::memcpy(frame.data() + LanHeaderSize, file.data() + next, count);
            const uint16_t crc = GetCrc().Calculate(frame.data(), size_t(c.size));
            frame[6] = uint8_t(crc);
            frame[7] = uint8_t(crc >> 8);
            char answer = 0;
            if (send(s, frame.data(), size_t(c.size), MSG_NOSIGNAL) != c.size ||
                read(s, &answer, 1) != 1 || answer != char(LanAck)) {
                state.SkipWithError("frame not acknowledged");
                break;
            }
            ++sequence;
            next += count;
        }
        // The simulator answers control lines only after the text it took.
        if (sim.Control("received") != std::to_string(file.size()))
            state.SkipWithError("the text did not all arrive");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        rates.push_back(1.0 / seconds);
    }
    close(s);
    std::sort(rates.begin(), rates.end());
    state.counters["MB_per_s"] = rates[rates.size() / 2];
}
BENCHMARK(BM_LanCutFile1MBBareFrames)
    ->Iterations(BenchIterations(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A peer that only acknowledges every whole frame, in a thread of the run,
// on the address the simulator would take.
class TAckingPeer {
public:
    TAckingPeer() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(LanPort));
        inet_pton(AF_INET, OwnLoopbackAddress().c_str(), &address.sin_addr);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0)
            return;
        thread = std::thread([this] { Serve(); });
    }
    ~TAckingPeer() {
        shutdown(listener, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        close(listener);
    }
    bool Listening() const { return thread.joinable(); }
    size_t Payload() const { return payload.load(); }

private:
    void Serve() {
        const int peer = accept(listener, nullptr, nullptr);
        if (peer < 0) return;
        const int one = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::array<uint8_t, 16384> bytes{};
        std::array<uint8_t, LanFrameMax> frame{};
        int have = 0;
        int size = 0;
        for (ssize_t n; (n = read(peer, bytes.data(), bytes.size())) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (size == 0) {
                    const TLanFrameClass* c = LanClassOfFirstByte(bytes[size_t(i)]);
                    if (!c) continue;
                    size = c->size;
                }
                frame[size_t(have++)] = bytes[size_t(i)];
                if (have < size) continue;
                payload += size_t(frame[4] | frame[5] << 8);
                const char ack = char(LanAck);
                if (write(peer, &ack, 1) != 1) break;
                have = size = 0;
            }
        }
        close(peer);
    }
    int listener = -1;
    std::thread thread;
    std::atomic<size_t> payload{0};
};

// The file through TPortOut to that peer: the link's own ceiling, without
// the simulator's work on the text.
void BM_LanCutFile1MBToAnAckingPeer(benchmark::State& state) {
    TOwnRegistry registry;
    TAckingPeer peer;
    if (!peer.Listening()) return state.SkipWithError("no loopback listener");
    TSerialHost host;
    std::shared_ptr<TPortOut> port = host.Open("lan" + OwnLoopbackAddress());
    if (!port->is_open) return state.SkipWithError("no connection to the peer");
    port->set_timeout(5.0 / 86400);
    const std::string file = CutFile1MB();
    std::vector<double> rates;
    size_t sent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        port->send_text(file);
        sent += file.size();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (peer.Payload() != sent) state.SkipWithError("the file did not all arrive");
        state.SetIterationTime(seconds);
        rates.push_back(1.0 / seconds);
    }
    host.SetComPort(nullptr);
    std::sort(rates.begin(), rates.end());
    state.counters["MB_per_s"] = rates[rates.size() / 2];
}
BENCHMARK(BM_LanCutFile1MBToAnAckingPeer)
    ->Iterations(BenchIterations(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same loopback without the frame link: one byte each way over TCP.
void BM_TcpPingPong(benchmark::State& state) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        state.SkipWithError("no loopback listener");
        return;
    }
    std::thread echo([listener] {
        const int peer = accept(listener, nullptr, nullptr);
        char byte;
        while (peer >= 0 && read(peer, &byte, 1) == 1 && write(peer, &byte, 1) == 1) {
        }
        if (peer >= 0) close(peer);
    });
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const bool connected =
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    std::vector<double> times;
    char byte = 'p';
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!connected || write(client, &byte, 1) != 1 || read(client, &byte, 1) != 1) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    close(client);
    echo.join();
    close(listener);
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p90_ms"] = times[times.size() * 9 / 10];
}
BENCHMARK(BM_TcpPingPong)->Iterations(BenchIterations(300))->Unit(benchmark::kMillisecond);

} // namespace
