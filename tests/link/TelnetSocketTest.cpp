// The network frame link's state machine in memory, on the test clock: an
// in-memory socket whose far end the test plays byte for byte.
#include "link/TelnetSocket.h"

#include "FakeClock.h"
#include "SerialHost.h"
#include "TestLog.h"
#include "TreeSlowness.h"
#include "link/Conversation.h"
#include "link/LanTransport.h"
#include "shared/LogOutput.h"
#include "sim/SimFrames.h"
#include "sim/SimNetFaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>

using namespace std::chrono_literals;
using testing::HasSubstr;

namespace {

// The far end of an in-memory connection.
struct TPeer {
    std::mutex lock;
    std::deque<std::string> sent; // each send of the link, in order
    std::string incoming;         // bytes for the link to read
    bool up = false;
    int connects = 0;
    bool refuse = false;
    bool send_fails = false;
    // Plays the cutter: sees every send of the link.
    std::function<void(TPeer&, const std::string&)> answer;

    std::vector<std::string> Frames() {
        std::lock_guard hold(lock);
        std::vector<std::string> frames;
        for (const std::string& s : sent)
            if (s.size() > 1) frames.push_back(s);
        return frames;
    }
    std::string Answers() {
        std::lock_guard hold(lock);
        std::string answers;
        for (const std::string& s : sent)
            if (s.size() == 1) answers += s;
        return answers;
    }
    void Say(const std::string& bytes) {
        std::lock_guard hold(lock);
        incoming += bytes;
    }
};

class TMemorySocket : public TNetSocket {
public:
    explicit TMemorySocket(std::shared_ptr<TPeer> peer) : peer(std::move(peer)) {}
    bool connect(const std::string&, int, int) override {
        std::lock_guard hold(peer->lock);
        ++peer->connects;
        peer->incoming.clear();
        peer->up = !peer->refuse;
        return peer->up;
    }
    bool connected() const override {
        std::lock_guard hold(peer->lock);
        return peer->up;
    }
    bool send(const char* data, int size, int) override {
        std::function<void(TPeer&, const std::string&)> answer;
        {
            std::lock_guard hold(peer->lock);
            if (!peer->up || peer->send_fails) return false;
            peer->sent.emplace_back(data, size_t(size));
            answer = peer->answer;
        }
        if (answer) answer(*peer, std::string(data, size_t(size)));
        return true;
    }
    int read(char* buffer, int size) override {
        std::lock_guard hold(peer->lock);
        if (!peer->up) return -1;
        const int n = std::min(size, int(peer->incoming.size()));
        peer->incoming.copy(buffer, size_t(n));
        peer->incoming.erase(0, size_t(n));
        return n;
    }
    bool wait_readable(int timeout_ms) override {
        {
            std::lock_guard hold(peer->lock);
            if (!peer->incoming.empty()) return true;
        }
        GetClock().SleepFor(std::chrono::milliseconds(timeout_ms));
        std::lock_guard hold(peer->lock);
        return !peer->incoming.empty();
    }
    void shutdown_send() override {}
    void close() override {
        std::lock_guard hold(peer->lock);
        peer->up = false;
    }

private:
    std::shared_ptr<TPeer> peer;
};

struct TOwner : TLanOwner {
    bool open() const override { return is_open; }
    bool stopped() const override { return stop; }
    void keep_open() override { ++kept; }
    void text_lost(size_t bytes) override { lost += bytes; }
    void text_dropped(size_t bytes) override { dropped += bytes; }
    void received_dropped(const std::string& text) override {
        dropped_in += text;
        dropped_pieces.push_back(text);
    }
    bool is_open = true;
    bool stop = false;
    int kept = 0;
    size_t lost = 0;
    size_t dropped = 0;
    std::string dropped_in;
    std::vector<std::string> dropped_pieces;
};

// CRC-16/ARC bit by bit, apart from the program's table.
uint16_t ArcCrc(const std::string& bytes) {
    uint16_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// A frame as the cutter sends it; length overrides the payload length field.
std::string PeerFrame(uint32_t sequence, const std::string& payload, int size = 80, int length = -1,
                      uint8_t type = 7) {
    std::string frame(size_t(size), '\0');
    const uint8_t code = size == 80 ? 240 : size == 256 ? 243 : size == 4012 ? 255 : 246;
    frame[0] = char(code);
    frame[1] = char(code - 1);
    frame[2] = char(code - 2);
    frame[3] = char(type);
    const unsigned n = length < 0 ? unsigned(payload.size()) : unsigned(length);
    frame[4] = char(n & 0xFF);
    frame[5] = char(n >> 8);
    for (int i = 0; i < 4; ++i)
        frame[8 + i] = char(sequence >> (8 * i));
    frame.replace(12, payload.size(), payload);
    const uint16_t crc = ArcCrc(frame);
    frame[6] = char(crc & 0xFF);
    frame[7] = char(crc >> 8);
    return frame;
}

unsigned Field16(const std::string& frame, int at) {
    return uint8_t(frame[at]) | unsigned(uint8_t(frame[at + 1])) << 8;
}

uint32_t Sequence(const std::string& frame) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(frame[8 + i])) << (8 * i);
    return value;
}

