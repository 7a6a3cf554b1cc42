// The network frame link on loopback, each figure beside its bare anchor
// measured in the same run: a ".v" request's round trip to cutter-sim beside
// a bare frame request to another cutter-sim; a 1 MB cut file to cutter-sim
// and to a peer that only acknowledges, each beside a bare sender's frames;
// 1 MB of the simulator's flood through a port whose reader keeps up, beside
// a bare receiver. The floors are relative to the anchor (a loaded machine
// slows both); a figure beyond its floor is said in its row as BELOW FLOOR. A brief
// run (GRV_BENCH_BRIEF) is no measurement and checks no floor.
//   build/bench/lan_link_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "BenchSim.h"
#include "Brief.h"
#include "Statistics.h"
#include "link/TelnetSocket.h"
#include "shared/utils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Against the bare anchor of the same run.
constexpr double RoundTripMedianFactor = 1.3;
constexpr double RoundTripP90Factor = 2.0;
constexpr double BulkMedianShare = 0.5;
// The bulk's p10 and the receive rate: these, or half the anchor's on a
// machine so loaded that the anchor itself comes near them.
constexpr double BulkP10FloorMBps = 20;
constexpr double ReceiveFloorMBps = 1;
constexpr size_t FloodBytes = 1000000;

struct TFigures {
    double p10 = 0, median = 0, p90 = 0;
};

TFigures Spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 10], values[values.size() / 2], values[values.size() * 9 / 10]};
}

// The anchors measured so far in this run, by the name of what they anchor.
std::map<std::string, TFigures>& Anchors() {
    static std::map<std::string, TFigures> anchors;
    return anchors;
}

// The anchor's figures, or none when it did not run (filtered out) or the
// run is brief.
const TFigures* AnchorOf(const std::string& name) {
    if (BenchBrief()) return nullptr;
    auto found = Anchors().find(name);
    return found == Anchors().end() ? nullptr : &found->second;
}

void Counters(benchmark::State& state, const TFigures& f, const char* unit) {
    state.counters[std::string("p10_") + unit] = f.p10;
    state.counters[std::string("median_") + unit] = f.median;
    state.counters[std::string("p90_") + unit] = f.p90;
}

void AnchorCounters(benchmark::State& state, const TFigures& f, const char* unit) {
    state.counters[std::string("anchor_median_") + unit] = f.median;
    state.counters[std::string("anchor_p90_") + unit] = f.p90;
}

void Fail(benchmark::State& state, const std::string& why) {
    state.SkipWithError(why.c_str());
}

// A figure beyond its floor, said in its row's label: an error would do,
// but with repetitions this library's statistics then read a run whose
// first repetition erred and crash.
void BelowFloor(benchmark::State& state, const std::string& why) {
    state.SetLabel("BELOW FLOOR: " + why);
}

std::string Figure(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// A blocking TCP client on port 23 of the address, no Nagle delay; -1 when
// it cannot connect.
int BareConnect(const std::string& address) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(LanPort));
    inet_pton(AF_INET, address.c_str(), &remote.sin_addr);
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) return s;
    close(s);
    return -1;
}

// One frame of the bare client, built as the protocol says.
size_t BareFrame(std::array<uint8_t, LanFrameMax>& frame, const std::string& text, size_t next,
                 uint32_t sequence) {
    const TLanFrameClass& c = LanClassForRemaining(text.size() - next);
    const size_t count = std::min(text.size() - next, size_t(c.capacity()));
    frame = {c.code,       uint8_t(c.code - 1), uint8_t(c.code - 2),
             LanDataFrame, uint8_t(count),      uint8_t(count >> 8)};
    for (int i = 0; i < 4; ++i)
        frame[8 + i] = uint8_t(sequence >> (8 * i));
    std::memcpy(frame.data() + LanHeaderSize, text.data() + next, count);
    const uint16_t crc = GetCrc().Calculate(frame.data(), size_t(c.size));
    frame[6] = uint8_t(crc);
    frame[7] = uint8_t(crc >> 8);
    return count;
}

