// End to end: the main window's Motor Position Plot against cutter-sim on a
// pty, then Write Plot Data and Dump Stash, both files read back by Python's
// csv module.
#include "PanelFixture.h"
#include "SimProcess.h"
#include "TestPeers.h"

#include "link/LinkTrace.h"
#include "link/usbdevs.h"
#include "shared/Option.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXYSeries>

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

using Rows = std::vector<std::vector<std::string>>;

namespace {

// The next search starts one past the last hit, so overlapping matches each count.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Turns a JSON array of arrays into rows of strings; any field that is not a string becomes empty.
Rows ToRows(const QJsonArray& array) {
    Rows rows;
    for (const QJsonValue& row : array) {
        rows.emplace_back();
        for (const QJsonValue& field : row.toArray())
            rows.back().push_back(field.toString().toStdString());
    }
    return rows;
}

// Both files as the peer reads them; false when it failed.
bool ReadBack(const std::string& plot, const std::string& stash, Rows& plotRows, Rows& stashRows) {
    // Set by ctest and scripts/test; a bare run has no reader to call.
    if (!std::getenv("GRV_SOURCE_DIR")) return false;
    // Runs the reader script on both paths; it is expected to print one JSON object holding a
    // "plot" array and a "stash" array.
    const std::string command = std::string(PeerPath(EPeer::Python3)) + " " +
                                std::getenv("GRV_SOURCE_DIR") +
                                "/tests/panel/commands/read_exports.py " + plot + " " + stash;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string out;
    char chunk[4096];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
        out.append(chunk, n);
    // A non-zero exit returns false and leaves both row lists untouched.
    if (pclose(pipe) != 0) return false;
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    plotRows = ToRows(json["plot"].toArray());
    stashRows = ToRows(json["stash"].toArray());
    return true;
}

} // namespace

TEST_F(TPanelTest, EndToEndMotorPositionPlotAndItsExportsAgainstTheSimulator) {
    ASSERT_TRUE(PeerPresent(EPeer::Python3));
    TSimProcess sim({}, dir / "sim.log");
    ASSERT_FALSE(sim.Path().empty());
    // Port 30 is declared at the simulator's pty path, with no port preselected in the options.
    DeclareComPort({30, sim.Path(), "XOLM cutter-sim"});
    GetOption().Port = "";
    realPorts = true;
    MakeWindows();
    Activate();
    // The trace is switched on before the plot, so the stash holds the plot's link events.
    main->DoStashMenuClick(nullptr);
    // One process may run many tests into the log.
    const size_t logMark = LogText().size();
    main->MotorPositionPlotMenuClick(nullptr);

    // The simulator reports how many points it expects to be plotted, and the two series and the
    // model must all match it.
    const std::string expect = sim.Control("motor expect");
    EXPECT_EQ(expect, "7680");
    EXPECT_EQ(std::to_string(main->Series5->count()), expect);
    EXPECT_EQ(std::to_string(main->Series6->count()), expect);
    EXPECT_EQ(std::to_string(main->PlotModel.ReferencePoints().size()), expect);
    const std::string whole = LogText();
    const std::string log = whole.substr(std::min(logMark, whole.size()));
    EXPECT_EQ(Count(log, " out of 1024 points"), 8u);
    EXPECT_EQ(Count(log, "found 1024 out of 1024 points"), 7u);
    // Seven replies give all 1024 records and one gives 1023.
    EXPECT_EQ(Count(log, "found 1023 out of 1024 points"), 1u);
    EXPECT_THAT(sim.Messages(), testing::Contains("ec32767;"));

    // Line series as a capture leaves them: three points and five.
    main->PlotModel.SetLines({TPlotSeries{{1, -2}, {3, 4}, {5, 6.25}},
                              TPlotSeries{{7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16}}});
    const std::string plot = dir / "plot.xls", stash = dir / "stash.xls";
    dialogs->ExpectSaveFile("Save As", plot);
    main->WritePlotDatatoExcelMenuClick(nullptr);
    dialogs->ExpectSaveFile("Save As", stash);
    main->DumpStashMenuClick(nullptr);
    EXPECT_FALSE(LinkTraceOn.load());
    EXPECT_FALSE(LinkTraceListExists());

    Rows plotRows, stashRows;
    ASSERT_TRUE(ReadBack(plot, stash, plotRows, stashRows)) << "GRV_SOURCE_DIR set?";
    // The file should hold the 5 line rows, then an empty line, a heading and column names, then
    // one row per plotted pair.
    ASSERT_EQ(plotRows.size(), 5 + 3 + 7680u);
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(plotRows[i].size(), 9u) << i;
        EXPECT_EQ(plotRows[i][8], "") << i;
        // Columns 4, 7 and 8 of every line row must be empty.
        EXPECT_EQ(plotRows[i][4] + plotRows[i][7], "") << i;
    }
    EXPECT_EQ(plotRows[0],
              (std::vector<std::string>{"1.00", "-2.00", "7.00", "8.00", "", "", "", "", ""}));
    EXPECT_EQ(plotRows[2][1], "6.25");
    EXPECT_EQ(plotRows[3][0] + plotRows[3][1], "");
    EXPECT_EQ(plotRows[4][2], "15.00");
    // The empty line reads back as a row with no fields.
    EXPECT_TRUE(plotRows[5].empty());
    EXPECT_EQ(plotRows[6], std::vector<std::string>{"Extended Points not sorted"});
    EXPECT_EQ(plotRows[7], (std::vector<std::string>{"xr", "yr", "xs", "ys"}));
    // Record 1 of the simulator: A 7933, B -4477, C 7931, D -4478.
    EXPECT_EQ(plotRows[8],
              (std::vector<std::string>{"7933.00", "-4477.00", "7931.00", "-4478.00"}));
    for (size_t i = 8; i < plotRows.size(); ++i)
        ASSERT_EQ(plotRows[i].size(), 4u) << i;

    ASSERT_GE(stashRows.size(), 2u);
    EXPECT_EQ(stashRows[0], (std::vector<std::string>{"When (seconds)", "What              ",
                                                      "Howmany", "String"}));
    // Every event name in the stash must be one of the trace's known names.
    const std::set<std::string> names(TraceEventNames, TraceEventNames + TraceEventCount);
    std::set<std::string> seen;
    for (size_t i = 1; i < stashRows.size(); ++i) {
        ASSERT_EQ(stashRows[i].size(), 4u) << i;
        EXPECT_TRUE(names.count(stashRows[i][1])) << stashRows[i][1];
        seen.insert(stashRows[i][1]);
        // Threads stamp before they queue: seconds need not rise row by row.
        const std::string& when = stashRows[i][0];
        ASSERT_GE(when.size(), 8u) << i;
        // The seconds carry six decimals, so the dot is seventh from the end.
        EXPECT_EQ(when[when.size() - 7], '.') << when;
        EXPECT_LT(std::fabs(std::stod(when)), 120) << when;
    }
    // The first event is at 0 seconds.
    EXPECT_EQ(stashRows[1][0], "0.000000");
    EXPECT_TRUE(seen.count("STWriteStart")) << seen.size();
    RemoveDeclaredComPort(30);
}