std::string Hex(const std::string& bytes) {
    std::string text;
    char digits[4];
    for (unsigned char byte : bytes) {
        snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// An ACK for every frame, as a cutter on a clean line answers.
void AckEveryFrame(TPeer& peer, const std::string& sent) {
    if (sent.size() > 1) peer.incoming += char(LanAck);
}

class TelnetLink : public testing::Test {
protected:
    void SetUp() override {
        peer = std::make_shared<TPeer>();
        link =
            std::make_unique<TTelnetSocket>(&owner, std::make_unique<TMemorySocket>(peer), false);
        ASSERT_TRUE(link->connect("127.0.0.1", 23, 1000));
    }
    // Runs passes, the clock moving by step between them, until the link is
    // idle; the number of passes.
    int RunUntilIdle(std::chrono::milliseconds step, int limit = 1000) {
        int passes = 0;
        while (!link->idle() && passes < limit) {
            link->pump();
            ++passes;
            if (!link->idle()) clock.clock.Advance(step);
        }
        return passes;
    }
    TScopedFakeClock clock;
    TOwner owner;
    std::shared_ptr<TPeer> peer;
    std::unique_ptr<TTelnetSocket> link;
};

TEST_F(TelnetLink, TheTwoFramesOfAFreshSocketAreByteForByte) {
    peer->answer = AckEveryFrame;
    link->send_data("\x1b.a\r");
    RunUntilIdle(1ms);
    link->send_data("\x1b.v1:\r");
    RunUntilIdle(1ms);
    const auto frames = peer->Frames();
    ASSERT_EQ(2u, frames.size());
    ASSERT_EQ(80u, frames[0].size());
    EXPECT_EQ("F0 EF EE 07 04 00 DE 02 00 00 00 00 1B 2E 61 0D 10 11",
              Hex(frames[0].substr(0, 18)));
    for (int i = 16; i < 80; ++i)
        ASSERT_EQ(uint8_t(i), uint8_t(frames[0][i])) << "filler at " << i;
    EXPECT_EQ(0x02DEu, ArcCrc(frames[0].substr(0, 6) + std::string(2, '\0') + frames[0].substr(8)));
    ASSERT_EQ(80u, frames[1].size());
    EXPECT_EQ("F0 EF EE 07 06 00 6E C6 01 00 00 00 1B 2E 76 31 3A 0D 12",
              Hex(frames[1].substr(0, 19)));
    EXPECT_EQ(0xC66Eu, ArcCrc(frames[1].substr(0, 6) + std::string(2, '\0') + frames[1].substr(8)));
}

TEST_F(TelnetLink, TextsAreCutByFrameSizeAgainstWhatRemains) {
    struct TCase {
        size_t length;
        std::vector<std::pair<size_t, unsigned>> frames; // size, payload length
    } cases[] = {
        {6, {{80, 6}}},         {68, {{80, 68}}},       {70, {{80, 68}, {80, 2}}},
        {80, {{256, 80}}},      {244, {{256, 244}}},    {250, {{256, 244}, {80, 6}}},
        {1000, {{1012, 1000}}}, {4000, {{4012, 4000}}}, {4001, {{4012, 4000}, {80, 1}}},
    };
    peer->answer = AckEveryFrame;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.length);
        {
            std::lock_guard hold(peer->lock);
            peer->sent.clear();
        }
        std::string text(c.length, 'x');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char('a' + i % 26);
        link->send_data(text);
        RunUntilIdle(1ms);
        const auto frames = peer->Frames();
        ASSERT_EQ(c.frames.size(), frames.size());
        std::string carried;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(c.frames[i].first, frames[i].size());
            EXPECT_EQ(c.frames[i].second, Field16(frames[i], 4));
            carried += frames[i].substr(12, Field16(frames[i], 4));
        }
        EXPECT_EQ(text, carried);
    }
}

TEST(TelnetTimes, FollowTheFrameSize) {
    struct TRow {
        int size;
        std::chrono::microseconds resend, receive;
    } rows[] = {
        {80, 200000us, 166667us},   {256, 200000us, 166667us},  {512, 204800us, 204800us},
        {1012, 404800us, 404800us}, {2012, 804800us, 804800us}, {4012, 1604800us, 1604800us},
    };
    for (const TRow& row : rows) {
        EXPECT_EQ(row.resend, LanResendTimeout(row.size)) << row.size;
        EXPECT_EQ(row.receive, LanReceiveTimeout(row.size)) << row.size;
    }
    struct TFirst {
        int byte;
        int size;
    } firsts[] = {{237, 0},    {238, 80},   {240, 80},   {241, 256},  {243, 256}, {244, 512},
                  {247, 1012}, {250, 2012}, {252, 2012}, {253, 4012}, {255, 4012}};
    for (const TFirst& f : firsts) {
        const TLanFrameClass* c = LanClassOfFirstByte(uint8_t(f.byte));
        EXPECT_EQ(f.size, c ? c->size : 0) << f.byte;
    }
}

TEST_F(TelnetLink, AFrameIsSentAgainOnlyAfterItsResendTimeOut) {
    struct TCase {
        size_t length;
        std::chrono::microseconds timeout;
    } cases[] = {{6, 200000us}, {300, 204800us}, {1500, 804800us}, {3000, 1604800us}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.length);
        peer->answer = nullptr;
        {
            std::lock_guard hold(peer->lock);
            peer->sent.clear();
        }
        link->send_data(std::string(c.length, 'r'));
        link->pump();
        ASSERT_EQ(1u, peer->Frames().size());
        clock.clock.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(c.timeout));
        link->pump();
        EXPECT_EQ(1u, peer->Frames().size()) << "not before the time-out";
        clock.clock.Advance(1ms);
        link->pump();
        ASSERT_EQ(2u, peer->Frames().size());
        EXPECT_EQ(peer->Frames()[0], peer->Frames()[1]);
        peer->Say(std::string(1, char(LanAck)));
        link->pump();
        EXPECT_TRUE(link->idle());
    }
}

