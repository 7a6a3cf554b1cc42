#pragma once
// Calibration 07: the cutter's X and Y constants from drawn and measured
// lengths, typed in or found from three digitized corners of a printed
// square, then ".ccalibrate" after the user confirms the change.
#include "link/Conversation.h"
#include "panel/diagnostics/hpgl.h"
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class TSerial;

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
    // The sides of the printed square in cutter units, and their texts as
    // they are sent.
    struct TSquare {
        long double x, y;
        std::string xText, yText;
    };

    void ShowCurrentCalibration();
    // False when the run ends here.
    bool DigitizeSquare();
    // The units and the sides, asked until valid and shown in the edits.
    TSquare AskSquare();
    // The printed form beside the main window.
    void ShowPrintedForm();
    // Draw mode, one-step jogs and the pen up at the origin.
    void PrepareDigitizing(TSerial& port);
    // The move there (unless empty), the prompt, then the position read in
    // a conversation that is left open; false when the run ends here.
    bool DigitizeCorner(const std::string& move, const char* prompt,
                        std::optional<TConversation>& talk, std::shared_ptr<TSerial>& port,
                        THpglPoint& corner);
    // The drawn sides and the rotation of the fit; false for one that is no
    // number.
    bool ShowFit(THpglOutput& fit);
    long double AskSize(const char* caption, const char* prompt, long double factor);
    void ConfirmAndSend();
    void ShowPrinterRows(bool on);
    std::vector<QWidget*> printerRows;
    bool running = false;
};

extern TCalibrateFrm* CalibrateFrm;
