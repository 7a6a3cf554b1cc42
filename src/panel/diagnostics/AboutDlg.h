#pragma once
// "About Sorvan Remote Panel": the program's name, its build and a notice.
#include <QDialog>

class QLabel;
class QPushButton;

extern const char* const BuildLabelText; // "Build 12-s 10-5-11"

class TAboutFrm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutFrm(QWidget* parent = nullptr);
    ~TAboutFrm() override;

    QLabel* ProductName;
    QLabel* LabelVersion;
    QLabel* LabelNotice;
    QPushButton* OKButton;

    // Every activation shows the build of this program.
    void FormActivate();

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
};

extern TAboutFrm* AboutFrm;
