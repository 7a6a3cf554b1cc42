/*
 * Draws TPlotData into six chart series: the capture's lines first, then the reference and motor
 * point series. Show switches visibility by part, and Draw replaces that part's points and fits
 * the axes to them. The data is only referenced, so it must outlive the chart.
 */
#include "panel/TuningChart.h"

#include "panel/diagnostics/ChartAxes.h"

#include <QChart>
#include <QChartView>
#include <QXYSeries>

namespace {

// Series below this index are lines; the rest are point series.
constexpr size_t FirstPair = TPlotData::LineCount;

QList<QPointF> Points(const TPlotSeries& series) {
    QList<QPointF> points;
    points.reserve(qsizetype(series.size()));
    for (const TExtendedPoint& p : series)
        points.append(QPointF(double(p.X), double(p.Y)));
    return points;
}

QList<QPointF> Points(const TPlotPoints& list) {
    QList<QPointF> points;
    points.reserve(qsizetype(list.size()));
    for (const auto& p : list)
        points.append(QPointF(double(p->Point.X), double(p->Point.Y)));
    return points;
}

} // namespace

TTuningChart::TTuningChart(QChartView* view, const std::array<QXYSeries*, 6>& series,
                           const TPlotData& data)
    : view(view), series(series), data(data) {}

void TTuningChart::Show(TPlotPart part) {
    for (size_t i = 0; i < series.size(); ++i)
        series[i]->setVisible((i < FirstPair) == (part == TPlotPart::Lines));
}

void TTuningChart::Draw(TPlotPart part) {
    QList<QPointF> all;
    if (part == TPlotPart::Lines) {
        for (size_t i = 0; i < FirstPair; ++i) {
            const QList<QPointF> points = Points(data.Lines()[i]);
            series[i]->replace(points);
            all += points;
        }
    } else {
        const QList<QPointF> reference = Points(data.ReferencePoints());
        const QList<QPointF> motor = Points(data.MotorPoints());
        series[FirstPair]->replace(reference);
        series[FirstPair + 1]->replace(motor);
        all = reference + motor;
    }
    // All of the part's points are collected so the axes span every series drawn, not just the
    // last.
    SetAxisRanges(view->chart(), all);
    // A capture is drawn once, whole: painted at once. A plot's pairs grow
    // by request and are painted as the events come.
    if (part == TPlotPart::Lines) view->repaint();
}

void TTuningChart::SetTitle(const QStringList& lines) {
    QStringList escaped;
    for (const QString& line : lines)
        escaped << line.toHtmlEscaped();
    view->chart()->setTitle(escaped.join("<br>"));
}
