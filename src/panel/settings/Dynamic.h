#pragma once
// The dynamic force and materials window. For now the empty window with its caption; its controls
// and commands come with its own work.
#include <QDialog>

class TDynamicForm : public QDialog {
    Q_OBJECT
public:
    explicit TDynamicForm(QWidget* parent = nullptr);
    ~TDynamicForm() override;
};

extern TDynamicForm* DynamicForm;
