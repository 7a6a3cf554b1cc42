#pragma once
// The engineering tuning window. For now the empty window with its caption; its controls and
// commands come with its own work.
#include <QDialog>

class TEngineeringFrm : public QDialog {
    Q_OBJECT
public:
    explicit TEngineeringFrm(QWidget* parent = nullptr);
    ~TEngineeringFrm() override;
};

extern TEngineeringFrm* EngineeringFrm;
