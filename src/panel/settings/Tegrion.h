#pragma once
// The registration-mark setup "Tegrion Setup": the cutter scans a printed
// rectangle's three targets, the sensor's spot size follows from the
// distances it measured, and its offset from where the user then brings
// the carriage. OK writes what the edits show; Cancel what was in effect
// when the dialog opened.
#include "shared/StringUtils.h"

#include <QDialog>
#include <QRect>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The windows beside the dialog, which live above this library: the main
// window sets itself here.
class TTegrionWindows {
public:
    virtual ~TTegrionWindows() = default;
    // Shows the calibration picture at the screen's top left; its frame.
    virtual QRect ShowPicture() = 0;
    virtual void HidePicture() = 0;
    // The main window's frame, and a move of its top left corner.
    virtual QRect MainWindowFrame() = 0;
    virtual void MoveMainWindow(QPoint topLeft) = 0;
};

TTegrionWindows* GetTegrionWindows();
void SetTegrionWindows(TTegrionWindows* windows);

// The scan's answer, in cutter units.
struct TTargetScan {
    TPoint Origin, Skew, Scale;
};
// Six whole numbers separated by ","; nullopt when one is missing or not
// whole.
std::optional<TTargetScan> ParseTargetScan(const std::string& reply);
// The spot size from a scan of a rectangle of r units; a target found on
// the far side of the origin is mirrored about it first.
TPoint SensorSizeFromScan(TTargetScan scan, TPoint r);

extern const char* const TargetsNotFoundText;
extern const char* const MotionNotFinishedText; // "Cutter did not finish moving"

class TTegrionForm : public QDialog {
    Q_OBJECT
public:
    explicit TTegrionForm(QWidget* parent = nullptr);
    ~TTegrionForm() override;

    QPlainTextEdit* ProcedureMemo;
    QLabel* LabelXSize;
    QLineEdit* XSize;
    QLabel* LabelYSize;
    QLineEdit* YSize;
    QLabel* LabelXSensorOffset;
    QLineEdit* FindSensorOffsetX;
    QLabel* LabelYSensorOffset;
    QLineEdit* FindSensorOffsetY;
    QLabel* LabelSensorSize;
    QLineEdit* SensorSize;
    QLabel* LabelYSensorSize;
    QLineEdit* YSensorSize;
    QPushButton* FindSensorSizeButton;
    QPushButton* RetryButton;
    QPushButton* OKButton;
    QPushButton* CancelButton;

    // Range labels, the default rectangle, the opening values and the
    // windows' placement.
    void LoadFromCutter();
    // Writes the offset and size edits, always; a pair with an empty edit
    // (a value never read) is left alone.
    void SaveToCutter();
    // Puts the opening values back and writes those that were read.
    void RestoreOpening();
    // Cancel, Escape and the close box: a running search stops.
    void reject() override;

    // ---- handlers; a search started while one runs is ignored
    void FindSensorSizeButtonClick();
    void RetryButtonClick();
    void CancelButtonClick();

    TPoint OpeningOffset() const { return openingOffset; }
    TPoint OpeningSize() const { return openingSize; }
    // The opening read was answered with whole numbers.
    bool OffsetKnown() const { return offsetKnown; }
    bool SizeKnown() const { return sizeKnown; }

private:
    void Search();
    // False when the search ends here (the message shown).
    bool WaitForMotionEnd();
    bool ReadHead(TPoint& position);
    void ShowPoint(QLineEdit* x, QLineEdit* y, TPoint units);
    // Empty edits for a value that is not known.
    void ShowOpening(QLineEdit* x, QLineEdit* y, TPoint units, bool known);
    TPoint EditUnits(const QLineEdit* x, const QLineEdit* y) const;
    // Null when either edit is empty.
    std::optional<TPoint> EditValue(const QLineEdit* x, const QLineEdit* y) const;
    // Each only when known, and only on the port there is: a port that went
    // away is not opened again.
    void WriteValues(std::optional<TPoint> offset, std::optional<TPoint> size);

    TPoint openingOffset;
    TPoint openingSize;
    bool offsetKnown = false;
    bool sizeKnown = false;
    bool searching = false;
    // Set by Cancel; the link's own request is cleared by the main
    // window's timer within seconds, long before a stuck wait would end.
    bool cancelled = false;

protected:
    void showEvent(QShowEvent* event) override;
};

extern TTegrionForm* TegrionForm;

// Runs the dialog; without a port object it shows nothing.
void ShowTegrionSetup();
