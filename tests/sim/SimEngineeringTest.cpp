// The simulator's engineering diagnostic in process: entering and leaving
// the mode, the gains and periods of each axis, and the motion tests'
// record with its control lines.
#include "sim/SimCutter.h"
#include "sim/SimFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// A lone escape byte: sent bare, it enters engineering mode once the diag_run 19 menu has been
// shown.
const std::string Esc(1, SimEscape);
// The stop sequence: after it the cutter answers nothing and leaves the mode.
const std::string Leave = std::string("S") + '\x03' + " S 23 ";

// Each framed piece counts as one line, whole; other pieces are split at newlines, with a trailing
// carriage return dropped.
std::vector<std::string> Lines(const TSimPieces& pieces) {
    std::vector<std::string> lines;
    for (const TSimPiece& piece : pieces) {
        if (piece.framed) {
            lines.push_back(piece.bytes);
            continue;
        }
        std::istringstream in(piece.bytes);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(0, line.size() - (line.back() == '\r' ? 1 : 0)));
    }
    return lines;
}

// Counts fields as commas plus one, so a line without commas, even an empty one, counts as one.
size_t Fields(const std::string& line) {
    return size_t(std::count(line.begin(), line.end(), ',')) + 1;
}

class SimEngineering : public testing::Test {
protected:
    // The diag_run 19 menu is three lines, and the lone escape that follows answers engineering
    // mode; without the menu first, the escape only gets the prompt.
    void Enter() {
        ASSERT_EQ(Lines(cutter.Respond(Esc + ".cdiag_run;19:")).size(), 3u);
        ASSERT_EQ(Lines(cutter.Respond(Esc)), std::vector<std::string>{"engineering mode"});
    }
    TSimCutter cutter;
    TSimFaults faults;
};

TEST_F(SimEngineering, OnlyTheLoneEscAfterTheMenuEntersAndTheStopLeaves) {
    // Before the menu, a lone ESC and an S command are what they always were.
    EXPECT_EQ(cutter.Answer(Esc), SimPromptText);
    EXPECT_FALSE(cutter.engineering.active);
    const std::vector<std::string> menu = Lines(cutter.Respond(Esc + ".cdiag_run;19:"));
    EXPECT_EQ(menu.front(), "Diagnostic 19: engineering tuning");
    EXPECT_EQ(cutter.diagnostics, std::vector<long long>{19});
    // An S command before the lone escape gets no lines, since the menu alone does not enter the
    // mode.
    EXPECT_TRUE(Lines(cutter.Respond("S 9 7 ")).empty()) << "not yet in the mode";
    cutter.Respond(Esc);
    ASSERT_TRUE(cutter.engineering.active);
    EXPECT_EQ(Lines(cutter.Respond("S 9 7 ")).size(), 2u);
    // Dot-commands still answer inside the mode.
    EXPECT_EQ(cutter.Answer(Esc + ".a"), SimVersionText);
    EXPECT_TRUE(cutter.Respond(Leave).empty());
    EXPECT_FALSE(cutter.engineering.active);
    EXPECT_TRUE(Lines(cutter.Respond("S 9 7 ")).empty());
    EXPECT_EQ(cutter.Answer(Esc), SimPromptText) << "a second ESC needs the menu again";
}

