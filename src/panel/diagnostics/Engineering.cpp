#include "panel/diagnostics/Engineering.h"

TEngineeringFrm* EngineeringFrm = nullptr;

TEngineeringFrm::TEngineeringFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("EngineeringFrm");
    setWindowTitle("Engineering Tuning Diagnostic");
    resize(640, 480);
    EngineeringFrm = this;
}

TEngineeringFrm::~TEngineeringFrm() {
    if (EngineeringFrm == this) EngineeringFrm = nullptr;
}
