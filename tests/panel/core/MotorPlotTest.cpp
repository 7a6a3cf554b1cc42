// The plot's reply parser and the texts of the two exports.
#include "panel/core/MotorPlot.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The 16 data bytes of a record, unescaped.
std::string Data(int32_t a, int32_t b, int32_t c, int32_t d) {
    // Four values as little-endian bytes with no escaping; Escaped adds it where a case needs it.
    std::string out;
    for (int32_t v : {a, b, c, d})
        for (int i = 0; i < 4; ++i)
            out += char(uint32_t(v) >> (8 * i));
    return out;
}

// As the cutter sends them: 0x5C goes as 5C 7C.
std::string Escaped(const std::string& data) {
    std::string out;
    for (char c : data)
        out += c == 0x5C ? std::string("\x5c\x7c") : std::string(1, c);
    return out;
}

// used, when given, receives how many reply bytes the parse consumed.
std::vector<TPlotRecord> Parse(const std::string& reply, size_t* used = nullptr) {
    std::vector<TPlotRecord> records;
    const size_t n = ParsePlotReply(reply, records);
    if (used) *used = n;
    return records;
}

std::string Text(const std::vector<TPlotRecord>& records) {
    std::string text;
    for (const TPlotRecord& r : records)
        text += std::to_string(r.A) + "," + std::to_string(r.B) + "," + std::to_string(r.C) + "," +
                std::to_string(r.D) + ";";
    return text;
}

