// End to end: the port object in LAN mode against cutters of the test's own
// on its own loopback address, each failing as a real one does: one that
// drops the connection on every frame, one that refuses every connect after
// the first, one that never answers, one that answers long frames 3 s late,
// one that floods while the panel sends. Each row checks the send's bound,
// the error flag and the bytes counted lost, the connects, the CPU (process
// time, not wall time) and that what the port counts as gone is what the
// cutter acknowledged.
#include "JumpClock.h"
#include "SerialHost.h"
#include "SimProcess.h"
#include "Watchdog.h"

#include "link/Conversation.h"
#include "link/LanTransport.h"
#include "link/TelnetSocket.h"
#include "sim/SimFrames.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using TSteady = std::chrono::steady_clock;

enum class TFault { Acks, ClosesOnFrame, RefusesAfterFirst, NeverAnswers, AcksLongLate, Floods };

constexpr auto LateAnswer = 3s;
constexpr int FloodLines = 2000;
constexpr int FloodLinesPerFrame = 10;
constexpr auto FloodPace = 20ms;

std::string FloodLine(int n) {
    char line[16];
    snprintf(line, sizeof line, "line %04d\r\n", n);
    return line;
}

// A cutter on port 23 of the address, on a thread of its own and on the
// real clock: the simulator's frame code, its own failures.
class THostilePeer {
public:
    THostilePeer(const std::string& address, TFault fault) : fault(fault) {
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(23);
        inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        listening = bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                    listen(listener, 4) == 0;
        thread = std::thread([this] { Run(); });
    }
    ~THostilePeer() {
        stop = true;
        uint64_t one = 1;
        if (write(wake, &one, sizeof one) < 0) {
        }
        thread.join();
        Close(connection);
        Close(listener);
        close(wake);
    }
    bool listening = false;
    std::atomic<int> accepted{0};
    std::atomic<int> sendings{0}; // data frames that came, again ones too
    // The text of the frames it acknowledged, each once.
    std::string Delivered() {
        std::lock_guard hold(lock);
        return delivered;
    }
    bool FloodDone() const { return floodNext.load() >= FloodLines; }

private:
    static void Close(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    void Drop() {
        if (connection < 0) return;
        linger reset{1, 0};
        setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        Close(connection);
    }
    void Accept() {
        const int made = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (made < 0) return;
        Drop();
        connection = made;
        ++accepted;
        rx.clear();
        expected = 0;
        answers.clear();
        floodSequence = 0;
        if (!floodFrame.empty())
            floodFrame =
                SimBuildFrame(floodSequence++, floodText, SimFrameSizeFor(floodText.size()));
    }
    void Write(const std::string& bytes) {
        if (connection >= 0 && send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
            Drop();
    }
    void OnFrame(const std::string& frame) {
        TSimFrame parsed;
        if (!SimParseFrame(frame, parsed)) return Write(std::string(1, char(LanNak)));
        if (parsed.type != LanDataFrame) return;
        ++sendings;
        switch (fault) {
        case TFault::ClosesOnFrame:
            return Drop();
        case TFault::RefusesAfterFirst:
            Drop();
            return Close(listener);
        case TFault::NeverAnswers:
            return;
        default:
            break;
        }
        const bool late = fault == TFault::AcksLongLate && frame.size() == size_t(LanFrameMax);
        answers.push_back({TSteady::now() + (late ? LateAnswer : 0s), parsed});
    }
    void OnBytes(const std::string& bytes) {
        for (char c : bytes) {
            if (!rx.empty()) {
                rx += c;
                if (rx.size() == size_t(SimFrameSizeOf(uint8_t(rx[0])))) {
                    const std::string frame = std::exchange(rx, {});
                    OnFrame(frame);
                }
            } else if (uint8_t(c) == LanAck && !floodFrame.empty()) {
                floodFrame.clear();
            } else if (SimFrameSizeOf(uint8_t(c)) > 0) {
                rx = c;
            }
        }
    }
    void Answer() {
        while (!answers.empty() && answers.front().due <= TSteady::now()) {
            const TSimFrame frame = answers.front().frame;
            answers.pop_front();
            if (frame.sequence >= expected) {
                expected = frame.sequence + 1;
                std::lock_guard hold(lock);
                delivered += frame.payload;
            }
            Write(std::string(1, char(LanAck)));
        }
    }
    void Flood() {
        if (fault != TFault::Floods || connection < 0) return;
        const auto now = TSteady::now();
        if (!floodFrame.empty()) {
            if (now - floodSent > 200ms) {
                Write(floodFrame);
                floodSent = now;
            }
            return;
        }
        if (floodNext >= FloodLines || now - floodSent < FloodPace) return;
        floodText.clear();
        for (int i = 0; i < FloodLinesPerFrame && floodNext < FloodLines; ++i)
            floodText += FloodLine(floodNext++);
        floodFrame = SimBuildFrame(floodSequence++, floodText, SimFrameSizeFor(floodText.size()));
        Write(floodFrame);
        floodSent = now;
    }
    void Run() {
        char buffer[8192];
        while (!stop) {
            pollfd fds[3] = {{wake, POLLIN, 0}, {listener, POLLIN, 0}, {connection, POLLIN, 0}};
            poll(fds, 3, 5);
            if (stop) break;
            if (listener >= 0 && (fds[1].revents & POLLIN)) Accept();
            if (connection >= 0 && fds[2].revents) {
                const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
                if (n > 0)
                    OnBytes(std::string(buffer, size_t(n)));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    Drop();
            }
            Answer();
            Flood();
        }
    }

    struct TAnswer {
        TSteady::time_point due;
        TSimFrame frame;
    };
    const TFault fault;
    int wake = -1;
    int listener = -1;
    int connection = -1;
    std::string rx;
    uint32_t expected = 0;
    std::deque<TAnswer> answers;
    std::mutex lock;
    std::string delivered;
    std::string floodFrame;
    std::string floodText;
    uint32_t floodSequence = 0;
    std::atomic<int> floodNext{0};
    TSteady::time_point floodSent{};
    std::atomic<bool> stop{false};
    std::thread thread;
};

std::chrono::nanoseconds ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::string Copy(size_t length) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i)
        text[i] = char('a' + i % 26);
    return text;
}

