#pragma once
// "Tuning Equation ": the diagram of the servo tuning equation that the
// engineering tuning window shows.
#include <QDialog>

class TImage;

class TTuningForm : public QDialog {
    Q_OBJECT
public:
    explicit TTuningForm(QWidget* parent = nullptr);
    ~TTuningForm() override;

    TImage* Image1;
};

extern TTuningForm* TuningForm;

// The diagram, 655 x 527 pixels, drawn by the program.
QPixmap TuningDiagram();
