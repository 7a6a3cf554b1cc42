#include "panel/diagnostics/Calibrate.h"

TCalibrateFrm* CalibrateFrm = nullptr;

TCalibrateFrm::TCalibrateFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("CalibrateFrm");
    setWindowTitle("CALIBRATE DIAGNOSTIC MENU");
    resize(480, 360);
    CalibrateFrm = this;
}

TCalibrateFrm::~TCalibrateFrm() {
    if (CalibrateFrm == this) CalibrateFrm = nullptr;
}
