#include "panel/diagnostics/spare.h"

TSpareForm* SpareForm = nullptr;

TSpareForm::TSpareForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SpareForm");
    setWindowTitle("Spare Output Diagnostic");
    resize(649, 475);
    SpareForm = this;
}

TSpareForm::~TSpareForm() {
    if (SpareForm == this) SpareForm = nullptr;
}
