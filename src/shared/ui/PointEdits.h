#pragma once
// Showing a cutter position in a pair of edit boxes.
#include "shared/StringUtils.h"

class QLineEdit;

// X and Y as inch or centimetre texts with 3 decimals.
void ShowPointInEdits(QLineEdit* editX, QLineEdit* editY, TPoint point, int metric);
