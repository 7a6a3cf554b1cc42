#include "panel/diagnostics/CalToPrint.h"

TCalToPrintForm* CalToPrintForm = nullptr;

TCalToPrintForm::TCalToPrintForm(QWidget* parent) : QDialog(parent) {
    setObjectName("CalToPrintForm");
    setWindowTitle("Calibrate to printer target locations");
    resize(555, 667);
    CalToPrintForm = this;
}

TCalToPrintForm::~TCalToPrintForm() {
    if (CalToPrintForm == this) CalToPrintForm = nullptr;
}
