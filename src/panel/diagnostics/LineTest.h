#pragma once
// The line-sensor test window. For now the empty window with its caption; its controls and
// commands come with its own work.
#include <QDialog>

class TLineTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TLineTestForm(QWidget* parent = nullptr);
    ~TLineTestForm() override;
};

extern TLineTestForm* LineTestForm;
