#include "panel/diagnostics/LineTest.h"

TLineTestForm* LineTestForm = nullptr;

TLineTestForm::TLineTestForm(QWidget* parent) : QDialog(parent) {
    setObjectName("LineTestForm");
    setWindowTitle("Line Sensor Test");
    resize(438, 569);
    LineTestForm = this;
}

TLineTestForm::~TLineTestForm() {
    if (LineTestForm == this) LineTestForm = nullptr;
}
