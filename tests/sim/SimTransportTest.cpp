// The simulator's pty and network sides in-process, each on a thread of
// its own, with commands of the test's own that answer later or stream.
// End to end over a real pty and loopback TCP, with real waits.
#include "SimProcess.h"
#include "sim/SimFrames.h"
#include "sim/SimLink.h"
#include "sim/SimNet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Replies due later: two lines and raw bytes between them, far enough
// apart that a loaded machine still asks and is answered between two.
TSimPieces Later(TSimCutter&, const TSimCall&) {
    TSimPieces pieces = SimLine("one", 100ms);
    pieces.push_back({"two\r", 400ms, false});
    pieces.push_back({"three", 700ms, true});
    return pieces;
}

// A stream of numbered records every N ms until "tickstop".
TSimPieces Tick(TSimCutter& cutter, const TSimCall& call) {
    cutter.output.StartStream(
        "tick", std::chrono::milliseconds(call.numbers[0]),
        [](long long i) -> std::optional<std::string> { return "t" + std::to_string(i) + "\r"; });
    return SimLine("ticking");
}

TSimPieces TickStop(TSimCutter& cutter, const TSimCall&) {
    cutter.output.StopStream("tick");
    return SimLine("stopped");
}

// Records that never end like a reply line.
std::string FloodRecord(long long i) {
    return "f" + std::to_string(1000000 + i) + ";\r\n";
}

// N records as fast as the line takes them.
TSimPieces Flood(TSimCutter& cutter, const TSimCall& call) {
    const long long count = call.numbers[0];
    cutter.output.StartStream("flood", {}, [count](long long i) -> std::optional<std::string> {
        if (i == count) return std::nullopt;
        return FloodRecord(i);
    });
    return {};
}

void AddTestCommands(TSimCutter& cutter) {
    cutter.extraCommands = {{'c', "later", 0, Later},
                            {'c', "tick", 1, Tick},
                            {'c', "tickstop", 0, TickStop},
                            {'c', "flood", 1, Flood}};
}

constexpr int FloodRecords = 30000;

// The records of a flood in order and whole, and a reply between two of them.
void ExpectFlood(const std::string& got) {
    std::string expected;
    for (int i = 0; i < FloodRecords; ++i)
        expected += FloodRecord(i);
    size_t reply = got.find("500\r\n");
    ASSERT_NE(reply, std::string::npos) << "the request got no answer";
    EXPECT_EQ(got.substr(0, reply) + got.substr(reply + 5), expected);
}

// A transport's Run on its own thread, ended through its stop pipe.
class TRunner {
public:
    template <typename TServer> void Start(TServer& server) {
        ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
        thread = std::thread([&server, this] { server.Run(-1, -1, stop[0]); });
    }
    ~TRunner() {
        if (!thread.joinable()) return;
        if (write(stop[1], "x", 1) != 1) ADD_FAILURE() << "cannot stop the simulator";
        thread.join();
        close(stop[0]);
        close(stop[1]);
    }

private:
    int stop[2] = {-1, -1};
    std::thread thread;
};

bool WriteAll(int fd, const std::string& bytes) {
    return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

// Reads until the bytes end with end, at most limit long.
std::string ReadUntil(int fd, const std::string& end, std::chrono::milliseconds limit,
                      const std::function<void(std::string&, const char*, size_t)>& take) {
    const auto deadline = Clock::now() + limit;
    std::string got;
    while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        take(got, chunk, size_t(n));
    }
    return got;
}

// Room for a loaded machine between a piece's due time and its read.
constexpr std::chrono::milliseconds LoadSlack{1000};

class SimPty : public testing::Test {
protected:
    void SetUp() override {
        AddTestCommands(cutter);
        std::string path = link.OpenPty();
        ASSERT_FALSE(path.empty());
        fd = OpenRawTty(path);
        ASSERT_GE(fd, 0);
    }
    // Faults are set before, the simulator's thread owns them after.
    void Start() { runner.Start(link); }
    void TearDown() override {
        if (fd >= 0) close(fd);
    }
    void Send(const std::string& bytes) { ASSERT_TRUE(WriteAll(fd, bytes)); }

