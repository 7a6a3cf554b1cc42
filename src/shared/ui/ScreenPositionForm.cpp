/*
 * Connects stored window positions to real QWidgets: applying one fits a copy to the screen first,
 * and reading one takes the frame's top left with the client size. PlaceWindow and MoveOntoScreen
 * share one path: MoveClearOf finds the screen under the point, settles the form's final frame
 * size, and lets PlaceClear choose a spot on that screen's free area, with or without the other
 * windows' menu bars and buttons to keep clear of.
 */
#include "shared/ui/ScreenPositionForm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>

#include <climits>

void ApplyScreenPosition(QWidget& form, const TScreenPosition& pos) {
    TScreenPosition fitted = pos;
    FitToScreen(fitted);
    form.move(fitted.Left, fitted.Top);
    form.resize(fitted.Width, fitted.Height);
}

TScreenPosition GetScreenPosition(const QWidget& form) {
    // For a top-level widget x() and y() give the frame's position, while width() and height()
    // give the client area's size.
    return MakeScreenPosition(form.x(), form.y(), form.width(), form.height());
}

void CentreOnDesktop(QWidget& form) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect desktop = screen->availableGeometry();
    // Centred by the frame's size but stored with the client size: a 1920x1040 desktop at 0,0 and
    // an 802x630 frame give left 559, top 205.
    const QSize outer = form.frameGeometry().size();
    ApplyScreenPosition(form,
                        MakeScreenPosition(desktop.x() + (desktop.width() - outer.width()) / 2,
                                           desktop.y() + (desktop.height() - outer.height()) / 2,
                                           form.width(), form.height()));
}

namespace {

TScreenPosition OnScreen(const QWidget& widget) {
    // Widget coordinates turned into screen coordinates, so areas taken from different windows
    // share one coordinate space.
    const QPoint topLeft = widget.mapToGlobal(QPoint(0, 0));
    return MakeScreenPosition(topLeft.x(), topLeft.y(), widget.width(), widget.height());
}

TScreenPosition AreaOf(const QScreen& screen) {
    const QRect free = screen.availableGeometry();
    return MakeScreenPosition(free.x(), free.y(), free.width(), free.height());
}

} // namespace

std::vector<TScreenPosition> MenuBarsAndButtons(const QWidget& form) {
    std::vector<TScreenPosition> areas;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window == &form || !window->isVisible() || window->windowType() == Qt::Popup ||
            window->windowType() == Qt::ToolTip)
            continue;
        for (const QMenuBar* bar : window->findChildren<QMenuBar*>())
            if (bar->isVisible() && bar->window() == window) areas.push_back(OnScreen(*bar));
        for (const QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (button->isVisible() && button->window() == window)
                areas.push_back(OnScreen(*button));
    }
    return areas;
}

namespace {

void MoveClearOf(QWidget& form, QPoint topLeft, const std::vector<TScreenPosition>& keepClear) {
    const QScreen* screen = QGuiApplication::screenAt(topLeft);
    // Screen fallbacks: the one holding the point, then the form's own, then the primary; with
    // none at all the form just moves to the point.
    if (!screen) screen = form.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return form.move(topLeft);
    // The size it will show with: its layout's, for texts changed just
    // before, and at its first show the size it takes then.
    form.ensurePolished();
    if (QLayout* layout = form.layout()) layout->activate();
    // adjustSize runs only before the first show and while nothing has resized the form, so a size
    // set by code or by the user stays.
    if (!form.isVisible() && !form.testAttribute(Qt::WA_Resized)) form.adjustSize();
    const QSize frame = form.frameGeometry().size();
    const TScreenPosition placed =
        PlaceClear(MakeScreenPosition(topLeft.x(), topLeft.y(), frame.width(), frame.height()),
                   AreaOf(*screen), keepClear);
    form.move(placed.Left, placed.Top);
}

} // namespace

void PlaceWindow(QWidget& form, QPoint topLeft) {
    MoveClearOf(form, topLeft, MenuBarsAndButtons(form));
}

void MoveOntoScreen(QWidget& form, QPoint topLeft) {
    MoveClearOf(form, topLeft, {});
}

void InstallScreenSizeSource() {
    SetScreenSizeSource([] {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // No screen at all: nothing to fit to.
        if (!screen) return TScreenSize{INT32_MAX, INT32_MAX};
        QSize size = screen->geometry().size();
        return TScreenSize{size.width(), size.height()};
    });
}