// The text in frames, each written whole and its ACK read before the next.
bool BareSend(int s, const std::string& text, uint32_t& sequence) {
    std::array<uint8_t, LanFrameMax> frame{};
    for (size_t next = 0; next < text.size();) {
        const size_t count = BareFrame(frame, text, next, sequence);
        const int size = LanClassOfFirstByte(frame[0])->size;
        char answer = 0;
        if (send(s, frame.data(), size_t(size), MSG_NOSIGNAL) != size || read(s, &answer, 1) != 1 ||
            answer != char(LanAck))
            return false;
        ++sequence;
        next += count;
    }
    return true;
}

// Reads the cutter's next whole frame, skipping answers and noise before
// it, checks its CRC and acknowledges it; its payload, false when the
// connection ended.
bool BareReceive(int s, std::string& payload) {
    std::array<uint8_t, LanFrameMax> frame{};
    int have = 0;
    int size = 0;
    while (size == 0 || have < size) {
        const ssize_t n = size == 0 ? read(s, frame.data(), 1)
                                    : read(s, frame.data() + have, size_t(size - have));
        if (n <= 0) return false;
        if (size == 0) {
            const TLanFrameClass* c = LanClassOfFirstByte(frame[0]);
            if (!c) continue;
            size = c->size;
        }
        have += int(n);
    }
    const unsigned crc = frame[6] | unsigned(frame[7]) << 8;
    frame[6] = frame[7] = 0;
    const unsigned length = frame[4] | unsigned(frame[5]) << 8;
    const char answer =
        GetCrc().Calculate(frame.data(), size_t(size)) == crc ? char(LanAck) : char(LanNak);
    if (send(s, &answer, 1, MSG_NOSIGNAL) != 1) return false;
    payload.assign(reinterpret_cast<const char*>(frame.data()) + LanHeaderSize,
                   answer == char(LanAck) ? length : 0);
    return true;
}

// cutter-sim on this process's own loopback address, with a bare client
// connected to it (s is -1 when it could not connect).
struct TBareSim {
    TBareSim() {
        UseBuildSimulator();
        sim = std::make_unique<TSimProcess>(
            std::vector<std::string>{"--listen", OwnLoopbackAddress()}, registry.dir / "sim.log");
        s = BareConnect(OwnLoopbackAddress());
    }
    ~TBareSim() {
        if (s >= 0) close(s);
    }
    TBareSim(const TBareSim&) = delete;
    TBareSim& operator=(const TBareSim&) = delete;
    TOwnRegistry registry;
    std::unique_ptr<TSimProcess> sim;
    int s = -1;
};

// The anchor of a bulk figure: the file in bare frames on s once an
// iteration, its rates anchored under name; arrived, when given, says
// after each time whether the far end took it all.
void BareSendAnchor(benchmark::State& state, int s, const std::string& file, const char* name,
                    const std::function<bool()>& arrived = {}) {
    uint32_t sequence = 0;
    std::vector<double> rates;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!BareSend(s, file, sequence)) {
            Fail(state, "frame not acknowledged");
            break;
        }
        if (arrived && !arrived()) Fail(state, "the text did not all arrive");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        rates.push_back(1.0 / seconds);
    }
    const TFigures f = Spread(rates);
    Counters(state, f, "MBps");
    state.counters["MB_per_s"] = f.median;
    if (!state.error_occurred()) Anchors()[name] = f;
}

// ---- request round trip

// The anchor: the same request in bare frames, as the link puts it on the
// wire (the command, then its CR, each acknowledged before the next), the
// reply frame read and acknowledged, on a client that does nothing else.
void BM_LanRequestRoundTripBareFrames(benchmark::State& state) {
    const TBareSim bare;
    const int s = bare.s;
    if (s < 0) return Fail(state, "no connection to cutter-sim");
    std::vector<double> times;
    uint32_t sequence = 0;
    std::string reply;
    for (auto _ : state) {
        const auto start = Clock::now();
        reply.clear();
        std::string payload;
        if (!BareSend(s, "\x1b.vforce:", sequence) || !BareSend(s, "\r", sequence)) {
            Fail(state, "frame not acknowledged");
            break;
        }
        while (reply.find("\r\n") == std::string::npos && BareReceive(s, payload))
            reply += payload;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (reply != "500\r\n") {
            Fail(state, "wrong reply: " + reply);
            break;
        }
    }
    const TFigures f = Spread(times);
    Counters(state, f, "ms");
    if (!state.error_occurred()) Anchors()["round trip"] = f;
}
BENCHMARK(BM_LanRequestRoundTripBareFrames)
    ->Iterations(BenchIterations(300))
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p90", P90);