    TSimCutter cutter;
    TSimFaults faults;
    TSimLink link{cutter, faults};
    TRunner runner;
    int fd = -1;
};

TEST_F(SimPty, PiecesDueLaterComeInOrderAndOnTimeWhileRequestsAreAnsweredAtOnce) {
    Start();
    const auto start = Clock::now();
    Send("\x1b.clater:\r\x1b.vforce:\r");
    // Read before "one", so the request did not wait for the pieces.
    EXPECT_EQ(ReadReplyLine(fd, 2s), "500\r");
    // The pieces are due from the answer, which came after start (so a
    // piece read earlier than its due time came early) and before this
    // read (so one read much later than that came late).
    const auto answered = Clock::now();
    const struct {
        const char* line;
        std::chrono::milliseconds due;
    } expected[] = {{"one\r", 100ms}, {"two\r", 400ms}, {"three\r", 700ms}};
    for (const auto& piece : expected) {
        EXPECT_EQ(ReadReplyLine(fd, 2s), piece.line);
        EXPECT_GE(Clock::now() - start, piece.due) << piece.line;
        EXPECT_LT(Clock::now() - answered, piece.due + LoadSlack) << piece.line;
        // Asked between two pieces, answered before the next one.
        Send("\x1b.voffset:\r");
        EXPECT_EQ(ReadReplyLine(fd, 2s), "25\r");
    }
}

TEST_F(SimPty, AStreamRunsAtItsRateUntilItsStopCommand) {
    Start();
    // The stream's schedule starts after the command was sent, so t3, due
    // three intervals after its start, cannot come sooner after the send.
    const auto start = Clock::now();
    Send("\x1b.ctick;20:\r");
    EXPECT_EQ(ReadReplyLine(fd, 2s), "ticking\r");
    for (const char* record : {"t0\r", "t1\r", "t2\r", "t3\r"})
        EXPECT_EQ(ReadReplyLine(fd, 2s), record);
    EXPECT_GE(Clock::now() - start, 60ms) << "faster than its rate";
    Send("\x1b.ctickstop:\r");
    std::string line;
    for (int i = 0; i < 50 && line != "stopped\r"; ++i)
        line = ReadReplyLine(fd, 2s);
    EXPECT_EQ(line, "stopped\r");
    EXPECT_EQ(ReadReplyLine(fd, 150ms), "") << "records after the stop";
}

TEST_F(SimPty, AStreamAtFullSpeedLosesNothingAndLetsARequestThrough) {
    Start();
    Send("\x1b.cflood;" + std::to_string(FloodRecords) + ":\r\x1b.vforce:\r");
    ExpectFlood(
        ReadUntil(fd, FloodRecord(FloodRecords - 1), 10s,
                  [](std::string& text, const char* bytes, size_t n) { text.append(bytes, n); }));
}

TEST_F(SimPty, SilenceTakesTheReplyLinesNotTheRawBytes) {
    faults.Apply("silence later", cutter);
    Start();
    Send("\x1b.clater:\r");
    EXPECT_EQ(ReadReplyLine(fd, 2s), "two\r");
    EXPECT_EQ(ReadReplyLine(fd, 400ms), "");
}