// The default read back is 30 + 39 = 69 values, gains then periods, over two lines. gains split
// sets how many go on the first line, so 69 puts them all on one, equal to the gains 7 control's
// text.
TEST_F(SimEngineering, ReadBackSplitsItsLinesAndStoresAllOrNothing) {
    Enter();
    std::vector<std::string> lines = Lines(cutter.Respond("S 9 7 "));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Fields(lines[0]), 30u);
    EXPECT_EQ(Fields(lines[1]), 39u);
    EXPECT_EQ(lines[0].substr(0, 15), "7001,7008,7015,");
    EXPECT_EQ(lines[1].substr(lines[1].rfind(',') + 1), "728");
    EXPECT_EQ(faults.Apply("gains 7", cutter), lines[0] + "," + lines[1]);

    // Gains and periods of one axis, a double blank as the panel sends it.
    std::string gains = "S 6 7 ", periods = "S 7 7 ";
    // Gain i is -i, with an extra blank before the fourth; period j is 500 + j, so the stored
    // record ends with the last two periods, 517 and 518.
    for (int i = 0; i < SimGainCount; ++i)
        gains += (i == 3 ? " " : "") + std::to_string(-i) + " ";
    for (int j = 0; j < SimPeriodCount; ++j)
        periods += std::to_string(500 + j) + " ";
    EXPECT_TRUE(cutter.Respond(gains).empty());
    EXPECT_TRUE(cutter.Respond(periods).empty());
    const std::string stored = faults.Apply("gains 7", cutter);
    EXPECT_EQ(stored.substr(0, 9), "0,-1,-2,-");
    EXPECT_EQ(stored.substr(stored.size() - 8), ",517,518");
    EXPECT_EQ(faults.Apply("gains 6", cutter).substr(0, 14), "6001,6008,6015") << "x untouched";

    // 49 gains, a word, a ninth axis: nothing stored.
    for (const std::string& bad : {gains.substr(0, gains.rfind(' ', gains.size() - 2) + 1),
                                   "S 7 7 x" + periods.substr(6), "S 7 8 " + periods.substr(6)})
        cutter.Respond(bad);
    EXPECT_EQ(faults.Apply("gains 7", cutter), stored);

    ASSERT_EQ(faults.Apply("gains split 69", cutter), "ok");
    lines = Lines(cutter.Respond("S 9 7 "));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], stored);
    // Save and high gain are taken without an answer; the defaults come back.
    EXPECT_TRUE(cutter.Respond("S 8 7 ").empty());
    EXPECT_TRUE(cutter.Respond("S 36 ").empty());
    EXPECT_TRUE(cutter.engineering.highGain);
    EXPECT_TRUE(cutter.Respond("S 19 7 ").empty());
    EXPECT_EQ(faults.Apply("gains 7", cutter).substr(0, 15), "7001,7008,7015,");
}

// A motion command answers later, as one piece with the capture delay: noise lines first, then an
// optional begin header, then data lines with a 0,0 line opening each new series, then eof. Data
// lines and separators add up to the lines asked for: 100 + 99 + 99 and two separators make the
// 300 of the first case, and 1666 * 3 + 2 makes 5000.
TEST_F(SimEngineering, MotionTestsAnswerTheirRecordLaterShapedByTheControl) {
    Enter();
    struct TCase {
        const char* control;
        const char* command;
        size_t noise;
        const char* header; // empty: none
        std::vector<long long> counts;
        bool eof;
    };
    const TCase cases[] = {
        {"capture lines 300 series 3 noise 2",
         "S 0 4 60 ",
         2,
         "begin xshoot 4 60",
         {100, 99, 99},
         true},
        {"capture lines 5000", "S 21 4 60 4  2 ", 2, "begin pen 4 60", {1666, 1666, 1666}, true},
        {"capture off", "S 3 1 60 ", 1, "begin lastnvect 1 60", {100, 99}, true},
        {"capture no-begin", "S 18 4 60 ", 1, "", {100, 99}, true},
        {"capture no-eof", "S 22 4 60 ", 1, "", {100, 99}, false},
        {"capture lines 2 series 4 noise 0", "S 1 4 60 ", 0, "", {0, 0, 0}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(faults.Apply(c.control, cutter), "ok");
        const TSimPieces pieces = cutter.Respond(c.command);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].delay, SimCaptureDelay);
        const std::vector<std::string> lines = Lines(pieces);
        size_t at = 0;
        for (; at < c.noise; ++at)
            EXPECT_EQ(lines[at], "noise " + std::to_string(at + 1));
        if (*c.header) {
            EXPECT_EQ(lines[at++], c.header);
        }
        // counts starts with one series, and each 0,0 line opens the next.
        std::vector<long long> counts(1, 0);
        for (; at < lines.size() && lines[at] != "eof"; ++at) {
            if (lines[at] == "0,0")
                counts.push_back(0);
            else
                ++counts.back();
        }
        EXPECT_EQ(counts, c.counts);
        // eof was found only if the scan stopped before the end of the lines.
        EXPECT_EQ(at < lines.size(), c.eof);
    }
    EXPECT_EQ(SimCapturePoint(0, 0), "1,-89");
    EXPECT_EQ(SimCapturePoint(2, 1), "2,-156");
}

TEST_F(SimEngineering, ControlsRefuseWhatTheyCannotTake) {
    for (const char* line :
         {"gains 8", "gains -1", "gains x", "gains 7 1", "gains split 0", "capture lines",
          "capture lines -1", "capture lines 5 series 0", "capture lines 5 series 9",
          "capture lines 5 colour 2", "capture lines 5 noise", "capture now"})
        EXPECT_EQ(faults.Apply(line, cutter).rfind("error", 0), 0u) << line;
    // Every refused control leaves the defaults of 200 lines and a split of 30.
    EXPECT_EQ(cutter.engineering.capture.lines, 200);
    EXPECT_EQ(cutter.engineering.split, 30u);
}

} // namespace
