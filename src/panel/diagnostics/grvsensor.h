#pragma once
// The sensor display: eight labels that the main window's sensor loop fills
// while the window is visible.
#include <QDialog>

class QLabel;
class QPushButton;

class TGrvSensorForm : public QDialog {
    Q_OBJECT
public:
    explicit TGrvSensorForm(QWidget* parent = nullptr);
    ~TGrvSensorForm() override;

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QPushButton* Button1;

    // Hides the window, which ends the sensor loop.
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
};

extern TGrvSensorForm* GrvSensorForm;
