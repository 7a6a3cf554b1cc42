#pragma once
// The data of the main window's tuning chart: the four line series of the
// last engineering capture and the point pairs of the last motor-position
// plot. A capture or a plot fills it once; the chart draws it and
// "plotdata.xls" is written from it, and neither keeps data of its own.
#include "shared/utils.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

using TPlotSeries = std::vector<TExtendedPoint>;
using TPlotPoints = std::vector<std::unique_ptr<TExtendedPointClass>>;

// What the chart shows of the data: a capture's lines or a plot's pairs.
enum class TPlotPart { Lines, Pairs };

class TPlotData {
public:
    static constexpr size_t LineCount = 4;
    using TLines = std::array<TPlotSeries, LineCount>;

    // A capture's groups take the lines' place; the pairs stay.
    void SetLines(TLines groups);
    // A new plot: both point lists freed and emptied; the lines stay.
    void ClearPairs();
    // One plotted record, its requested and its actual position: entry i
    // of both lists comes from the same record.
    void AddPair(const TExtendedPoint& reference, const TExtendedPoint& motor);

    const TLines& Lines() const { return lines; }
    const TPlotPoints& ReferencePoints() const { return referencePoints; }
    const TPlotPoints& MotorPoints() const { return motorPoints; }
    // "plotdata.xls" of what the data hold now.
    std::string ExportText() const;

private:
    TLines lines;
    TPlotPoints referencePoints;
    TPlotPoints motorPoints;
};

// "plotdata.xls": the four line series side by side, then the plotted
// pairs. The point lists are of equal length.
std::string PlotDataText(const std::array<TPlotSeries, 4>& lines, const TPlotPoints& reference,
                         const TPlotPoints& motor);
