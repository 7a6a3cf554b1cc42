#pragma once
// What the diagnostics windows ask of the main window beyond the link
// (TMainLink): the main window sets itself here, so this library never
// depends on the main window's.
#include <QList>
#include <QPointF>

class QChart;
class QChartView;
class QXYSeries;

class TMainFrmHook {
public:
    virtual ~TMainFrmHook() = default;
    // Terminal mode on or off: the menu check, the window's flag and the
    // port object's terminal_mode.
    virtual void SetTerminalMode(bool on) = 0;
    // Moves the main window's left edge (screen x), its top kept.
    virtual void SetLeft(int left) { (void)left; }
    // The tuning chart, its six series (1 to 6) and the switch to it.
    virtual QChartView* TuningChart() { return nullptr; }
    virtual QXYSeries* TuningSeries(int /*n*/) { return nullptr; }
    virtual void ShowChart() {}
};

// The main window, or null (tests, or before it is made).
TMainFrmHook* GetMainFrmHook();
void SetMainFrmHook(TMainFrmHook* hook);

// Both axes of the chart to the span of the points: a value axis does not
// follow added points. An axis whose values are all whole labels whole
// numbers only. No points: the axes show no numbers.
void SetAxisRanges(QChart* chart, const QList<QPointF>& points);
