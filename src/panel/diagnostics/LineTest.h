#pragma once
// The line-sensor test window "Line Sensor Test": a scan of reflectances
// step by step across a printed line, a sweep of the intensities 0 to 320,
// and one reading 2 s after the intensity was last changed.
#include <QDialog>

#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TRadioGroup;

class TLineTestForm : public QDialog {
    Q_OBJECT
public:
    explicit TLineTestForm(QWidget* parent = nullptr);
    ~TLineTestForm() override;

    QLineEdit* IntensityEB;  // "Intensity"
    QLineEdit* MoveLengthEB; // "Move Length (inches)"
    QLineEdit* StepSizeEB;   // "Step Size (0.001 inch)"
    TRadioGroup* DirectionRG = nullptr;
    QPushButton* StartB;
    QPushButton* StopB;
    QPushButton* SweepIntensityButton;
    QPlainTextEdit* Memo;
    QTimer* Timer; // 2000 ms, once per change

    bool StopRequested = false;
    // A reading fell due inside another conversation; it is taken after it.
    bool ReadingOwed = false;

    void StartBClick();
    void StopBClick();
    void SweepIntensityButtonClick();
    void IntensityEBChange();
    void TimerTimer();

private:
    // The reply to the intensity command, or what the port returned.
    std::string Reading(const std::string& intensity);
    // A relative move of distance units along the chosen axis, signed as
    // the direction says for a forward move.
    void Move(int64_t distance);
    void Exchange(const std::string& text, int limit, bool retry);
    bool IntensityOk();
    bool Halted() const;
    void AddLine(const std::string& line);
};

// Steps of a scan: the move length in cutter units, made even.
int64_t LineScanCount(const std::string& moveLength);
// The step in cutter units: the size rounded half up, toward zero.
int64_t LineScanStep(const std::string& stepSize);

extern TLineTestForm* LineTestForm;