// Arg 0: the protocol echo goes to the log, as when echo is off (two log
// lines a request, each an open, write and close of the log file); arg 1:
// it goes to the window, so the figure is the link's own.
void BM_LanRequestRoundTrip(benchmark::State& state) {
    TSimPort link(TSimWire::Lan);
    if (!link.port->is_open) return Fail(state, "no connection to cutter-sim");
    link.port->protocol_echo = state.range(0) != 0;
    const TFigures f = Spread(DotRequestRoundTrips(state, *link.port));
    Counters(state, f, "ms");
    const TFigures* anchor = AnchorOf("round trip");
    if (!anchor) return;
    AnchorCounters(state, *anchor, "ms");
    if (f.median > RoundTripMedianFactor * anchor->median ||
        f.p90 > RoundTripP90Factor * anchor->p90)
        BelowFloor(state, "round trip beyond its floor (median 1.3 x, p90 2 x the bare frames'): " +
                              Figure(f.median) + " / " + Figure(anchor->median) + " ms median, " +
                              Figure(f.p90) + " / " + Figure(anchor->p90) + " ms p90");
}
BENCHMARK(BM_LanRequestRoundTrip)
    ->ArgName("echo_shown")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(BenchIterations(300))
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p90", P90);

// ---- bulk

std::string CutFile1MB() {
    std::string file;
    for (int i = 0; file.size() < 1000000; ++i)
        file += "PD" + std::to_string(i % 10000) + "," + std::to_string(i % 777) + ";\r";
    file.resize(1000000);
    file.back() = '\r'; // the request after it is a message of its own
    return file;
}

// Checks a bulk rate against its bare anchor: the median at least half the
// anchor's, the p10 at least 20 MB/s (or half the anchor's, when lower).
void BulkFloor(benchmark::State& state, const TFigures& f, const std::string& anchorName,
               bool p10Too) {
    const TFigures* anchor = AnchorOf(anchorName);
    if (!anchor) return;
    AnchorCounters(state, *anchor, "MBps");
    const double p10Floor = std::min(BulkP10FloorMBps, BulkMedianShare * anchor->p10);
    if (f.median < BulkMedianShare * anchor->median || (p10Too && f.p10 < p10Floor))
        BelowFloor(state, "bulk below its floor (median half the bare sender's" +
                              std::string(p10Too ? ", p10 " + Figure(p10Floor) + " MB/s" : "") +
                              "): median " + Figure(f.median) + " / " + Figure(anchor->median) +
                              " MB/s, p10 " + Figure(f.p10) + " MB/s");
}

// The frames of that file from a bare sender on a blocking socket, each
// written whole and its ACK read before the next: what the simulator takes
// at most, the anchor of the figure below.
void BM_LanCutFile1MBBareFrames(benchmark::State& state) {
    const TBareSim bare;
    const int s = bare.s;
    if (s < 0) return Fail(state, "no connection to cutter-sim");
    const std::string file = CutFile1MB();
    // The simulator answers control lines only after the text it took.
    BareSendAnchor(state, s, file, "cut file",
                   [&] { return bare.sim->Control("received") == std::to_string(file.size()); });
}
BENCHMARK(BM_LanCutFile1MBBareFrames)
    ->Iterations(BenchIterations(10))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LanCutFile1MB(benchmark::State& state) {
    TSimPort link(TSimWire::Lan);
    if (!link.port->is_open) return Fail(state, "no connection to cutter-sim");
    const std::string file = CutFile1MB();
    std::vector<double> rates;
    for (auto _ : state) {
        auto start = Clock::now();
        link.port->send_text(file);
        std::string reply;
        link.port->send_and_read_retry("\x1b.vforce:", 80, reply); // all of it has arrived
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (reply != "500") Fail(state, "wrong reply");
        state.SetIterationTime(seconds);
        rates.push_back(1.0 / seconds);
    }
    const TFigures f = Spread(rates);
    Counters(state, f, "MBps");
    state.counters["MB_per_s"] = f.median;
    BulkFloor(state, f, "cut file", false);
}
BENCHMARK(BM_LanCutFile1MB)
    ->Iterations(BenchIterations(10))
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

