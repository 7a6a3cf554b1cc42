// The tuning chart's data: what a capture and a plot leave in it, in turn,
// and the "plotdata.xls" written from it.
#include "panel/core/PlotData.h"
#include "panel/core/EngineeringCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The lines that these data lines leave, read as the window reads them
// after the header; each group's divisor tells it from the others.
TPlotData::TLines Captured(const std::vector<std::string>& lines,
                           const std::array<double, 4>& divisors = {0.5, 1.0558, 2, 4}) {
    TCaptureData data;
    for (const std::string& line : lines)
        if (!data.Take(line)) break;
    return CaptureGroups(data, divisors);
}

const std::string Trailer = "\r\nExtended Points not sorted\r\nxr\tyr\txs\tys\r\n";

struct TPlotDataCase {
    const char* name;
    std::function<void(TPlotData&)> fill;
    std::array<size_t, 4> lineCounts;
    size_t pairs;
    std::string text;
};

class PlotData : public testing::Test {
protected:
    void SetUp() override { SetLocaleSeparators('.', '-'); }
    void TearDown() override { SetLocaleSeparators('.', '-'); }
};

TEST_F(PlotData, WhatACaptureAndAPlotLeaveAndTheExportOfIt) {
    const TPlotDataCase cases[] = {
        {"nothing yet", [](TPlotData&) {}, {0, 0, 0, 0}, 0, Trailer},
        // Each group its own divisor; a 0,0 line starts the next group and
        // is not plotted; past the fourth group nothing is.
        {"a capture's groups",
         [](TPlotData& d) {
             d.SetLines(Captured({"1,2", "3,-4", "0,0", "5,10", "0,0", "6,4", "0,0", "7,8", "0,0",
                                  "9,9", "eof", "11,11"}));
         },
         {2, 1, 1, 1},
         0,
         "1.00\t4.00\t5.00\t9.47\t6.00\t2.00\t7.00\t2.00\t\r\n"
         "3.00\t-8.00\t\t\t\t\t\t\t\r\n" +
             Trailer},
        {"a group opened by a separator first",
         [](TPlotData& d) {
             d.SetLines(Captured({"0,0", "2,2"}));
         },
         {0, 1, 0, 0},
         0,
         "\t\t2.00\t1.89\t\t\t\t\t\r\n" + Trailer},
        // "eof" right after the header: the capture ends normally and leaves
        // no lines, not the last capture's.
        {"an empty capture after another",
         [](TPlotData& d) {
             d.SetLines(Captured({"1,1", "eof"}));
             d.SetLines(Captured({"eof"}));
         },
         {0, 0, 0, 0},
         0,
         Trailer},
        // Each pair in plot order, the requested position before the actual one.
        {"a plot after a capture keeps its lines",
         [](TPlotData& d) {
             d.SetLines(Captured({"1,1"}));
             d.ClearPairs();
             d.AddPair({10, 20}, {11, 21});
             d.AddPair({-30, 40}, {-31, 41});
         },
         {1, 0, 0, 0},
         2,
         "1.00\t2.00\t\t\t\t\t\t\t\r\n" + Trailer +
             "10.00\t20.00\t11.00\t21.00\r\n-30.00\t40.00\t-31.00\t41.00\r\n"},
        {"a capture after a plot keeps its pairs",
         [](TPlotData& d) {
             d.AddPair({10, 20}, {11, 21});
             d.SetLines(Captured({"1,1"}));
         },
         {1, 0, 0, 0},
         1,
         "1.00\t2.00\t\t\t\t\t\t\t\r\n" + Trailer + "10.00\t20.00\t11.00\t21.00\r\n"},
        {"a new plot drops the last plot's pairs",
         [](TPlotData& d) {
             d.AddPair({10, 20}, {11, 21});
             d.ClearPairs();
             d.AddPair({5, 6}, {7, 8});
         },
         {0, 0, 0, 0},
         1,
         Trailer + "5.00\t6.00\t7.00\t8.00\r\n"},
    };
    for (const TPlotDataCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPlotData data;
        c.fill(data);
        for (size_t i = 0; i < TPlotData::LineCount; ++i)
            EXPECT_EQ(data.Lines()[i].size(), c.lineCounts[i]) << "line " << i;
        EXPECT_EQ(data.ReferencePoints().size(), c.pairs);
        EXPECT_EQ(data.MotorPoints().size(), c.pairs);
        EXPECT_EQ(data.ExportText(), c.text);
    }
}

} // namespace
