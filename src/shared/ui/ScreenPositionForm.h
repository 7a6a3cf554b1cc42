#pragma once
// Window positions on real windows, and the screen they are fitted to.
#include "shared/ScreenPosition.h"

class QWidget;

// Moves and sizes the form to a copy of pos fitted to the screen.
void ApplyScreenPosition(QWidget& form, const TScreenPosition& pos);
TScreenPosition GetScreenPosition(const QWidget& form);
// Places the form, its size kept, in the middle of the primary screen's
// desktop; fitted to the screen like a stored position.
void CentreOnDesktop(QWidget& form);
// Makes FitToScreen use the primary screen.
void InstallScreenSizeSource();
