#include "panel/settings/joystick.h"

TJoystickFrm* JoystickFrm = nullptr;

TJoystickFrm::TJoystickFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("JoystickFrm");
    setWindowTitle("Joy Stick");
    resize(320, 300);
    JoystickFrm = this;
}

TJoystickFrm::~TJoystickFrm() {
    if (JoystickFrm == this) JoystickFrm = nullptr;
}
