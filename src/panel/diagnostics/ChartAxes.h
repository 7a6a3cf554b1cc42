#pragma once
// Axes that follow the points a chart shows: the main window's chart, which
// the engineering captures and the motor-position plot fill.
#include <QList>
#include <QPointF>

class QChart;

// Both axes of the chart to the span of the points: a value axis does not
// follow added points. An axis whose values are all whole labels whole
// numbers only. No points: the axes show no numbers.
void SetAxisRanges(QChart* chart, const QList<QPointF>& points);
