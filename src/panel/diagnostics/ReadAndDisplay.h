#pragma once
// A placeholder for a bit-file display: made at start-up, never shown.
#include <QDialog>

class TReadAndDisplayForm : public QDialog {
    Q_OBJECT
public:
    explicit TReadAndDisplayForm(QWidget* parent = nullptr);
    ~TReadAndDisplayForm() override;
};

extern TReadAndDisplayForm* ReadAndDisplayForm;
