#pragma once
// The spare output test window. For now the empty window with its caption; its controls and
// commands come with its own work.
#include <QDialog>

class TSpareForm : public QDialog {
    Q_OBJECT
public:
    explicit TSpareForm(QWidget* parent = nullptr);
    ~TSpareForm() override;
};

extern TSpareForm* SpareForm;
