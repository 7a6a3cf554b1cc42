#pragma once
// The line sensor page "Line Sensor Menu". For now the window with the
// controls that the advanced mode shows and hides.
#include <QDialog>

class QLabel;
class QLineEdit;
class TRadioGroup;

class TLineMenuFrm : public QDialog {
    Q_OBJECT
public:
    explicit TLineMenuFrm(QWidget* parent = nullptr);
    ~TLineMenuFrm() override;

    QLabel* Label58;
    QLabel* LabelYTargetLocation;
    QLineEdit* SkewYTargetLocation;
    QLabel* Label66;
    QLabel* LabelXTargetLocation;
    QLineEdit* ScaleXTargetLocation;
    TRadioGroup* ScanDirection;
    TRadioGroup* SkewScanDirection;
    TRadioGroup* ScaleScanDirection;
};

extern TLineMenuFrm* LineMenuFrm;
