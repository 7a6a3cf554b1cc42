#pragma once
// The main window's tuning chart as a view of the plot data: it draws a
// capture's four line series or a plot's two point series from TPlotData
// and keeps no data of its own; nothing reads its series back.
#include "panel/core/PlotData.h"

#include <QStringList>

#include <array>

class QChartView;
class QXYSeries;

class TTuningChart {
public:
    // The view and its six series: the four lines, then the requested and
    // the actual positions.
    TTuningChart(QChartView* view, const std::array<QXYSeries*, 6>& series, const TPlotData& data);

    // That part's series shown, the other part's hidden.
    void Show(TPlotPart part);
    // That part's series drawn anew from the data, the axes spanning them.
    void Draw(TPlotPart part);
    // Plain text lines, one under the other: cutter text never renders.
    void SetTitle(const QStringList& lines);

private:
    QChartView* view;
    std::array<QXYSeries*, 6> series;
    const TPlotData& data;
};
