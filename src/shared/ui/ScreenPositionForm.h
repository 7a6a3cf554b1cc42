#pragma once
// Window positions on real windows, and the screen they are fitted to.
#include "shared/ScreenPosition.h"

class QWidget;

// Moves and sizes the form to a copy of pos fitted to the screen.
void ApplyScreenPosition(QWidget& form, const TScreenPosition& pos);
TScreenPosition GetScreenPosition(const QWidget& form);
// Makes FitToScreen use the primary screen.
void InstallScreenSizeSource();
