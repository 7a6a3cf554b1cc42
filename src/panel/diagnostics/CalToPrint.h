#pragma once
// The picture of the printer targets for calibration. For now the empty window with its caption;
// its controls and commands come with its own work.
#include <QDialog>

class TCalToPrintForm : public QDialog {
    Q_OBJECT
public:
    explicit TCalToPrintForm(QWidget* parent = nullptr);
    ~TCalToPrintForm() override;
};

extern TCalToPrintForm* CalToPrintForm;