TEST(MotorPlotParser, RepliesGiveTheirCompleteRecords) {
    const std::string crlf = "\r\n";
    const std::string one = Data(1, 2, 3, 4);
    const std::string five = Data(5, 6, 7, 8);
    // 5C 2D is 0D, 5C 7C is 5C; an escape pair counts as one data byte.
    std::string escaped = "\x5c\x2d" + std::string(3, '\0') + "\x5c\x7c" + one.substr(5);
    struct TCase {
        const char* what;
        std::string reply;
        const char* records;
    };
    const TCase cases[] = {
        {"one record", crlf + one + crlf, "1,2,3,4;"},
        {"escaped bytes", crlf + escaped + crlf, "13,92,3,4;"},
        {"CR LF among the data", crlf + Data(0x0A0D, 0x0D0A, 3, 4) + crlf, "2573,3338,3,4;"},
        {"a leading record lost", one + crlf + five + crlf, "5,6,7,8;"},
        {"a record cut short", crlf + one.substr(0, 8) + crlf, ""},
        // Its CR LF are data: the record after it is lost as well.
        {"a cut record, then two", crlf + one.substr(0, 8) + crlf + one + crlf + five + crlf,
         "5,6,7,8;"},
        {"no CR after the record", crlf + one + "x" + crlf + five + crlf, "5,6,7,8;"},
        {"no LF before a record", crlf + one + "\rx" + five + crlf, "1,2,3,4;"},
        {"A = 0 is a record", crlf + Data(0, 2, 3, 4) + crlf, "0,2,3,4;"},
        {"negative values", crlf + Data(-1, -30480000, 7, -8) + crlf, "-1,-30480000,7,-8;"},
        {"silence", "", ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Text(Parse(c.reply)), c.records) << c.what;
}

TEST(MotorPlotParser, AReplyEndsAfter1024RecordsAndLeavesTheRest) {
    std::string reply = "\r\n";
    // Of the values 1 to 1024, 92, 348, 604 and 860 hold a 0x5C byte, in all four of their fields.
    for (int i = 1; i <= 1030; ++i)
        reply += Escaped(Data(i, i, i, i)) + "\r\n";
    size_t used = 0;
    const auto records = Parse(reply, &used);
    ASSERT_EQ(records.size(), 1024u);
    EXPECT_EQ(records.back().A, 1024);
    // Up to the CR of the 1024th record: four of them hold a 0x5C.
    EXPECT_EQ(used, 2 + 1024 * 18 - 1 + 4 * 4);
}

TEST(MotorPlotParser, StatesAreTheOnesTheLogShows) {
    TPlotRecordParser parser;
    // 22 bytes: the state before each is recorded; 18 looks for a CR, 17 expects the LF, 0 to 15
    // index the data bytes, and 16 expects the CR that completes the record.
    const std::string reply = "x\r\n\x5c\x2d" + Data(1, 2, 3, 4).substr(1) + "\rz";
    std::vector<int> states;
    int completed = 0;
    for (char c : reply) {
        states.push_back(parser.State());
        completed += parser.Feed(static_cast<unsigned char>(c));
    }
    // Two 0s because the escape pair 5C 2D is one data byte; 'z' in place of the LF sends the
    // parser back to SeekCr.
    const std::vector<int> expected = {18, 18, 17, 0,  0,  1,  2,  3,  4,  5,  6,
                                       7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(states, expected);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(parser.State(), TPlotRecordParser::SeekCr);
    EXPECT_EQ(parser.Last().A, 13);
    EXPECT_EQ(PlotByteLogLine(3, 17, 10), "jdx 3 motor_pos_idx 17 value 10");
    EXPECT_EQ(PlotRecordLogLine(21, parser.Last()), "21\t13\t2\t3\t4");
}

// Each point is wrapped in its own TExtendedPointClass owned through unique_ptr.
std::vector<std::unique_ptr<TExtendedPointClass>> Points(const std::vector<TExtendedPoint>& list) {
    std::vector<std::unique_ptr<TExtendedPointClass>> out;
    for (const TExtendedPoint& p : list) {
        out.push_back(std::make_unique<TExtendedPointClass>());
        out.back()->Point = p;
    }
    return out;
}

class MotorPlotExport : public testing::Test {
protected:
    // Restores the point separator so that a test leaving a comma behind does not change later
    // ones.
    void TearDown() override { SetLocaleSeparators('.', '-'); }
};

// Each of the four series takes two columns; rows run to the longest series, with empty fields for
// shorter or empty series; values get two decimals, so 5.125 shows as 5.13.
TEST_F(MotorPlotExport, PlotDataPutsTheSeriesSideBySideThenThePairs) {
    std::array<TPlotSeries, 4> lines;
    lines[0] = {{1, 2}, {3, -4}, {5.125L, 6}};
    lines[1] = {{10, 0.5L}, {11, 1}, {12, 2}, {13, 3}, {14, 4}};
    const auto reference = Points({{100, 200}, {-300, 400}});
    const auto motor = Points({{101, 199}, {-299, 401}});
    for (char separator : {'.', ','}) {
        SetLocaleSeparators(separator, '-');
        std::string expected = "1.00\t2.00\t10.00\t0.50\t\t\t\t\t\r\n"
                               "3.00\t-4.00\t11.00\t1.00\t\t\t\t\t\r\n"
                               "5.13\t6.00\t12.00\t2.00\t\t\t\t\t\r\n"
                               "\t\t13.00\t3.00\t\t\t\t\t\r\n"
                               "\t\t14.00\t4.00\t\t\t\t\t\r\n"
                               "\r\nExtended Points not sorted\r\n"
                               "xr\tyr\txs\tys\r\n"
                               "100.00\t200.00\t101.00\t199.00\r\n"
                               "-300.00\t400.00\t-299.00\t401.00\r\n";
        // The expected text's only dots are decimal points, so swapping them gives the text for a
        // comma separator.
        std::replace(expected.begin(), expected.end(), '.', separator);
        EXPECT_EQ(PlotDataText(lines, reference, motor), expected) << separator;
    }
    // With no series and no pairs only the trailer and pair header remain.
    EXPECT_EQ(PlotDataText({}, {}, {}), "\r\nExtended Points not sorted\r\nxr\tyr\txs\tys\r\n");
}

TEST_F(MotorPlotExport, StashDataCountsSecondsFromTheFirstRecord) {
    const std::vector<TStash> records = {
        {5000, 7, TraceEvent::STReadStart, "abc"},
        {5000 + 1500, -2, TraceEvent::STWriteComplete, std::string("x\r\ny\x01", 5)},
        {5000 + 2000000, 0, TraceEvent::STDuplicateRecord, ""},
    };
    SetLocaleSeparators(',', '-');
    // Times are counted from the first record and divided by 1000000, so 1500 shows as 0,001500
    // and 2000000 as 2,000000, with six decimals.
    const std::string text = StashDataText(records, 1000000);
    // Control bytes in the string show as " #code ", so CR becomes " #13 " and 0x01 " #1 ".
    EXPECT_EQ(text, "When (seconds)\tWhat              \tHowmany\tString\r\n"
                    "0,000000\tSTReadStart\t7\tabc\r\n"
                    "0,001500\tSTWriteComplete\t-2\tx #13  #10 y #1 \r\n"
                    "2,000000\tSTDuplicateRecord\t0\t\r\n");
}

} // namespace