const std::string Pause = "\x1b.wstate;pause:";

struct TRun;
struct TPeerRow {
    const char* name;
    TFault fault;
    void (*panel)(TRun&);
    // Moved on at every round of events, so long tries pass quickly.
    std::chrono::milliseconds jump;
    // Of the panel's sends, on the link's clock: tries are paced by the
    // resend time-out, so a bound from below too.
    std::chrono::milliseconds least, bound;
    bool fails;
    int64_t lost;      // -1: as it falls
    uint64_t connects; // tried, and taken by the cutter
    // The panel only waits for answers and tries: the CPU stays idle.
    bool waits = true;
};

struct TRun {
    const TPeerRow& row;
    TSerialHost& host;
    TPortOut& port;
    THostilePeer& peer;
    TJumpClock& clock;
};

void Request(TRun& run) {
    run.port.send_text("\x1b.vforce:");
}

// The first frame of the connection goes unanswered (four sendings), then a
// full frame (twenty-one), and the CR after it, which waited for it.
void RequestThenFullFrame(TRun& run) {
    run.port.send_text("\x1b.vforce:");
    EXPECT_EQ(run.peer.sendings.load(), 4);
    run.port.send_text(Copy(4000));
    EXPECT_EQ(run.peer.sendings.load(), 4 + 21);
}

// A long send whose first frame is given up: nothing after it goes, so the
// cutter never gets text after a hole.
void LongSend(TRun& run) {
    run.port.send_text(Copy(12000));
    EXPECT_EQ(run.peer.sendings.load(), 4);
}

// Pause chosen while a frame of a two-frame copy waits for its late answer,
// more than a second after the last send: the copy and the pause both
// arrive, the pause between the copy's frames, and nothing is lost.
void CopyWithPause(TRun& run) {
    const std::string copy = Copy(8000);
    auto* lan = static_cast<TLanTransport*>(run.port.transport.get());
    const auto start = GetClock().Steady();
    bool paused = false;
    run.host.each_pump = [&] {
        if (paused || GetClock().Steady() - start < 1100ms || run.port.write_busy.load() != 0 ||
            lan->link_idle())
            return;
        paused = true;
        const TConversation interject(&run.port, "Pause Job", TTalk::Interject);
        run.port.send_text(Pause);
    };
    run.port.send_text(copy);
    run.port.wait_sent();
    run.host.each_pump = nullptr;
    ASSERT_TRUE(paused);
    // An answer held back may still be on its way: the protocol's answers
    // carry no number, so a late one to a frame sent again answers the next.
    const auto until = TSteady::now() + 5s;
    while (run.peer.Delivered().size() < copy.size() + Pause.size() + 1 && TSteady::now() < until)
        std::this_thread::sleep_for(20ms);
    std::string got = run.peer.Delivered();
    const size_t at = got.find(Pause + "\r");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(at % 4000, 0u) << "between the copy's frames";
    got.erase(at, Pause.size() + 1);
    EXPECT_TRUE(got == copy) << "the copy, " << got.size() << " bytes, not whole";
}

// Ten bytes typed two seconds after the port opened, while the cutter sends
// 2000 numbered lines: every line arrives, in order, on the one connection.
void TypeIntoAFlood(TRun& run) {
    std::string got;
    const auto start = TSteady::now();
    bool typed = false;
    while (got.find(FloodLine(FloodLines - 1)) == std::string::npos &&
           TSteady::now() - start < 30s) {
        const int byte = run.port.wait_input_byte(50ms);
        if (byte >= 0) got += char(byte);
        if (!typed && TSteady::now() - start > 2s) {
            typed = true;
            EXPECT_FALSE(run.peer.FloodDone()) << "the cutter stopped before the send";
            run.port.send_text("0123456789");
        }
    }
    ASSERT_TRUE(typed);
    std::string expected;
    for (int n = 0; n < FloodLines; ++n)
        expected += FloodLine(n);
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(run.peer.Delivered(), "0123456789\r");
}

