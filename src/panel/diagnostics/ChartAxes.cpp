#include "panel/diagnostics/ChartAxes.h"

#include <QChart>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

// 1, 2 or 5 times a power of ten, at least 1, that cuts span into at most
// eight parts.
qreal WholeStep(qreal span) {
    const qreal wanted = std::max<qreal>(span / 8, 1);
    const qreal power = std::pow(qreal(10), std::floor(std::log10(wanted)));
    for (qreal factor : {1, 2, 5, 10})
        if (factor * power >= wanted) return factor * power;
    return 10 * power;
}

// A value axis over low to high; whole values get their ticks on whole
// numbers and labels without decimals.
void SetAxis(QAbstractAxis* axis, qreal low, qreal high, bool whole) {
    auto* values = qobject_cast<QValueAxis*>(axis);
    if (!values) return;
    if (high == low) high = low + 1;
    values->setLabelsVisible(true);
    if (whole) {
        values->setTickType(QValueAxis::TicksDynamic);
        values->setTickAnchor(0);
        values->setTickInterval(WholeStep(high - low));
        values->setLabelFormat("%.0f");
    } else {
        values->setTickType(QValueAxis::TicksFixed);
        values->setLabelFormat(QString());
    }
    values->setRange(low, high);
}

} // namespace

void SetAxisRanges(QChart* chart, const QList<QPointF>& points) {
    const auto horizontal = chart->axes(Qt::Horizontal);
    const auto vertical = chart->axes(Qt::Vertical);
    if (points.isEmpty()) {
        // No values, no numbers that look like some. The labels stay, blank:
        // hidden ones leave the axis titles no room, and those shrink to an
        // ellipsis.
        for (QAbstractAxis* axis : horizontal + vertical)
            if (auto* values = qobject_cast<QValueAxis*>(axis)) {
                values->setLabelsVisible(true);
                values->setTickType(QValueAxis::TicksFixed);
                values->setLabelFormat(" ");
                values->setRange(0, 1);
            }
        return;
    }
    qreal minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
    bool wholeX = true, wholeY = true;
    for (const auto& p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
        wholeX = wholeX && p.x() == std::floor(p.x());
        wholeY = wholeY && p.y() == std::floor(p.y());
    }
    if (!horizontal.isEmpty()) SetAxis(horizontal[0], minX, maxX, wholeX);
    if (!vertical.isEmpty()) SetAxis(vertical[0], minY, maxY, wholeY);
}
