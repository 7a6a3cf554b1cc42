#pragma once
// The jog window "Joy Stick". For now the empty window with its caption; its controls and
// commands come with its own work.
#include <QDialog>

class TJoystickFrm : public QDialog {
    Q_OBJECT
public:
    explicit TJoystickFrm(QWidget* parent = nullptr);
    ~TJoystickFrm() override;
};

extern TJoystickFrm* JoystickFrm;
