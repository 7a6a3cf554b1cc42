/*
 * Tests TSimFaults, which reads control lines through Apply(line, cutter) and answers each with
 * "ok", an error text or a value. Its state then shapes later calls. Silenced spends per-name
 * counts, Frame wraps reply text, and HangUpAfterMessage counts messages. A flood control puts
 * timed pieces into the cutter's output, where TakeDue hands them out by time. Every test applies
 * its controls before it asks, because the answers depend on what was applied earlier.
 */
#include "sim/SimFaults.h"

#include <gtest/gtest.h>

#include <functional>

// The cases run in order on one TSimFaults, so "get force" answers 10 only because "set force 10"
// came just before it. Rate and kind options may come in either order after a flood count, and a
// kind with no value is a bad kind.
TEST(SimFaults, ControlLinesAnswerOkOrAnError) {
    struct TCase {
        const char* line;
        const char* answer;
    };
    const TCase cases[] = {
        {"silence force", "ok"},
        {"silence force 2", "ok"},
        {"silence", "error: no name"},
        {"silence force x", "error: bad count"},
        {"silence off", "ok"},
        {"slow", "ok"},
        {"slow 5", "ok"},
        {"slow -1", "error: bad count"},
        {"slow off", "ok"},
        {"overlong 90", "ok"},
        {"garbage 3", "ok"},
        {"hangup 4", "ok"},
        {"send \\e.x\\r", "ok"},
        {"send \\q", "error: bad escape"},
        {"send \\x1", "error: bad escape"},
        {"set force 10", "ok"},
        {"get force", "10"},
        {"set nothing 1", "error: unknown name"},
        {"flood 1000", "ok"},
        {"flood 1000 rate 50", "ok"},
        {"flood 0", "error: bad count"},
        {"flood 10 rate x", "error: bad rate"},
        {"flood 1000 kind nul rate 50", "ok"},
        {"flood 1000 rate 50 kind mixed", "ok"},
        {"flood 10 kind crlf", "error: bad kind"},
        {"flood 10 kind", "error: bad kind"},
        {"flood 10 speed 5", "error: bad flood option"},
        {"flood off", "ok"},
        {"jump", "error: unknown control jump"},
    };
    TSimFaults faults;
    // Apply takes the cutter because a flood writes its pieces into the cutter's output.
    TSimCutter cutter;
    for (const TCase& c : cases)
        EXPECT_EQ(faults.Apply(c.line, cutter), c.answer) << c.line;
}

// "silence force 2" silences two tries on force, and the third is answered. A bare "silence a"
// held for all five tries here, "* 1" silenced one try of offset, which had no count of its own,
// and "silence off" cleared every name.
TEST(SimFaults, SilenceCountsTriesPerName) {
    TSimFaults faults;
    TSimCutter cutter;
    faults.Apply("silence force 2", cutter);
    faults.Apply("silence a", cutter);
    EXPECT_TRUE(faults.Silenced("force"));
    EXPECT_FALSE(faults.Silenced("offset"));
    EXPECT_TRUE(faults.Silenced("force"));
    EXPECT_FALSE(faults.Silenced("force")) << "the third try is answered";
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(faults.Silenced("a"));
    faults.Apply("silence * 1", cutter);
    EXPECT_TRUE(faults.Silenced("offset"));
    EXPECT_FALSE(faults.Silenced("offset"));
    faults.Apply("silence off", cutter);
    EXPECT_FALSE(faults.Silenced("a"));
}

TEST(SimFaults, FramesRepliesWithTheFaultsSwitchedOn) {
    TSimFaults faults;
    TSimCutter cutter;
    EXPECT_EQ(faults.Frame("12"), "12\r\n");
    // The XON (0x11), XOFF (0x13) and bare CR bytes are dropped from the data, so "a\x11\x13\rb"
    // becomes "ab" before the CR LF.
    EXPECT_EQ(faults.Frame("a\x11\x13\rb"), "ab\r\n") << "no flow-control byte as data";
    faults.Apply("overlong 12", cutter);
    // With overlong 12, the text "12" is padded with the digits 0 to 9 up to 12 bytes (2 + 10)
    // before its CR LF.
    EXPECT_EQ(faults.Frame("12"), "120123456789\r\n");
    faults.Apply("overlong off", cutter);
    // Overlong is switched off first so that only the garbage counts: 40 bytes, then "12" and CR
    // LF, 44 in all. None of the 40 is CR, LF, XON or XOFF, so the reply line still starts clean.
    faults.Apply("garbage 40", cutter);
    std::string framed = faults.Frame("12");
    ASSERT_EQ(framed.size(), 44u);
    EXPECT_EQ(framed.substr(40), "12\r\n");
    EXPECT_EQ(framed.substr(0, 40).find_first_of("\r\n\x11\x13"), std::string::npos);
}