TEST_F(TelnetLink, TheFirstFrameIsGivenUpAfterFourSendingsLaterOnesAfterTwentyOne) {
    link->send_data("first");
    RunUntilIdle(201ms);
    EXPECT_EQ(4u, peer->Frames().size());
    EXPECT_EQ(0u, Sequence(peer->Frames().back()));
    {
        std::lock_guard hold(peer->lock);
        peer->sent.clear();
    }
    link->send_data("second");
    RunUntilIdle(201ms);
    const auto frames = peer->Frames();
    EXPECT_EQ(21u, frames.size());
    EXPECT_EQ(1u, Sequence(frames.back()));
}

TEST_F(TelnetLink, NaksSendTheFrameAgainUntilTheTwentyFirst) {
    peer->answer = AckEveryFrame;
    link->send_data("zero");
    RunUntilIdle(1ms);
    peer->answer = [](TPeer& p, const std::string& sent) {
        if (sent.size() > 1) p.incoming += char(LanNak);
    };
    {
        std::lock_guard hold(peer->lock);
        peer->sent.clear();
    }
    link->send_data("nak me");
    RunUntilIdle(1ms);
    EXPECT_EQ(21u, peer->Frames().size()) << "the frame and 20 resends";
    EXPECT_TRUE(link->idle());
}

TEST_F(TelnetLink, ACutterFrameStartAnswersThePendingFrame) {
    link->send_data("\x1b.vforce:\r");
    link->pump();
    ASSERT_EQ(1u, peer->Frames().size());
    peer->Say(PeerFrame(0, "120\r")); // its ACK was lost; the reply comes
    RunUntilIdle(1ms);
    EXPECT_EQ(1u, peer->Frames().size()) << "not sent again";
    EXPECT_EQ("120\r", link->received_text());
    EXPECT_EQ(std::string(1, char(LanAck)), peer->Answers());
}

TEST_F(TelnetLink, AFrameThatTakesLongerThanItsReceiveTimeOutIsDroppedUnanswered) {
    const std::string frame = PeerFrame(0, "late\r");
    peer->Say(frame.substr(0, 40));
    link->pump();
    EXPECT_EQ(2, link->link_state.load());
    clock.clock.Advance(167ms);
    peer->Say(frame.substr(40));
    link->pump();
    EXPECT_EQ("", link->received_text());
    EXPECT_EQ("", peer->Answers());
    // The cutter sends it again, in time.
    peer->Say(frame);
    link->pump();
    EXPECT_EQ("late\r", link->received_text());
    EXPECT_EQ(std::string(1, char(LanAck)), peer->Answers());
}

TEST_F(TelnetLink, ADuplicateIsAcknowledgedAndDeliveredOnce) {
    const std::string ack(1, char(LanAck));
    struct TStep {
        uint32_t sequence;
        const char* text;
        const char* received; // all received so far
    } steps[] = {
        {0, "one", "one"},        {0, "one", "one"}, // its ACK was lost: again
        {5, "five", "onefive"},                      // a gap is accepted
        {3, "three", "onefive"},                     // below the expected one
        {6, "six", "onefivesix"},
    };
    std::string answers;
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.sequence);
        peer->Say(PeerFrame(s.sequence, s.text));
        link->pump();
        answers += ack;
        EXPECT_EQ(s.received, link->received_text());
        EXPECT_EQ(answers, peer->Answers());
    }
}

// Text is answered at once up to two largest frames' worth (8024 bytes); a
// fresh frame past that is held unanswered and answered as soon as the port
// takes text, without waiting for the cutter to send it again; a resend
// that crossed that late answer is not delivered again, nor answered, or
// the cutter would take the second answer for its next frame's.
TEST_F(TelnetLink, AFramePastTheBoundIsHeldAndAnsweredAsSoonAsThePortTakesText) {
    struct TStep {
        int sequence; // of the frame the cutter sends now, -1 none
        std::string text;
        int size;    // of the frame
        size_t take; // bytes the port takes before it
        bool answered;
        size_t held;
    } steps[] = {
        {0, std::string(4000, 'a'), 4012, 0, true, 4000},
        {1, std::string(4000, 'b'), 4012, 0, true, 8000},
        {2, std::string(24, 'c'), 80, 0, true, 8024},
        {3, "d", 80, 0, false, 8024},
        {-1, "", 80, 1, true, 8024},
        {3, "d", 80, 0, false, 8024}, // crossed the answer
        {4, "e", 80, 0, false, 8024},
        {-1, "", 80, 3, true, 8022},
    };
    ASSERT_EQ(TTelnetSocket::ReceivedLimit, 8024u);
    std::string answers;
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.sequence);
        char buffer[8];
        if (s.take) {
            ASSERT_EQ(link->take_received(buffer, int(s.take)), int(s.take));
        }
        if (s.sequence >= 0) peer->Say(PeerFrame(uint32_t(s.sequence), s.text, s.size));
        for (int i = 0; i < 10; ++i)
            link->pump();
        if (s.answered) answers += char(LanAck);
        EXPECT_EQ(answers, peer->Answers());
        EXPECT_EQ(link->received_text().size(), s.held);
    }
    EXPECT_TRUE(link->received_text() ==
                std::string(3996, 'a') + std::string(4000, 'b') + std::string(24, 'c') + "de");
}

