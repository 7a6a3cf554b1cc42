/*
 * Takes over the showing of each widget's tool tip. The filter shows the tip itself, notes the
 * time on the injectable clock and starts a 100 ms tick. Tick hides the tip once the pause has
 * passed, and stops when the tip is already gone.
 */
#include "shared/ui/HintPause.h"

#include "platform/Clock.h"

#include <QApplication>
#include <QHelpEvent>
#include <QRect>
#include <QToolTip>
#include <QWidget>

namespace {

constexpr int TickMs = 100;

} // namespace

THintHidePause::THintHidePause(std::chrono::milliseconds pause, QObject* parent)
    : QObject(parent), pause(pause) {
    timer.setInterval(TickMs);
    connect(&timer, &QTimer::timeout, this, &THintHidePause::Tick);
    qApp->installEventFilter(this);
}

void THintHidePause::Tick() {
    if (!shownAt || !QToolTip::isVisible()) {
        shownAt.reset();
        timer.stop();
        return;
    }
    if (GetClock().Steady() - *shownAt < pause) return;
    QToolTip::hideText();
    shownAt.reset();
    timer.stop();
}

bool THintHidePause::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Widgets without a tip keep Qt's own handling.
    if (widget->toolTip().isEmpty()) return false;
    // Qt's own hiding comes later, only should the ticks stop.
    const int backstopMs = int(2 * pause.count());
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), widget->toolTip(), widget,
                       QRect(), backstopMs);
    shownAt = GetClock().Steady();
    timer.start();
    // True consumes the event, so Qt does not show the tip a second time.
    return true;
}
