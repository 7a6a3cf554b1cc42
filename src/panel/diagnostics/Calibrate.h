#pragma once
// Calibration 07: the cutter's X and Y constants from drawn and measured
// lengths, typed in or found from three digitized corners of a printed
// square, then ".ccalibrate" after the user confirms the change.
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <QDialog>

#include <cstdint>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

struct Tcaltable {
    const char* Model;
    int32_t XCounts; // nominal encoder counts per inch
    int32_t YCounts;
};

// Only the models whose nominal counts we know.
extern const Tcaltable CalibrationTable[4];

// Scales a and b by the same power of ten until both are whole (a value up
// to 0.01 beyond or 1e-7 short of a whole number counts). False for a
// non-finite value or when 20 rounds are not enough.
bool ScaleToIntegers(long double& a, long double& b);
TExtendedPoint IntPointToFloat(TPoint p);

class TCalibrateFrm : public QDialog {
    Q_OBJECT
public:
    explicit TCalibrateFrm(QWidget* parent = nullptr);
    ~TCalibrateFrm() override;

    // One run after DigitizeMode; a start while a run is active is ignored.
    void Calibrate();
    void FormCreate();

    bool DigitizeMode = false;
    int FullHeight = 0;

    QLineEdit* XDrawn;
    QLineEdit* XMeasured;
    QLineEdit* YDrawn;
    QLineEdit* YMeasured;
    QLineEdit* Xentered;
    QLineEdit* YEntered;
    QLineEdit* Rotation;
    QLabel* curcal;
    QPushButton* OKButton;
    QPushButton* CancelButton;

private:
    void ShowCurrentCalibration();
    // False when the run ends here.
    bool DigitizeSquare();
    long double AskSize(const char* caption, const char* prompt, long double factor);
    void ConfirmAndSend();
    void ShowPrinterRows(bool on);
    std::vector<QWidget*> printerRows;
    bool running = false;
};

extern TCalibrateFrm* CalibrateFrm;
