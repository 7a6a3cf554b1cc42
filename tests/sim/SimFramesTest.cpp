// The simulator's side of the frame protocol, on the test clock.
#include "sim/SimFrames.h"
#include "sim/SimLoader.h"
#include "sim/SimNetFaults.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using TTime = TSimFrameLink::TTime;

// Formats the first count bytes, or fewer if the string is shorter, as uppercase hex pairs joined
// by spaces. Each "XX " plus its NUL fills the 4-byte buffer exactly, and the trailing space is
// dropped. Empty input gives "".
std::string Hex(const std::string& bytes, size_t count) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < count && i < bytes.size(); ++i) {
        snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(bytes[i]));
        text += digits;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// The panel's frames of a fresh connection, with their filler of offsets.
std::string PanelFrame(uint32_t sequence, const std::string& payload) {
    // Builds an 80-byte frame and fills every byte after the 12 header bytes and the payload with
    // its own index. Since the filler changes the bytes, the CRC is worked out again: bytes 6 and
    // 7 are zeroed, SimCrc16 runs over the whole frame, and the result is stored low byte first.
    std::string frame = SimBuildFrame(sequence, payload, 80);
    for (size_t i = 12 + payload.size(); i < frame.size(); ++i)
        frame[i] = char(i);
    std::string zeroed = frame;
    zeroed[6] = zeroed[7] = 0;
    const unsigned crc = SimCrc16(zeroed);
    frame[6] = char(crc & 0xFF);
    frame[7] = char(crc >> 8);
    return frame;
}

// Only the first 18 or 19 bytes are compared. That is the header, the payload and the start of the
// filler.
TEST(SimFrames, TheKnownFramesParseAndTheCodecAgrees) {
    // The bytes a panel sends for ESC ".a" CR and ESC ".v1:" CR.
    EXPECT_EQ("F0 EF EE 07 04 00 DE 02 00 00 00 00 1B 2E 61 0D 10 11",
              Hex(PanelFrame(0, "\x1b.a\r"), 18));
    EXPECT_EQ("F0 EF EE 07 06 00 6E C6 01 00 00 00 1B 2E 76 31 3A 0D 12",
              Hex(PanelFrame(1, "\x1b.v1:\r"), 19));
    TSimFrame parsed;
    ASSERT_TRUE(SimParseFrame(PanelFrame(1, "\x1b.v1:\r"), parsed));
    EXPECT_EQ(1u, parsed.sequence);
    EXPECT_EQ("\x1b.v1:\r", parsed.payload);
    std::string bad = PanelFrame(0, "x");
    // Flipping one bit inside the filler makes the stored CRC wrong, so the parse fails.
    bad[40] ^= 1;
    EXPECT_FALSE(SimParseFrame(bad, parsed));
    std::string tooLong = SimBuildFrame(0, "x", 80);
    // Byte 4 is set to 69 and the CRC is made good again, so the parse can fail only on that byte.
    tooLong[4] = 69; // beyond 68, CRC made good again
    tooLong[6] = tooLong[7] = 0;
    const unsigned crc = SimCrc16(tooLong);
    tooLong[6] = char(crc & 0xFF);
    tooLong[7] = char(crc >> 8);
    EXPECT_FALSE(SimParseFrame(tooLong, parsed));

    struct TSize {
        size_t remaining;
        int size;
    } sizes[] = {{1, 80}, {79, 80}, {80, 256}, {255, 256}, {511, 512}, {4011, 4012}, {9000, 4012}};
    for (const TSize& s : sizes)
        EXPECT_EQ(s.size, SimFrameSizeFor(s.remaining)) << s.remaining;
    // SimFrameSizeOf turns a code into a frame size, and 237 maps to 0, the value for no size.
    EXPECT_EQ(0, SimFrameSizeOf(237));
    EXPECT_EQ(80, SimFrameSizeOf(238));
    EXPECT_EQ(256, SimFrameSizeOf(241));
    EXPECT_EQ(4012, SimFrameSizeOf(253));
}

