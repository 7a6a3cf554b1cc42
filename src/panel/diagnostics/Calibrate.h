#pragma once
// The calibration dialog. For now the empty window with its caption; its controls and
// commands come with its own work.
#include <QDialog>

class TCalibrateFrm : public QDialog {
    Q_OBJECT
public:
    explicit TCalibrateFrm(QWidget* parent = nullptr);
    ~TCalibrateFrm() override;
};

extern TCalibrateFrm* CalibrateFrm;
