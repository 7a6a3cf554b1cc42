#pragma once
// The splash picture shown when the main window first comes up; it hides
// itself at the first tick of its 4 s timer after it was shown.
#include <QDialog>

class QTimer;
class TImage;

class TSplashForm : public QDialog {
    Q_OBJECT
public:
    explicit TSplashForm(QWidget* parent = nullptr);
    ~TSplashForm() override;

    TImage* lcomm;
    QTimer* Timer1; // 4000 ms, running from creation on

    void Timer1Timer();
};

extern TSplashForm* SplashForm;

// The product's splash artwork, 600 x 479 pixels, drawn by the program.
QPixmap SplashArtwork();
