#pragma once
// The model change dialog "Model Change". For now the empty window with its caption; its controls
// and commands come with its own work.
#include <QDialog>

class TModelForm : public QDialog {
    Q_OBJECT
public:
    explicit TModelForm(QWidget* parent = nullptr);
    ~TModelForm() override;
};

extern TModelForm* ModelForm;
