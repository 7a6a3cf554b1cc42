#include "shared/ui/ScreenPositionForm.h"

#include <QGuiApplication>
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
    return MakeScreenPosition(form.x(), form.y(), form.width(), form.height());
}

void CentreOnDesktop(QWidget& form) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect desktop = screen->availableGeometry();
    const QSize outer = form.frameGeometry().size();
    ApplyScreenPosition(form,
                        MakeScreenPosition(desktop.x() + (desktop.width() - outer.width()) / 2,
                                           desktop.y() + (desktop.height() - outer.height()) / 2,
                                           form.width(), form.height()));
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
