/*
 * Formats each coordinate on its own, with three decimals in the unit metric selects.
 */
#include "shared/ui/PointEdits.h"

#include <QLineEdit>

void ShowPointInEdits(QLineEdit* editX, QLineEdit* editY, TPoint point, int metric) {
    editX->setText(QString::fromLatin1(UnitsToDisplayText(point.X, 3, metric)));
    editY->setText(QString::fromLatin1(UnitsToDisplayText(point.Y, 3, metric)));
}