// A frame held while nothing takes text is taken into the store before the
// cutter would give it up: after eight of its resends or eight resend times
// of its size, two for the first frame of a connection (which the cutter
// gives up after three). Past the store it is answered and dropped, and the
// owner is told its text.
TEST_F(TelnetLink, AHeldFrameGoesIntoTheStoreBeforeTheCutterGivesItUp) {
    // Received text up to level, each frame past the bound held until its
    // hold runs out; the next sequence number.
    const auto fill = [&](size_t level) {
        uint32_t sequence = 0;
        for (size_t size; (size = link->received_text().size()) < level;) {
            const size_t n = std::min<size_t>(4000, level - size);
            peer->Say(PeerFrame(sequence++, std::string(n, 'f'), LanClassForRemaining(n).size));
            link->pump();
            clock.clock.Advance(13s);
            link->pump();
        }
        return sequence;
    };
    struct TRow {
        const char* name;
        size_t level;                   // received text before the frame
        bool first;                     // the frame is the first of a new connection
        int resends;                    // of the held frame by the cutter
        std::chrono::milliseconds wait; // then, with none
        bool stored;
    } rows[] = {
        {"seven resends", TTelnetSocket::ReceivedLimit, false, 7, 0ms, false},
        {"eight resends", TTelnetSocket::ReceivedLimit, false, 8, 0ms, true},
        {"eight resend times", TTelnetSocket::ReceivedLimit, false, 0, 1600ms, false},
        {"past eight resend times", TTelnetSocket::ReceivedLimit, false, 0, 1601ms, true},
        {"first, one resend", TTelnetSocket::ReceivedLimit, true, 1, 0ms, false},
        {"first, two resends", TTelnetSocket::ReceivedLimit, true, 2, 0ms, true},
        {"first, past two resend times", TTelnetSocket::ReceivedLimit, true, 0, 401ms, true},
        {"the store full", TTelnetSocket::ReceivedStoreLimit, false, 8, 0ms, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        owner = TOwner{};
        uint32_t sequence = fill(row.level);
        ASSERT_EQ(link->received_text().size(), row.level);
        if (row.first) {
            std::lock_guard hold(peer->lock);
            peer->up = false; // the next pass connects again
        }
        link->pump();
        if (row.first) sequence = 0;
        const size_t answersBefore = peer->Answers().size();
        const std::string frame = PeerFrame(sequence, "held\r");
        peer->Say(frame);
        link->pump();
        for (int i = 0; i < row.resends; ++i) {
            clock.clock.Advance(1ms);
            peer->Say(frame);
            link->pump();
        }
        clock.clock.Advance(row.wait);
        link->pump();
        const bool dropped = row.level == TTelnetSocket::ReceivedStoreLimit;
        EXPECT_EQ(peer->Answers().size() - answersBefore, row.stored || dropped ? 1u : 0u);
        EXPECT_EQ(link->received_text().size(), row.level + (row.stored ? 5 : 0));
        EXPECT_EQ(owner.dropped_in, dropped ? "held\r" : "");
        EXPECT_EQ(link->received_dropped(), dropped ? 5u : 0u);
    }
}

// The cutter's end of the protocol as cutter-sim runs it, written apart
// from the link: its own frames stop and wait, resent after their resend
// time-out and given up after the 20th resend.
class TSimEnd {
public:
    explicit TSimEnd(TPeer& peer) : peer(peer) {
        peer.answer = [this](TPeer&, const std::string& sent) {
            std::lock_guard hold(lock);
            sim.Receive(sent, GetClock().Steady(), fromPanel);
            Output();
        };
    }
    ~TSimEnd() { peer.answer = nullptr; }
    void Send(const std::string& text) {
        std::lock_guard hold(lock);
        sim.Send(text);
        Output();
    }
    void Tick() {
        std::lock_guard hold(lock);
        sim.Tick(GetClock().Steady());
        Output();
    }
    int Resends() {
        std::lock_guard hold(lock);
        return sim.resends;
    }

private:
    void Output() { peer.Say(sim.TakeOutput(GetClock().Steady())); }

    TPeer& peer;
    std::mutex lock;
    TSimNetFaults faults;
    TSimFrameLink sim{faults};
    std::string fromPanel;
};

std::string NumberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(98, 'n');
        text += line + "\r\n";
    }
    return text;
}

// The sent text less the dropped pieces, each cut out where it lies.
std::string WithoutPieces(const std::string& sent, const std::vector<std::string>& pieces) {
    std::string kept;
    size_t from = 0;
    for (const std::string& piece : pieces) {
        const size_t at = sent.find(piece, from);
        if (at == std::string::npos) return "a dropped piece not in order";
        kept += sent.substr(from, at - from);
        from = at + piece.size();
    }
    return kept + sent.substr(from);
}

