#pragma once
// What every cutter settings page shares: shown without being modal while
// its values are read, then the error message or the modal page, and on
// OK only what changed written back; the distance edits rewritten as the
// cutter will hold them; rows enabled together. A page is its controls, a
// table of its settings and its own rules.
#include <QDialog>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

// "An error occurred reading parameters from cutter." CR "Correct ...".
extern const char* const ReadParametersErrorText;
extern const char* const LostCommunicationText; // "lost communication with cutter"

class TSettingsPage : public QDialog {
    Q_OBJECT
public:
    explicit TSettingsPage(QWidget* parent = nullptr);

    // Made here, placed by the page.
    QPushButton* OKButton;
    QPushButton* CancelButton;

    // Reads every value into the controls and remembered values; False
    // when the loading stopped early, which counts as a failed load.
    virtual bool LoadFromCutter() = 0;
    // Writes what differs from its remembered value.
    virtual void SaveToCutter() = 0;
    // Before the page shows for loading: unit labels, the active tab.
    virtual void PrepareLoading() {}
    // Asked at every close of the modal page; False keeps it open.
    virtual bool FormCloseQuery() { return true; }

    void done(int result) override;
};

// The pattern of a page: prepare the port (nothing shown without a port
// object), a 5 s time-out, the jog window hidden, the page shown with OK
// and Cancel disabled while loading, then the message or the modal page;
// OK saves, and a write that failed shows LostCommunicationText.
void ShowSettingsPage(TSettingsPage& page);

// The edit's text as the cutter will hold it, in decimals after the
// settings' units, for steps of factor/1016 inch.
std::string NormalizedDistanceText(const std::string& text, int decimals, long double factor);
// Rewrites the edit with that text, marked modified, when it differs.
void NormalizeEditValue(QLineEdit* edit, int decimals, long double factor);

// Rewrites its distance edits once, a while after the last change of any
// of them; each change restarts the wait, typed or set by code.
class TDistanceNormalizer {
public:
    // The timer is the page's (interval and single shot set here).
    TDistanceNormalizer(QTimer* timer, int intervalMs);
    void Add(QLineEdit* edit, int decimals, long double factor);
    // The change handler: stops and restarts the timer.
    void EditChange();
    // The timer handler: stops it and normalises every edit.
    void TimerTimer();

private:
    struct TEdit {
        QLineEdit* edit;
        int decimals;
        long double factor;
    };
    QTimer* timer;
    std::vector<TEdit> edits;
};

// A row of a page (edit, caption, range label) enabled or disabled as one.
void SetRowEnabled(std::initializer_list<QWidget*> row, bool enabled);

// Latin-1 texts between the cutter's bytes and the widgets.
std::string EditText(const QLineEdit* edit);
void SetEditText(QLineEdit* edit, const std::string& text);

// Lets the time pass on the panel's clock with the windows kept alive
// (events processed at least every 50 ms).
void WaitProcessingEvents(std::chrono::milliseconds duration);