TEST(SimFaults, HangsUpAtTheCountedMessage) {
    TSimFaults faults;
    TSimCutter cutter;
    EXPECT_FALSE(faults.HangUpAfterMessage());
    faults.Apply("hangup 2", cutter);
    // "hangup 2" counts messages from the control on, so the first call after it is false and the
    // second is true.
    EXPECT_FALSE(faults.HangUpAfterMessage());
    EXPECT_TRUE(faults.HangUpAfterMessage());
}

TEST(SimFaults, EscapesAndUnescapesTexts) {
    std::string bytes;
    ASSERT_TRUE(UnescapeSimText("\\e.vforce:\\r\\n\\\\\\x13", bytes));
    EXPECT_EQ(bytes, "\x1b.vforce:\r\n\\\x13");
    EXPECT_EQ(EscapeSimText(bytes), "\\x1b.vforce:\\x0d\\x0a\\\\\\x13");
    EXPECT_EQ(EscapeSimText("\xff"), "\\xff");
}

TEST(SimFaults, AFloodIsItsBytesInTextLinesAtItsRate) {
    TSimFaults faults;
    TSimCutter cutter;
    ASSERT_EQ(faults.Apply("flood 250 rate 100", cutter), "ok");
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::string sent;
    for (int ms = 0; ms <= 50; ms += 10)
        for (const TSimPiece& piece :
             cutter.output.TakeDue(start + std::chrono::milliseconds(ms), 1 << 20))
            sent += piece.bytes;
    // Three lines of 100 bytes, one every 10 ms, then the flood is over.
    ASSERT_EQ(sent.size(), 300u);
    EXPECT_EQ(sent.substr(0, 13), "flood line 0 ");
    EXPECT_EQ(sent.substr(98, 2), "\r\n");
    EXPECT_EQ(sent.substr(200, 13), "flood line 2 ");
    // Once every line has been taken, the output no longer streams a flood.
    EXPECT_FALSE(cutter.output.Streaming("flood"));
}

// Each kind floods with the bytes a wrong baud rate or a broken cutter
// sends; none of them is XON or XOFF, which the line would take away.
TEST(SimFaults, AFloodOfEachKindHoldsItsBytes) {
    struct TKind {
        const char* kind;
        std::function<bool(const std::string&)> holds;
    };
    // only(c) makes a check that holds when every byte of the string is c.
    const auto only = [](char c) {
        return [c](const std::string& s) { return s.find_first_not_of(c) == std::string::npos; };
    };
    // "text" has its first CR at byte 98, followed by LF. "lf" ends its line with a LF at byte 99
    // and has no CR. "mixed" has no CR but holds NUL, 0xFF and LF.
    const TKind kinds[] = {
        {"text",
         [](const std::string& s) { return s.substr(98, 2) == "\r\n" && s.find('\r') == 98; }},
        {"lf",
         [](const std::string& s) { return s[99] == '\n' && s.find('\r') == std::string::npos; }},
        {"nul", only('\0')},
        {"ff", only('\xff')},
        {"mixed",
         [](const std::string& s) {
             return s.find('\r') == std::string::npos && s.find('\0') != std::string::npos &&
                    s.find('\xff') != std::string::npos && s.find('\n') != std::string::npos;
         }},
    };
    for (const TKind& k : kinds) {
        SCOPED_TRACE(k.kind);
        TSimFaults faults;
        TSimCutter cutter;
        ASSERT_EQ(faults.Apply(std::string("flood 1000 kind ") + k.kind, cutter), "ok");
        std::string sent;
        // One TakeDue, an hour past the zero time point, takes the whole flood at once.
        for (const TSimPiece& piece : cutter.output.TakeDue(
                 std::chrono::steady_clock::time_point{} + std::chrono::hours(1), 1 << 20))
            sent += piece.bytes;
        ASSERT_EQ(sent.size(), 1000u);
        EXPECT_TRUE(k.holds(sent.substr(0, 100)));
        EXPECT_TRUE(k.holds(sent.substr(800, 100)));
        // The end: a text line that starts a line of its own.
        EXPECT_NE(sent.rfind("\r\nflood line 9 "), std::string::npos);
        EXPECT_EQ(sent.substr(998), "\r\n");
        EXPECT_EQ(sent.find_first_of("\x11\x13"), std::string::npos);
    }
}