// The cutter floods while nobody takes its text for a while, then the port
// reads as fast as it can: the text arrives whole, or exactly what the link
// dropped past its store is missing and was told. A reader that keeps up
// from the start is never paced by the cutter's resend time-out.
TEST_F(TelnetLink, AFloodArrivesWholeOrWhatWasDroppedIsTold) {
    struct TRow {
        const char* name;
        std::chrono::seconds unread; // nobody takes text for this long
        bool whole;
    } rows[] = {
        {"a reader that keeps up", 0s, true},
        {"nobody reads for 45 s", 45s, true},
        {"nobody reads for 5 minutes", 300s, false},
    };
    const std::string flood = NumberedLines(4000);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        owner = TOwner{};
        TSimEnd cutter(*peer);
        cutter.Send(flood);
        const auto start = GetClock().Steady();
        for (; GetClock().Steady() - start < row.unread; clock.clock.Advance(5ms)) {
            cutter.Tick();
            link->pump();
        }
        std::string received;
        const auto reading = GetClock().Steady();
        while (received.size() + owner.dropped_in.size() < flood.size() &&
               GetClock().Steady() - reading < 60s) {
            cutter.Tick();
            link->pump();
            char buffer[1000];
            for (int n; (n = link->take_received(buffer, sizeof buffer)) > 0;)
                received.append(buffer, size_t(n));
            clock.clock.Advance(1ms);
        }
        if (row.whole) {
            EXPECT_TRUE(received == flood) << received.size() << " of " << flood.size();
            for (size_t i = 0; i < received.size(); ++i)
                if (received[i] != flood[i]) {
                    ADD_FAILURE() << "first difference at " << i << ": " << received.substr(i, 20)
                                  << " / " << flood.substr(i, 20) << " resends "
                                  << cutter.Resends();
                    break;
                }
            EXPECT_EQ(owner.dropped_in.size(), 0u);
        } else {
            EXPECT_GT(owner.dropped_in.size(), 0u);
            EXPECT_EQ(received.size() + owner.dropped_in.size(), flood.size());
            EXPECT_TRUE(WithoutPieces(flood, owner.dropped_pieces) == received);
        }
        EXPECT_EQ(link->received_dropped(), owner.dropped_in.size());
        if (row.unread == 0s) {
            EXPECT_EQ(cutter.Resends(), 0);
            EXPECT_LT(GetClock().Steady() - reading, LanResendTimeout(4012));
        }
    }
}

// What follows a whole frame in the same read (a stray answer, noise, the
// start of a frame) is dropped, as the frame's flush drops it.
TEST_F(TelnetLink, NoiseBelow238IsSkippedAndBadFramesAreRefused) {
    struct TCase {
        const char* name;
        std::string bytes;
        const char* received;
        char answer; // 0 none
    } cases[] = {
        {"noise, then a frame", std::string("\x01\x06\x15zz\xed", 6) + PeerFrame(0, "a"), "a",
         char(LanAck)},
        {"a bad CRC",
         [] {
             std::string f = PeerFrame(1, "b");
             f[20] ^= 1;
             return f;
         }(),
         "a", char(LanNak)},
        {"a length beyond the frame", PeerFrame(2, "c", 80, 69), "a", char(LanNak)},
        {"an unknown type", PeerFrame(3, "d", 80, -1, 9), "a", 0},
        {"a 256-byte frame begun by 241",
         [] {
             std::string f = PeerFrame(4, std::string(200, 'e'), 256);
             f[0] = char(241);
             const uint16_t crc = ArcCrc(f.substr(0, 6) + std::string(2, '\0') + f.substr(8));
             f[6] = char(crc & 0xFF);
             f[7] = char(crc >> 8);
             return f;
         }(),
         nullptr, char(LanAck)},
        {"a frame and bytes after it in one read",
         PeerFrame(5, "f") + "\x06zz" + PeerFrame(6, "lost").substr(0, 30), nullptr, char(LanAck)},
        {"a 4012-byte frame whole in one read, a stray answer after it",
         PeerFrame(6, std::string(4000, 'g'), 4012) + "\x15", nullptr, char(LanAck)},
        {"a frame, then more than one read took with it",
         PeerFrame(7, "h", 4012) + "z" + PeerFrame(8, "lost too"), nullptr, char(LanAck)},
    };
    std::string answers;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        peer->Say(c.bytes);
        for (int i = 0; i < 10; ++i)
            link->pump();
        if (c.answer) answers += c.answer;
        EXPECT_EQ(answers, peer->Answers());
        if (c.received) {
            EXPECT_EQ(c.received, link->received_text());
        }
    }
    const std::string all = "a" + std::string(200, 'e') + "f" + std::string(4000, 'g') + "h";
    EXPECT_TRUE(all == link->received_text());
    char buffer[5000];
    EXPECT_EQ(int(all.size()), link->take_received(buffer, sizeof buffer));
    EXPECT_EQ("", link->received_text());
}

TEST_F(TelnetLink, EveryConnectRestartsBothSequenceNumbers) {
    peer->answer = AckEveryFrame;
    for (const char* text : {"one", "two", "three"})
        link->send_data(text);
    RunUntilIdle(1ms);
    for (uint32_t sequence : {0u, 1u}) {
        peer->Say(PeerFrame(sequence, "r" + std::to_string(sequence)));
        link->pump();
    }
    EXPECT_EQ("r0r1", link->received_text());
    // The cutter restarts and drops the connection; a frame is pending.
    peer->answer = nullptr;
    {
        std::lock_guard hold(peer->lock);
        peer->up = false;
    }
    link->send_data("four"); // its pass reconnects, which ends the pass
    link->pump();
    EXPECT_EQ(2, peer->connects);
    clock.clock.Advance(201ms);
    link->pump();
    const auto frames = peer->Frames();
    ASSERT_EQ(4u, frames.size());
    EXPECT_EQ(0u, Sequence(frames.back())) << "the first frame of the new connection";
    EXPECT_EQ(ArcCrc(frames.back().substr(0, 6) + std::string(2, '\0') + frames.back().substr(8)),
              Field16(frames.back(), 6));
    peer->Say(std::string(1, char(LanAck)) + PeerFrame(0, "again"));
    RunUntilIdle(1ms);
    link->pump();
    EXPECT_EQ("r0r1again", link->received_text()) << "not taken for a duplicate";
}

