/*
 * Keeps one plain-text label per window as a busy notice, made on first use as a direct child and
 * reused after that. Each showing sets the text, sizes the label to it, pins it 4 pixels in from
 * the window's bottom-left corner and restarts its single-shot timer, so the newest text stays for
 * BusyNoticeMs from its own showing.
 */
#include "shared/ui/BusyNotice.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace {

const char* const NoticeName = "BusyNotice";

QLabel* MakeNotice(QWidget* window) {
    auto* label = new QLabel(window);
    label->setObjectName(NoticeName);
    label->setTextFormat(Qt::PlainText);
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::ToolTipBase);
    label->setForegroundRole(QPalette::ToolTipText);
    label->setFrameShape(QFrame::Box);
    label->setMargin(3);
    // The timer is the label's child, so it goes with the label, and ShowNoticeOver finds it by
    // type.
    auto* hide = new QTimer(label);
    hide->setObjectName("BusyNoticeTimer");
    hide->setSingleShot(true);
    hide->setInterval(BusyNoticeMs);
    QObject::connect(hide, &QTimer::timeout, label, &QWidget::hide);
    return label;
}

} // namespace

QWidget* WindowOfTheClick(QWidget* target) {
    // The modal widget comes first, then target's top-level window, then the active window; all
    // three may give null.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (target) return target->window();
    return QApplication::activeWindow();
}

QLabel* NoticeOver(QWidget* window) {
    return window ? window->findChild<QLabel*>(NoticeName, Qt::FindDirectChildrenOnly) : nullptr;
}

void ShowNoticeOver(QWidget* window, const QString& text) {
    if (!window) return;
    QLabel* label = NoticeOver(window);
    if (!label) label = MakeNotice(window);
    label->setText(text);
    label->adjustSize();
    // The y is clamped at 0 so a window shorter than the notice keeps the notice's top visible;
    // e.g. a window 20 high and a label 30 high give 20-30-4, which is negative, so y is 0.
    label->move(4, std::max(0, window->height() - label->height() - 4));
    label->show();
    label->raise();
    label->findChild<QTimer*>()->start();
}