// The anchor: a bare sender's frames of the file to that peer.
void BM_LanCutFile1MBToAnAckingPeerBareSender(benchmark::State& state) {
    TAckingPeer peer;
    if (!peer.Listening()) return Fail(state, "no loopback listener");
    const int s = BareConnect(OwnLoopbackAddress());
    if (s < 0) return Fail(state, "no connection to the peer");
    BareSendAnchor(state, s, CutFile1MB(), "acking peer");
    close(s);
}
BENCHMARK(BM_LanCutFile1MBToAnAckingPeerBareSender)
    ->Iterations(BenchIterations(30))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The file through TPortOut to that peer: the link's own ceiling, without
// the simulator's work on the text.
void BM_LanCutFile1MBToAnAckingPeer(benchmark::State& state) {
    TOwnRegistry registry;
    TAckingPeer peer;
    if (!peer.Listening()) return Fail(state, "no loopback listener");
    TSerialHost host;
    std::shared_ptr<TPortOut> port = host.Open("lan" + OwnLoopbackAddress());
    if (!port->is_open) return Fail(state, "no connection to the peer");
    port->set_timeout(5.0 / 86400);
    const std::string file = CutFile1MB();
    std::vector<double> rates;
    size_t sent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        port->send_text(file);
        sent += file.size();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (peer.Payload() != sent) Fail(state, "the file did not all arrive");
        state.SetIterationTime(seconds);
        rates.push_back(1.0 / seconds);
    }
    host.SetComPort(nullptr);
    const TFigures f = Spread(rates);
    Counters(state, f, "MBps");
    state.counters["MB_per_s"] = f.median;
    BulkFloor(state, f, "acking peer", true);
}
BENCHMARK(BM_LanCutFile1MBToAnAckingPeer)
    ->Iterations(BenchIterations(30))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- receive

// The anchor: a bare client that reads and acknowledges the simulator's
// flood of 1 MB, frame by frame.
void BM_LanReceive1MBBareFrames(benchmark::State& state) {
    const TBareSim bare;
    const int s = bare.s;
    if (s < 0) return Fail(state, "no connection to cutter-sim");
    std::vector<double> rates;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (bare.sim->Control("flood " + std::to_string(FloodBytes)) != "ok") {
            Fail(state, "no flood");
            break;
        }
        size_t received = 0;
        std::string payload;
        while (received < FloodBytes && BareReceive(s, payload))
            received += payload.size();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (received != FloodBytes) {
            Fail(state, "the flood did not all arrive");
            break;
        }
        state.SetIterationTime(seconds);
        rates.push_back(1.0 / seconds);
    }
    const TFigures f = Spread(rates);
    Counters(state, f, "MBps");
    if (!state.error_occurred()) Anchors()["receive"] = f;
}
BENCHMARK(BM_LanReceive1MBBareFrames)
    ->Iterations(BenchIterations(10))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The flood through TPortOut, its reader taking what the input queue holds
// every millisecond at the latest: a reader that keeps up.
void BM_LanReceive1MB(benchmark::State& state) {
    TSimPort link(TSimWire::Lan);
    if (!link.port->is_open) return Fail(state, "no connection to cutter-sim");
    std::vector<double> rates;
    std::string buffer(4000, '\0');
    for (auto _ : state) {
        const auto start = Clock::now();
        if (link.sim->Control("flood " + std::to_string(FloodBytes)) != "ok") {
            Fail(state, "no flood");
            break;
        }
        size_t received = 0;
        while (received < FloodBytes && Clock::now() - start < std::chrono::seconds(60)) {
            const int n = link.port->input_queue.get_all(buffer);
            received += size_t(n);
            if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (received != FloodBytes) {
            Fail(state, "the flood did not all arrive");
            break;
        }
        state.SetIterationTime(seconds);
        rates.push_back(1.0 / seconds);
    }
    const TFigures f = Spread(rates);
    Counters(state, f, "MBps");
    const TFigures* anchor = AnchorOf("receive");
    if (!anchor) return;
    AnchorCounters(state, *anchor, "MBps");
    const double floor = std::min(ReceiveFloorMBps, BulkMedianShare * anchor->median);
    if (f.median < floor)
        BelowFloor(state, "receive below its floor (" + Figure(floor) +
                              " MB/s): " + Figure(f.median) + " MB/s, the bare receiver " +
                              Figure(anchor->median) + " MB/s");
}
BENCHMARK(BM_LanReceive1MB)
    ->Iterations(BenchIterations(10))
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
