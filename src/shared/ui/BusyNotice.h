#pragma once
// A refusal shown where the user clicked. The main window's status line is
// hidden behind a modal page or another window, so the refusal also shows
// as a short notice over the window the click was in.
#include <QString>

class QLabel;
class QWidget;

// How long a notice stays.
constexpr int BusyNoticeMs = 3000;

// The window the user works in: the modal one, else the active one, else
// the one that holds target (null for none).
QWidget* WindowOfTheClick(QWidget* target = nullptr);

// Shows text over the window's bottom edge for BusyNoticeMs; a later one
// replaces it. The notice is the window's child named "BusyNotice".
void ShowNoticeOver(QWidget* window, const QString& text);

// The notice over the window (tests), or null.
QLabel* NoticeOver(QWidget* window);
