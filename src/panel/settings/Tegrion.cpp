#include "panel/settings/Tegrion.h"

TTegrionForm* TegrionForm = nullptr;

TTegrionForm::TTegrionForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TegrionForm");
    setWindowTitle("Tegrion Setup");
    resize(560, 420);
    TegrionForm = this;
}

TTegrionForm::~TTegrionForm() {
    if (TegrionForm == this) TegrionForm = nullptr;
}
