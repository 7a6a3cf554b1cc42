#pragma once
// The motor-position capture window. For now the empty window with its caption; its controls and
// commands come with its own work.
#include <QDialog>

class TmotorposForm : public QDialog {
    Q_OBJECT
public:
    explicit TmotorposForm(QWidget* parent = nullptr);
    ~TmotorposForm() override;
};

extern TmotorposForm* motorposForm;
