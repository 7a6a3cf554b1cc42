#pragma once
// Window positions on real windows, and the screen they are fitted to.
#include "shared/ScreenPosition.h"

#include <QPoint>

#include <vector>

class QWidget;

// Moves and sizes the form to a copy of pos fitted to the screen.
void ApplyScreenPosition(QWidget& form, const TScreenPosition& pos);
TScreenPosition GetScreenPosition(const QWidget& form);
// Places the form, its size kept, in the middle of the primary screen's
// desktop; fitted to the screen like a stored position.
void CentreOnDesktop(QWidget& form);
// Moves the form, its size kept, with its frame's top left at topLeft, or
// where PlaceClear finds room nearest to it: wholly on the free area of the
// screen that holds topLeft, and over no menu bar or button of the other
// windows shown.
void PlaceWindow(QWidget& form, QPoint topLeft);
// The same, wholly on that screen's free area but wherever the other
// windows are: a window the user works in beside another (the main window
// beside the picture of a calibration).
void MoveOntoScreen(QWidget& form, QPoint topLeft);
// The menu bars and buttons of every shown window but the form, in screen
// coordinates.
std::vector<TScreenPosition> MenuBarsAndButtons(const QWidget& form);
// Makes FitToScreen use the primary screen.
void InstallScreenSizeSource();
