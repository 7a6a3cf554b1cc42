#pragma once
// The registration-mark setup "Tegrion Setup". For now the empty window with its caption; its
// controls and commands come with its own work.
#include <QDialog>

class TTegrionForm : public QDialog {
    Q_OBJECT
public:
    explicit TTegrionForm(QWidget* parent = nullptr);
    ~TTegrionForm() override;
};

extern TTegrionForm* TegrionForm;
