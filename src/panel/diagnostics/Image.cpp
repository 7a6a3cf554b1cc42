/*
 * Draws the held pixmap from the widget's top-left corner at its own size, at the widget's size,
 * or fitted inside the widget with its shape kept; a new picture repaints.
 */
#include "panel/diagnostics/Image.h"

#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(const QPixmap& p) {
    picture = p;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (picture.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSize size = picture.size();
    // Stretch wins when both flags are set.
    if (Stretch)
        size = this->size();
    else if (Proportional)
        size = picture.size().scaled(this->size(), Qt::KeepAspectRatio);
    painter.drawPixmap(QRect(QPoint(0, 0), size), picture);
}
