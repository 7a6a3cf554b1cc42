#pragma once
// The engineering capture without a window: the lines a motion test's
// record is read from, their statistics, and the four groups they make on
// the tuning chart. The window reads the lines from the port and puts the
// groups in the plot data.
#include "panel/core/PlotData.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What a capture collected: the kept points and their statistics.
struct TCaptureData {
    static constexpr int MaxLines = 4499;
    std::vector<int32_t> X, Y;
    int32_t MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
    // 64 bits: 4499 values near 2^31 overflow a 32-bit sum.
    int64_t SumX = 0, SumY = 0, SumAbsY = 0;
    void Add(const std::string& line);
    // One line read after the header: false when the data are complete
    // (its end line, or a line beyond the kept maximum, which is dropped).
    bool Take(const std::string& line);
    // "x (a, b) y (c, d) avg (e, f, |g|)", averages in the user's form.
    std::string StatisticsText() const;
};

// The kept entries in the chart's four groups: a 0,0 entry begins the
// next group and is not plotted, entries after the fourth group are left
// out; group s's Y values are divided by divisors[s].
using TCaptureGroups = TPlotData::TLines;
TCaptureGroups CaptureGroups(const TCaptureData& data, const std::array<double, 4>& divisors);

// How the reply of a capture's header line is recognised, and its end.
bool IsCaptureHeader(const std::string& line);
bool IsCaptureEnd(const std::string& line);
// A divisor edit's value: 0, unreadable or not finite divide by 1.
double CaptureDivisor(const std::string& text);