// A cancel request while a chunk of a long send waits in the link for the
// frame before it, whose tries outlast the send's wait: the chunk never
// goes and is counted as lost, not as sent; the frame is given up later.
void CancelALongSend(TRun& run) {
    auto* lan = static_cast<TLanTransport*>(run.port.transport.get());
    run.host.each_pump = [&] {
        if (run.port.write_busy.load() != 0 && run.port.bytes_written.load() >= 4000 &&
            !lan->link_idle())
            run.host.CancelRequested = true;
    };
    run.port.send_text(Copy(12000));
    run.host.each_pump = nullptr;
    EXPECT_TRUE(run.host.CancelRequested.load());
    run.host.CancelRequested = false;
    EXPECT_TRUE(lan->wait_link_idle(5000));
    EXPECT_EQ(run.peer.Delivered(), "");
}

const TPeerRow peerRows[] = {
    {"closes_on_every_frame", TFault::ClosesOnFrame, Request, 0ms, 600ms, 3s, true, 9, 4},
    // The second chunk is counted lost unframed or never handed over, by
    // when the send sees the loss; an idle reconnect may follow a second on.
    {"closes_on_every_frame_of_a_long_send", TFault::ClosesOnFrame, LongSend, 100ms, 4800ms, 12s,
     true, -1, 5},
    {"refuses_every_connect_after_the_first", TFault::RefusesAfterFirst, Request, 0ms, 600ms, 3s,
     true, 9, 4},
    {"never_answers", TFault::NeverAnswers, RequestThenFullFrame, 100ms, 32800ms, 40s, true, 4010,
     1},
    {"answers_long_frames_3s_late_pause_inside_a_copy", TFault::AcksLongLate, CopyWithPause, 0ms,
     3s, 12s, false, 0, 1},
    {"floods_while_the_panel_sends", TFault::Floods, TypeIntoAFlood, 0ms, 2s, 30s, false, 0, 1,
     false},
    {"cancel_inside_a_long_send", TFault::NeverAnswers, CancelALongSend, 0ms, 5s, 8s, true, 8000,
     1},
};

void PrintTo(const TPeerRow& row, std::ostream* out) {
    *out << row.name;
}

class LanPeers : public testing::TestWithParam<TPeerRow> {
protected:
    void TearDown() override {
        host.each_pump = nullptr;
        host.SetComPort(nullptr);
        port.reset();
    }
    TScopedJumpClock clock;
    TOwnRegistry registry;
    TSerialHost host;
    std::shared_ptr<TPortOut> port;
};

TEST_P(LanPeers, TheSendEndsInTimeAndCountsWhatDidNotGo) {
    const TPeerRow& row = GetParam();
    // A link that never gives its frame up fails the row, not the run.
    const TWatchdog watchdog(60s);
    THostilePeer peer(OwnLoopbackAddress(), row.fault);
    ASSERT_TRUE(peer.listening);
    port = host.Open("lan" + OwnLoopbackAddress());
    ASSERT_TRUE(port->is_open);
    port->set_timeout(5.0 / 86400);
    auto* link = dynamic_cast<TTelnetSocket*>(
        static_cast<TLanTransport*>(port->transport.get())->current_link());
    ASSERT_NE(link, nullptr);

    const auto wallStart = TSteady::now();
    const auto cpuStart = ProcessCpu();
    const auto start = clock.clock.Steady();
    TRun run{row, host, *port, peer, clock.clock};
    if (row.jump > 0ms) host.each_pump = [&] { clock.clock.Jump(row.jump); };
    row.panel(run);
    host.each_pump = nullptr;
    const auto took = clock.clock.Steady() - start;
    const auto cpu = ProcessCpu() - cpuStart;
    const auto wall = TSteady::now() - wallStart;

    EXPECT_GE(took, row.least);
    EXPECT_LT(took, row.bound);
    EXPECT_EQ(port->error_flag.load(), row.fails);
    if (row.lost >= 0) {
        EXPECT_EQ(port->bytes_lost.load(), uint64_t(row.lost));
    }
    EXPECT_LE(link->connects_tried(), row.connects);
    EXPECT_LE(uint64_t(peer.accepted.load()), row.connects);
    EXPECT_EQ(static_cast<TLanTransport*>(port->transport.get())->current_link(), link)
        << "the link was closed and made anew";
    if (row.waits) {
        EXPECT_LT(cpu, wall / 4 + 50ms)
            << "the link spins: " << cpu.count() / 1000000 << " ms of "
            << std::chrono::ceil<std::chrono::milliseconds>(wall).count();
    }
    EXPECT_EQ(port->bytes_written.load() - port->bytes_lost.load(), peer.Delivered().size())
        << "counted as gone is what the cutter acknowledged";
}

INSTANTIATE_TEST_SUITE_P(Table, LanPeers, testing::ValuesIn(peerRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
