#include "sim/SimFaults.h"

#include <gtest/gtest.h>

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
        {"flood off", "ok"},
        {"jump", "error: unknown control jump"},
    };
    TSimFaults faults;
    TSimCutter cutter;
    for (const TCase& c : cases)
        EXPECT_EQ(faults.Apply(c.line, cutter), c.answer) << c.line;
}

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
    EXPECT_EQ(faults.Frame("a\x11\x13\rb"), "ab\r\n") << "no flow-control byte as data";
    faults.Apply("overlong 12", cutter);
    EXPECT_EQ(faults.Frame("12"), "120123456789\r\n");
    faults.Apply("overlong off", cutter);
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
    EXPECT_FALSE(cutter.output.Streaming("flood"));
}