TEST(SimFrames, TheCuttersSideAnswersResendsAndDeliversOnce) {
    TSimNetFaults faults;
    TSimFrameLink link(faults);
    TTime now{};
    std::string text;
    link.Receive(PanelFrame(0, "\x1b.a\r"), now, text);
    EXPECT_EQ("\x1b.a\r", text);
    // The repeated sequence 0 is ACKed again but its text is not appended twice. That gives two
    // ACKs ahead of the 80-byte reply frame.
    link.Receive(PanelFrame(0, "\x1b.a\r"), now, text); // its ACK was lost
    EXPECT_EQ("\x1b.a\r", text) << "a duplicate is not delivered again";
    link.Send("cutter-sim 1.0\r\n");
    std::string out = link.TakeOutput(now);
    ASSERT_EQ(2u + 80u, out.size());
    EXPECT_EQ("\x06\x06", out.substr(0, 2));
    TSimFrame reply;
    ASSERT_TRUE(SimParseFrame(out.substr(2), reply));
    EXPECT_EQ(0u, reply.sequence);
    // No answer: sent again after 200 ms, not before.
    link.Tick(now + 200ms);
    // The resend waits until more than 200 ms have passed, so it happens at 201 ms and not at 200.
    EXPECT_EQ("", link.TakeOutput(now + 200ms));
    link.Tick(now + 201ms);
    EXPECT_EQ(out.substr(2), link.TakeOutput(now + 201ms));
    // A NAK sends it again at once; an ACK ends it.
    link.Receive("\x15", now + 210ms, text);
    EXPECT_EQ(out.substr(2), link.TakeOutput(now + 210ms));
    link.Receive("\x06", now + 220ms, text);
    link.Tick(now + 1s);
    EXPECT_EQ("", link.TakeOutput(now + 1s));
    // Two resends: one from the timer and one from the NAK. The ACK stops any more.
    EXPECT_EQ(2, link.resends);
}

TEST(SimFrames, FaultsStrikeEveryNth) {
    TSimNetFaults faults;
    EXPECT_EQ("ok", faults.Apply("net crc 2"));
    EXPECT_EQ("ok", faults.Apply("net dropack 3"));
    EXPECT_EQ("ok", faults.Apply("net late 4 250"));
    EXPECT_EQ("ok", faults.Apply("net bytewise on"));
    EXPECT_EQ("ok", faults.Apply("net refuse 0"));
    EXPECT_EQ("error: bad count", faults.Apply("net cut x"));
    EXPECT_EQ("error: unknown net fault jam", faults.Apply("net jam 1"));
    EXPECT_EQ(250, faults.lateMs);
    EXPECT_TRUE(faults.bytewise);
    std::string struck;
    for (int i = 0; i < 6; ++i)
        struck += faults.DropAck() ? 'x' : '.';
    // "dropack 3" strikes the 3rd and 6th calls. "net refuse 0" is accepted, so zero is a valid
    // count.
    EXPECT_EQ("..x..x", struck);

    TSimFrameLink link(faults);
    TTime now{};
    std::string text;
    link.Send("one\r");
    std::string first = link.TakeOutput(now);
    // Only one frame is out at a time. The second frame is sent only after the ACK for the first.
    link.Send(std::string(80, 'y'));
    TSimFrame parsed;
    EXPECT_TRUE(SimParseFrame(first, parsed)) << "the first frame is good";
    link.Receive("\x06", now, text);
    std::string second = link.TakeOutput(now);
    // An 80-byte payload needs the 256-byte size. As the second send, it gets the "crc 2" fault,
    // and the NAK's resend is the third send, which goes out whole.
    ASSERT_EQ(256u, second.size());
    EXPECT_FALSE(SimParseFrame(second, parsed)) << "the second has a wrong CRC";
    link.Receive("\x15", now, text);
    EXPECT_TRUE(SimParseFrame(link.TakeOutput(now), parsed)) << "and is good when sent again";
    EXPECT_EQ("ok", faults.Apply("net off"));
    EXPECT_FALSE(faults.bytewise);
}

} // namespace

// "refuse 2" answers the second frame with NAK and keeps its text. The resent sequence 1 is then
// ACKed and taken, so the output reads ACK NAK ACK.
TEST(SimFrames, ARefusedFrameIsAnsweredNakAndItsTextNotTaken) {
    TSimNetFaults faults;
    ASSERT_EQ("ok", faults.Apply("net refuse 2"));
    TSimFrameLink link(faults);
    TTime now{};
    std::string text;
    link.Receive(PanelFrame(0, "one"), now, text);
    link.Receive(PanelFrame(1, "two"), now, text);
    EXPECT_EQ("one", text);
    link.Receive(PanelFrame(1, "two"), now, text); // sent again
    EXPECT_EQ("onetwo", text);
    EXPECT_EQ("\x06\x15\x06", link.TakeOutput(now));
}

// "mute 2" leaves sequence 1 and both of its resends unanswered and not taken. Sequence 2 is still
// taken, although sequence 1 never got through.
TEST(SimFrames, AMutedFrameIsNeitherAnsweredNorTakenTheNextOnesAre) {
    TSimNetFaults faults;
    ASSERT_EQ("ok", faults.Apply("net mute 2"));
    TSimFrameLink link(faults);
    TTime now{};
    std::string text;
    link.Receive(PanelFrame(0, "one"), now, text);
    for (int i = 0; i < 3; ++i)
        link.Receive(PanelFrame(1, "two"), now, text); // and sent again
    EXPECT_EQ("one", text);
    EXPECT_EQ("\x06", link.TakeOutput(now));
    link.Receive(PanelFrame(2, "three"), now, text);
    EXPECT_EQ("onethree", text);
    EXPECT_EQ("\x06", link.TakeOutput(now));
}