TEST_F(TelnetLink, ADisconnectNeverReconnects) {
    link->send_data("pending");
    link->pump();
    const auto start = GetClock().Steady();
    {
        std::lock_guard hold(peer->lock);
        peer->up = false; // and the peer went away too
    }
    link->disconnect(60000);
    EXPECT_LT(GetClock().Steady() - start, 100ms);
    EXPECT_EQ(1, peer->connects);
    EXPECT_TRUE(link->idle());
    EXPECT_EQ(owner.lost, 7u) << "its frame never got its answer";
    const auto before = peer->Frames().size();
    link->send_data("after the close");
    EXPECT_EQ(before, peer->Frames().size());
    EXPECT_TRUE(link->idle());
}

// A disconnect lets the frame in flight finish by the rules of the passes
// (resends included) for up to 15 s; the abort rule ends the wait at once.
// A frame still unanswered then is lost (the abort rule's: dropped).
TEST_F(TelnetLink, ADisconnectWaitsForThePendingFrameUpTo15Seconds) {
    const struct {
        const char* name;
        size_t length;
        bool later;   // not the first frame of the connection
        int answerAt; // the sending the peer acknowledges, 0 none
        bool cancel;  // a cancel request after the second sending
        size_t frames;
        std::chrono::milliseconds least, most;
        size_t lost, dropped;
    } rows[] = {
        {"answered at its third sending", 20, true, 3, false, 3, 400ms, 410ms, 0, 0},
        {"a first frame never answered", 20, false, 0, false, 4, 800ms, 810ms, 20, 0},
        {"a long frame never answered", 4000, true, 0, false, 10, 15s, 15s, 4000, 0},
        {"a cancel request", 20, true, 0, true, 2, 200ms, 220ms, 0, 20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        if (row.later) {
            peer->answer = AckEveryFrame;
            link->send_data("zero");
            RunUntilIdle(1ms);
        }
        int sendings = 0;
        peer->answer = [&](TPeer& p, const std::string& sent) {
            if (sent.size() < 2) return;
            if (++sendings == row.answerAt) p.incoming += char(LanAck);
            if (row.cancel && sendings == 2) owner.stop = true;
        };
        link->send_data(std::string(row.length, 'p'));
        ASSERT_EQ(1, sendings);
        const auto start = GetClock().Steady();
        link->disconnect(60000);
        const auto took = GetClock().Steady() - start;
        EXPECT_GE(took, row.least);
        EXPECT_LE(took, row.most);
        EXPECT_EQ(size_t(sendings), row.frames);
        EXPECT_TRUE(link->idle());
        EXPECT_FALSE(link->connected());
        EXPECT_EQ(1, peer->connects) << "a close never reconnects";
        EXPECT_EQ(owner.lost, row.lost);
        EXPECT_EQ(owner.dropped, row.dropped);
        owner = TOwner{};
    }
}

TEST_F(TelnetLink, AnAnswerDuringTheDisconnectLetsTheFrameFinish) {
    link->send_data("\x1b.cdiag_run;2:\r");
    link->pump();
    peer->answer = nullptr;
    // The ACK arrives while the disconnect waits.
    clock.clock.Advance(50ms);
    peer->Say(std::string(1, char(LanAck)));
    link->disconnect(60000);
    EXPECT_TRUE(link->idle());
    EXPECT_EQ(1u, peer->Frames().size());
}

TEST_F(TelnetLink, ASendThatFailsResetsAndTheFrameGoesOnANewConnection) {
    {
        std::lock_guard hold(peer->lock);
        peer->send_fails = true;
    }
    link->send_data("x");
    link->pump();
    EXPECT_EQ(2, peer->connects) << "reset at once, and connected anew";
    {
        std::lock_guard hold(peer->lock);
        peer->send_fails = false;
    }
    peer->answer = AckEveryFrame;
    RunUntilIdle(201ms);
    EXPECT_EQ(2, peer->connects);
    ASSERT_EQ(1u, peer->Frames().size());
    EXPECT_EQ(0u, Sequence(peer->Frames()[0]));
}

TEST_F(TelnetLink, ACancelRequestEndsSendDataAndThePasses) {
    owner.stop = true;
    link->send_data(std::string(10000, 'c'));
    link->pump();
    EXPECT_TRUE(peer->Frames().size() <= 1u);
    owner.stop = false;
    owner.is_open = false;
    link->pump();
    EXPECT_TRUE(peer->Frames().size() <= 1u) << "no pass while the port is closed";
}

// A cancel request or a close that comes while a long text is cut into
// frames: what was not framed never goes and is told to the owner as
// dropped, not as lost by the link.
TEST_F(TelnetLink, TextACancelOrACloseLeftUnframedIsToldAsDropped) {
    const struct {
        const char* name;
        void (*act)(TOwner&, TTelnetSocket&);
    } rows[] = {
        {"cancel", [](TOwner& o, TTelnetSocket&) { o.stop = true; }},
        {"close", [](TOwner&, TTelnetSocket& l) { l.begin_close(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        peer->answer = [&](TPeer& p, const std::string& sent) {
            AckEveryFrame(p, sent);
            row.act(owner, *link);
        };
        link->send_data(std::string(10000, 'd'));
        EXPECT_EQ(1u, peer->Frames().size());
        EXPECT_EQ(6000u, owner.dropped) << "a first frame of 4000 bytes went";
        EXPECT_EQ(0u, owner.lost);
        owner = TOwner{};
        peer->answer = nullptr;
    }
}

TEST_F(TelnetLink, AFrameUnderWayKeepsThePortOpen) {
    link->send_data("keep");
    link->pump();
    const int kept = owner.kept;
    link->pump();
    EXPECT_GT(owner.kept, kept);
}

// ---- the link under a port: a write made by an event its send runs

// How deep this thread is inside a send of the link.
thread_local int sendDepth = 0;

class TWatchedLink : public TTelnetSocket {
public:
    TWatchedLink(TOwner& owner, std::shared_ptr<TPeer> peer)
        : TTelnetSocket(&owner, std::make_unique<TMemorySocket>(std::move(peer)), false) {}
    void send_data(const std::string& bytes) override {
        ++sendDepth;
        TTelnetSocket::send_data(bytes);
        --sendDepth;
    }
};

std::string Payload(const std::string& frame) {
    return frame.substr(LanHeaderSize, Field16(frame, 4));
}

// A LAN port whose link runs on the in-memory peer. The cutter answers a
// frame of the user-interface thread 1 ms after it came, at a round of
// events, where the link's passes run too, as its ticker's would; the
// reader thread's frames it answers at once.
class TelnetPort : public testing::Test {
protected:
    void SetUp() override {
        peer->answer = [this](TPeer& p, const std::string& sent) {
            if (sent.size() == 1) return;
            if (std::this_thread::get_id() != uiThread) return p.Say(std::string(1, char(LanAck)));
            std::lock_guard hold(dueLock);
            due.push_back(GetClock().Steady() + 1ms);
        };
        SetLanLinkFactory([this](TSerial&) { return std::make_unique<TWatchedLink>(owner, peer); });
        port = host.Open("lan10.0.0.5");
        ASSERT_TRUE(port->is_open);
        port->set_timeout(2.0 / 86400);
        host.each_pump = [this] {
            if (interject && sendDepth > 0 && !peer->Frames().empty() &&
                (!waitInFlight || InFlight()))
                std::exchange(interject, nullptr)();
            Answer();
        };
    }
    bool InFlight() {
        std::lock_guard hold(dueLock);
        return !due.empty();
    }
    void Answer() {
        {
            std::lock_guard hold(dueLock);
            for (; !due.empty() && due.front() <= GetClock().Steady(); due.pop_front())
                peer->Say(std::string(1, char(LanAck)));
        }
        if (TLanLink* link = static_cast<TLanTransport*>(port->transport.get())->current_link())
            static_cast<TTelnetSocket*>(link)->pump();
    }
    void TearDown() override {
        host.each_pump = nullptr;
        host.SetComPort(nullptr);
        port.reset();
        SetLanLinkFactory(nullptr);
    }

    TScopedFakeClock clock;
    TOwner owner;
    std::shared_ptr<TPeer> peer = std::make_shared<TPeer>();
    std::mutex dueLock;
    std::deque<std::chrono::steady_clock::time_point> due;
    const std::thread::id uiThread = std::this_thread::get_id();
    TSerialHost host;
    std::shared_ptr<TPortOut> port;
    // Runs once, at the first round of events inside a send of the
    // user-interface thread after a frame went (one still unanswered when
    // waitInFlight is set).
    std::function<void()> interject;
    bool waitInFlight = false;
};

// Pause Job chosen during a long send: its text goes as the next frames,
// after the one in flight once that is acknowledged, and the send then goes
// on; the cutter gets the long text whole and in order around it, the
// frames numbered one by one, and the pause waits out no reply time-out.
// Through the port the send waits for each frame's answer before it
// frames the next chunk; straight into the link its frames follow each
// other.
TEST_F(TelnetPort, AWriteMadeInsideASendGoesOutBetweenItsFrames) {
    const struct {
        const char* name;
        bool intoLink; // else through the port; its frames then wait in flight
    } rows[] = {{"through the port", false}, {"straight into the link", true}};
    std::string text;
    for (int i = 0; text.size() < 12000; ++i)
        text += std::to_string(i) + ";";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (port) TearDown();
        peer = std::make_shared<TPeer>();
        SetUp();
        waitInFlight = row.intoLink;
        size_t before = 0;
        auto pauseTook = std::chrono::steady_clock::duration::max();
        interject = [&] {
            before = peer->Frames().size();
            const auto start = GetClock().Steady();
            const TConversation talk(port.get(), "Pause Job", TTalk::Interject);
            port->send_text("\x1b.wstate;pause:");
            pauseTook = GetClock().Steady() - start;
        };
        if (row.intoLink)
            static_cast<TLanTransport*>(port->transport.get())->current_link()->send_data(text);
        else
            port->send_text(text);
        port->wait_sent();
        ASSERT_EQ(interject, nullptr) << "no event came inside the send";
        EXPECT_LT(pauseTook, 1s) << "the reply time-out is 2 s";
        const std::vector<std::string> frames = peer->Frames();
        ASSERT_GE(frames.size(), before + 3);
        EXPECT_EQ(Payload(frames[before]), "\x1b.wstate;pause:");
        EXPECT_EQ(Payload(frames[before + 1]), "\r");
        std::string outer;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(Sequence(frames[i]), i);
            if (i != before && i != before + 1) outer += Payload(frames[i]);
        }
        EXPECT_TRUE(outer == text) << "the long text, " << outer.size() << " of " << text.size()
                                   << " bytes, not whole or not in order";
        EXPECT_EQ(peer->connects, 1);
        EXPECT_EQ(port->bytes_lost, 0u);
        EXPECT_FALSE(port->error_flag);
    }
}

// ---- who is told of received text: the notify descriptor the reader
// thread waits on, on the real clock

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// A thread waiting in await_received takes what its own pass received: the
// reader is not woken for it. Text that such a thread left is the reader's
// again at the ticker's next round; text taken whole leaves nothing told.
TEST(TelnetNotify, TheReaderIsToldOfTextThatNoWaiterTakes) {
    struct TCase {
        const char* name;
        bool awaited; // received by a pass of await_received, else of pump
        bool taken;   // the receiving thread takes it then
        // Without the ticker nothing else runs a pass, so the state right
        // after the pass is the pass's own.
        bool ticker;
        std::optional<bool> readable; // notify right after the pass
    } cases[] = {
        {"received by a pass nobody waits in", false, false, false, true},
        {"received and taken by a waiting thread", true, true, false, false},
        {"left by a waiting thread", true, false, true, std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = std::make_shared<TPeer>();
        TOwner owner;
        TTelnetSocket link(&owner, std::make_unique<TMemorySocket>(peer), c.ticker);
        ASSERT_TRUE(link.connect("127.0.0.1", 23, 1000));
        peer->Say(PeerFrame(0, "500\r\n"));
        if (c.awaited)
            ASSERT_EQ(link.await_received(1000), 1);
        else
            ASSERT_TRUE(link.pump());
        ASSERT_EQ(link.received_text(), "500\r\n");
        if (c.readable) {
            EXPECT_EQ(Readable(link.notify_fd()), *c.readable);
        }
        char buffer[16];
        if (!c.taken) {
            const auto until = std::chrono::steady_clock::now() + 5s * TreeSlowness;
            while (!Readable(link.notify_fd()) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            ASSERT_TRUE(Readable(link.notify_fd())) << "the reader was never told";
        }
        ASSERT_EQ(link.take_received(buffer, sizeof buffer), 5);
        EXPECT_FALSE(Readable(link.notify_fd())) << "told of text that is gone";
    }
}

// ---- the link's received text under a port and its reader thread

class TelnetReceive : public testing::Test {
protected:
    void SetUp() override {
        SetLanLinkFactory([this](TSerial& owner) {
            auto made = std::make_unique<TTelnetSocket>(
                owner, std::make_unique<TMemorySocket>(peer), false);
            link = made.get();
            return made;
        });
        port = host.Open("lan10.0.0.5");
        ASSERT_TRUE(port->is_open);
        ASSERT_NE(link, nullptr);
    }
    void TearDown() override {
        host.SetComPort(nullptr);
        port.reset();
        SetLanLinkFactory(nullptr);
    }
    // The cutter's next frame of 4000 numbered bytes, taken by one pass.
    void Frame() {
        std::string text = "frame " + std::to_string(sequence) + " ";
        text.resize(4000, 'x');
        sent += text;
        peer->Say(PeerFrame(sequence++, text, 4012));
        link->pump();
    }
    template <typename F> static bool Within(std::chrono::milliseconds limit, F done) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::shared_ptr<TPeer> peer = std::make_shared<TPeer>();
    TTelnetSocket* link = nullptr;
    TSerialHost host;
    std::shared_ptr<TPortOut> port;
    uint32_t sequence = 0;
    std::string sent;
};

// The input queue full, the reader stops taking the link's text; a take
// from the queue wakes it at once, not at its next cycle.
TEST_F(TelnetReceive, AFullInputQueueThatHasRoomAgainWakesTheReader) {
    TearDown();
    TReaderCycle longCycle(60s);
    SetUp();
    // 20000 bytes, one more than the queue holds.
    for (int i = 0; i < 5; ++i) {
        Frame();
        ASSERT_TRUE(Within(10s, [&] {
            return port->input_queue.free_room() == 0 || link->received_text().empty();
        }));
    }
    ASSERT_EQ(port->input_queue.free_room(), 0);
    ASSERT_EQ(link->received_text(), "x");
    EXPECT_EQ(port->input_queue.get(), 'f');
    EXPECT_TRUE(Within(10s, [&] { return link->received_text().empty(); }))
        << "the reader was not woken";
}

// Nothing takes the cutter's text for minutes: what the link drops past its
// store raises the error flag, is counted on the port and named in the log.
TEST_F(TelnetReceive, TextDroppedPastTheStoreIsFlaggedCountedAndLogged) {
    UseTestLog();
    KeepLogUnrotated();
    TScopedFakeClock clock;
    for (int i = 0; i < 40 && link->received_dropped() == 0; ++i) {
        Frame();
        clock.clock.Advance(13s); // the hold runs out
        link->pump();
    }
    ASSERT_GT(link->received_dropped(), 0u);
    EXPECT_TRUE(port->error_flag);
    EXPECT_EQ(port->received_dropped.load(), link->received_dropped());
    const std::string dropped = sent.substr(sent.size() - 4000);
    ASSERT_EQ(dropped.rfind("frame " + std::to_string(sequence - 1) + " ", 0), 0u);
    EXPECT_THAT(ReadWholeFile(GetLog()->FullPath),
                HasSubstr("lan input full>4000 bytes dropped: " + CutForEcho(dropped)));
}

} // namespace
