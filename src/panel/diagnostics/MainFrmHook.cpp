/*
 * Keeps the main window's hook in a process-wide atomic pointer, and fits a chart's first
 * horizontal and vertical axes to the bounding box of a list of points.
 */
#include "panel/diagnostics/MainFrmHook.h"

#include <QChart>
#include <QValueAxis>

#include <algorithm>
#include <atomic>

namespace {
std::atomic<TMainFrmHook*> mainFrmHook{nullptr};
}

TMainFrmHook* GetMainFrmHook() {
    return mainFrmHook.load();
}

void SetMainFrmHook(TMainFrmHook* hook) {
    mainFrmHook.store(hook);
}

void SetAxisRanges(QChart* chart, const QList<QPointF>& points) {
    if (points.isEmpty()) return;
    qreal minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
    for (const auto& p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    const auto horizontal = chart->axes(Qt::Horizontal);
    const auto vertical = chart->axes(Qt::Vertical);
    // A zero span is widened by one, so points whose x values are all 5 give a 5..6 axis rather
    // than an empty range.
    if (!horizontal.isEmpty()) horizontal[0]->setRange(minX, maxX == minX ? minX + 1 : maxX);
    if (!vertical.isEmpty()) vertical[0]->setRange(minY, maxY == minY ? minY + 1 : maxY);
}
