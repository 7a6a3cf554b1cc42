#pragma once
// The memory dump window. For now the empty window with its caption; its controls and
// commands come with its own work.
#include <QDialog>

class TMemoryForm : public QDialog {
    Q_OBJECT
public:
    explicit TMemoryForm(QWidget* parent = nullptr);
    ~TMemoryForm() override;
};

extern TMemoryForm* MemoryForm;