// The panel's side of the frame protocol, as little of it as the test needs.
class TFrameClient {
public:
    bool Connect(const std::string& bound) {
        size_t colon = bound.find(':');
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(std::stoi(bound.substr(colon + 1))));
        inet_pton(AF_INET, bound.substr(0, colon).c_str(), &address.sin_addr);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TFrameClient() {
        if (fd >= 0) close(fd);
    }
    bool Send(const std::string& text) {
        return WriteAll(fd, SimBuildFrame(sequence++, text, SimFrameSizeFor(text.size())));
    }
    // The text of the cutter's frames, each one acknowledged.
    std::string ReadUntil(const std::string& end, std::chrono::milliseconds limit) {
        return ::ReadUntil(fd, end, limit, [this](std::string& text, const char* bytes, size_t n) {
            for (size_t i = 0; i < n; ++i)
                Take(static_cast<unsigned char>(bytes[i]), text);
        });
    }

private:
    void Take(unsigned char byte, std::string& text) {
        if (frame.empty() && SimFrameSizeOf(byte) == 0) return; // our frames' ACK
        frame += char(byte);
        if (frame.size() < size_t(SimFrameSizeOf(static_cast<unsigned char>(frame[0])))) return;
        TSimFrame parsed;
        if (SimParseFrame(frame, parsed)) text += parsed.payload;
        frame.clear();
        WriteAll(fd, "\x06");
    }

    int fd = -1;
    uint32_t sequence = 0;
    std::string frame;
};

TEST(SimTransports, ThePtyAndTheNetworkGiveTheSameAnswers) {
    const char* const messages[] = {
        "\x1b.vforce:",
        "\x1b.wforce;650:",
        "\x1b.vforce:",
        "\x1b.cnothing:",
        "\x1b.vforce",
        "\x1b.cdiag_run;5:", // a diagnostic without a screen
        "",
        "hello",
        "PU0,0;",
        "\x1b.clater:",
        "\x1b.cd;0:",
        "\x1b.vposition:",
        "\x1b.cloadsetup;2:",
        "\x1b.a",
    };
    std::string all;
    for (const char* message : messages)
        all += std::string(message) + "\r";
    const std::string end = "three\r\n";

    std::string overPty;
    {
        TSimCutter cutter;
        AddTestCommands(cutter);
        TSimFaults faults;
        TSimLink link(cutter, faults);
        int fd = OpenRawTty(link.OpenPty());
        ASSERT_GE(fd, 0);
        TRunner runner;
        runner.Start(link);
        ASSERT_TRUE(WriteAll(fd, all));
        overPty = ReadUntil(fd, end, 3s, [](std::string& text, const char* bytes, size_t n) {
            text.append(bytes, n);
        });
        close(fd);
    }
    std::string overNet;
    {
        TSimCutter cutter;
        AddTestCommands(cutter);
        TSimFaults faults;
        TSimNetFaults netFaults;
        TSimNet net(cutter, faults, netFaults);
        std::string bound;
        ASSERT_TRUE(net.Listen("127.0.0.1:0", bound));
        TRunner runner;
        runner.Start(net);
        TFrameClient client;
        ASSERT_TRUE(client.Connect(bound));
        ASSERT_TRUE(client.Send(all));
        overNet = client.ReadUntil(end, 3s);
    }
    EXPECT_EQ(overPty,
              "500\r\n650\r\n650\r\nerror: unknown name\r\nerror: syntax\r\ncutter-sim>\r\n"
              "cutter-sim>\r\nerror: bad argument\r\n0,0\r\n2\r\ncutter-sim 1.0\r\n"
              "one\r\ntwo\rthree\r\n");
    EXPECT_EQ(overNet, overPty);
}

TEST(SimTransports, AStreamAtFullSpeedGoesWholeInFrames) {
    TSimCutter cutter;
    AddTestCommands(cutter);
    TSimFaults faults;
    TSimNetFaults netFaults;
    TSimNet net(cutter, faults, netFaults);
    std::string bound;
    ASSERT_TRUE(net.Listen("127.0.0.1:0", bound));
    TRunner runner;
    runner.Start(net);
    TFrameClient client;
    ASSERT_TRUE(client.Connect(bound));
    ASSERT_TRUE(client.Send("\x1b.cflood;" + std::to_string(FloodRecords) + ":\r\x1b.vforce:\r"));
    ExpectFlood(client.ReadUntil(FloodRecord(FloodRecords - 1), 10s));
}

} // namespace
