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
    // Writes the offset and size edits, always.
    void SaveToCutter();
    // Puts the opening values back and writes them as they were read.
    void RestoreOpening();

    // ---- handlers; a search started while one runs is ignored
    void FindSensorSizeButtonClick();
    void RetryButtonClick();
    void CancelButtonClick();

    TPoint OpeningOffset() const { return openingOffset; }
    TPoint OpeningSize() const { return openingSize; }

private:
    void Search();
    // False when the search ends here (the message shown).
    bool WaitForMotionEnd();
    bool ReadHead(TPoint& position);
    void ShowPoint(QLineEdit* x, QLineEdit* y, TPoint units);
    TPoint EditUnits(const QLineEdit* x, const QLineEdit* y) const;
    void WriteValues(TPoint offset, TPoint size);

    TPoint openingOffset;
    TPoint openingSize;
    bool searching = false;
    // Set by Cancel; the link's own request is cleared by the main
    // window's timer within seconds, long before a stuck wait would end.
    bool cancelled = false;
};

extern TTegrionForm* TegrionForm;

// Runs the dialog; without a port object it shows nothing.
void ShowTegrionSetup();
