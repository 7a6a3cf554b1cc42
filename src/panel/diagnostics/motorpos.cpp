#include "panel/diagnostics/motorpos.h"

TmotorposForm* motorposForm = nullptr;

TmotorposForm::TmotorposForm(QWidget* parent) : QDialog(parent) {
    setObjectName("motorposForm");
    setWindowTitle("Collecting Motor Position");
    resize(359, 301);
    setWindowFlag(Qt::WindowStaysOnTopHint);
    motorposForm = this;
}

TmotorposForm::~TmotorposForm() {
    if (motorposForm == this) motorposForm = nullptr;
}
