#pragma once
// What every cutter settings page shares: shown without being modal while
// its values are read, then the error message or the modal page, and on
// OK only what changed written back; the distance edits rewritten as the
// cutter will hold them; rows enabled together. A page is its controls, a
// table of its settings and its own rules.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class QBoxLayout;
class QGridLayout;
class QPushButton;
class QTimer;
class QWidget;
class TRadioGroup;

// "An error occurred reading parameters from cutter." CR "Correct ...".
extern const char* const ReadParametersErrorText;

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
    // True for a page of the cutter's values alone: on the "none" port it
    // shows no values, and its close checks and writes nothing.
    virtual bool CutterValuesOnly() const { return true; }
    // The page is open so on the "none" port.
    bool WithoutCutter = false;

    void done(int result) override;
};

// The pattern of a page: prepare the port (nothing shown without a port
// object), a 5 s time-out, the jog window hidden, the page shown with OK
// and Cancel disabled while loading, then the message or the modal page;
// OK saves, and a write that failed shows LostCommunicationText. The load
// and the save are conversations with the cutter of the given name (the
// window's title when empty); a page asked for inside another one's wait
// does nothing.
void ShowSettingsPage(TSettingsPage& page, const std::string& name = {});
// Runs a page's writes on an error count started afresh; a write that failed,
// or a port that went, shows LostCommunicationText.
void ReportFailedWrites(const std::function<void()>& writes);
// After a page's load, complete unless it stopped early: True when the
// main window's port is still there with its error flag clear, else False
// with ReadParametersErrorText shown.
bool LoadSucceeded(bool complete);
// Runs one write with the port's error flag cleared first: True when the
// port is still there and the flag still clear, so the write went through.
bool WentThrough(const std::function<void()>& write);

// After a page's first requests: True when the main window's port is
// still there and has seen at most one error, so the loading goes on.
bool LoadingMayGoOn();

// The edit's text as the cutter will hold it, in decimals after the
// settings' units, for steps of factor/1016 inch.
std::string NormalizedDistanceText(const std::string& text, int decimals, long double factor);
// Rewrites the edit with that text, marked modified, when it differs.
void NormalizeEditValue(QLineEdit* edit, int decimals, long double factor);

// A page's distance edit and how the cutter holds it.
template <class Page> struct TDistanceEdit {
    QLineEdit* Page::*edit;
    int decimals;
    long double factor;
};

// Rewrites its distance edits once, a while after the last change of any
// of them; each change restarts the wait, typed or set by code.
class TDistanceNormalizer {
public:
    // The timer is the page's (interval and single shot set here). While
    // *leaveEmpty holds (a page open without a cutter), an empty edit stays
    // empty: no value is shown where the cutter gave none.
    TDistanceNormalizer(QTimer* timer, int intervalMs, const bool* leaveEmpty = nullptr);
    void Add(QLineEdit* edit, int decimals, long double factor);
    template <class Page, size_t N> void Add(Page& page, const TDistanceEdit<Page> (&table)[N]) {
        for (const TDistanceEdit<Page>& d : table)
            Add(page.*d.edit, d.decimals, d.factor);
    }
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
    const bool* leaveEmpty;
    std::vector<TEdit> edits;
};

// The page's buttons, in this order at the right of a row at the foot of
// layout.
void AddButtonRow(QBoxLayout* layout, std::initializer_list<QWidget*> buttons);

// A row of a page (edit, caption, range label) enabled or disabled as one.
void SetRowEnabled(std::initializer_list<QWidget*> row, bool enabled);

// The grid columns of a row's caption, range label and edit.
using TRowColumns = std::array<int, 3>;
constexpr TRowColumns RangeBeforeEdit{0, 1, 2};
constexpr TRowColumns EditBeforeRange{0, 2, 1};

// One row of a page's table: caption, range label and edit, their object
// names and texts. A row without a range label has no range member.
template <class Page> struct TPageRow {
    QLabel* Page::*caption;
    QLabel* Page::*range;
    QLineEdit* Page::*edit;
    const char* names[3];
    const char* captionText;
    const char* rangeText; // nullptr: set by the units
    const char* hint;
    const char* captionHint = nullptr;
    TRowColumns columns = RangeBeforeEdit;
    bool hidden = false; // caption and edit never visible
};

// The headings "Description", "Range" and "Value" on line 0; the next line.
int AddRowHeadings(QWidget* sheet, QGridLayout* grid);
// Names a row's caption, range label (when there is one) and edit, gives the
// edit its hint (and the caption its own), puts them on the line in the
// row's columns and hides caption and edit of a hidden row.
void PlaceRow(QGridLayout* grid, int line, std::array<QWidget*, 3> row, const char* const names[3],
              const char* hint, const char* captionHint, const TRowColumns& columns, bool hidden);

// Makes the rows on sheet from the line on, one line each; the line after
// the last. A row type may add fields of its own to TPageRow.
template <class Page, class Row, size_t N>
int AddRows(Page& page, QWidget* sheet, QGridLayout* grid, int line, const Row (&rows)[N]) {
    for (const TPageRow<Page>& row : rows) {
        QLabel* caption = page.*row.caption = new QLabel(row.captionText, sheet);
        QLabel* range = nullptr;
        if (row.range)
            range = page.*row.range = new QLabel(row.rangeText ? row.rangeText : "", sheet);
        QLineEdit* edit = page.*row.edit = new QLineEdit(sheet);
        PlaceRow(grid, line++, {caption, range, edit}, row.names, row.hint, row.captionHint,
                 row.columns, row.hidden);
    }
    return line;
}
// The rows under the headings.
template <class Page, class Row, size_t N>
int AddPageRows(Page& page, QWidget* sheet, QGridLayout* grid, const Row (&rows)[N]) {
    return AddRows(page, sheet, grid, AddRowHeadings(sheet, grid), rows);
}

// A page's label (or other widget) whose text follows the units, inch or
// centimetre.
template <class Page, class Widget = QLabel> struct TUnitLabel {
    Widget* Page::*label;
    const char* inch;
    const char* centimetre;
};
// Toption.Units is inches.
bool InchUnits();
// The labels' texts, or the widgets' hints, for the units.
template <class Page, size_t N>
void ShowUnitLabels(Page& page, const TUnitLabel<Page> (&labels)[N]) {
    const bool inch = InchUnits();
    for (const TUnitLabel<Page>& u : labels)
        (page.*u.label)->setText(inch ? u.inch : u.centimetre);
}
template <class Page, class Widget, size_t N>
void ShowUnitHints(Page& page, const TUnitLabel<Page, Widget> (&hints)[N]) {
    const bool inch = InchUnits();
    for (const TUnitLabel<Page, Widget>& u : hints)
        (page.*u.label)->setToolTip(inch ? u.inch : u.centimetre);
}

// A page's radio group: its object name, caption, items in columns, hint.
template <class Page> struct TGroupSpec {
    TRadioGroup* Page::*group;
    const char* name;
    const char* caption;
    std::vector<std::string> items;
    int columns;
    const char* hint;
};
TRadioGroup* MakeRadioGroup(QWidget* parent, const char* name, const char* caption,
                            const std::vector<std::string>& items, int columns, const char* hint);
template <class Page> TRadioGroup* MakeRadioGroup(Page& page, const TGroupSpec<Page>& g) {
    return page.*g.group = MakeRadioGroup(&page, g.name, g.caption, g.items, g.columns, g.hint);
}
// A radio group compared with the index remembered at the load: a selection
// that differs goes to write, and what the group then shows is remembered
// once that write went through.
void SaveChangedItem(const TRadioGroup& group, int& remembered,
                     const std::function<void(int)>& write);

// The knife rows that the mode and the dynamic force switch, on the pages
// that show them: edit, caption and unit label each.
struct TKnifeRows {
    std::array<QWidget*, 3> knifeOffset, holeDistance, tearSize, force, drawSpeed;
};
template <class Page> TKnifeRows KnifeRowsOf(const Page& p) {
    return {{p.KnifeOffset, p.LabelKnifeOffset, p.LabelUnitsKnifeOffset},
            {p.HoleDistance, p.LabelHoleDistance, p.LabelUnitsHoleDistance},
            {p.TearSize, p.LabelTearSize, p.LabelUnitsTearSize},
            {p.Force, p.LabelForce, p.LabelUnitsForce},
            {p.DrawSpeed, p.LabelDrawSpeed, p.LabelUnitsDrawSpeed}};
}
// Cut enables the knife offset, Pounce the hole distance and tear size,
// Draw none of them; another index changes nothing.
void EnableModeRows(const TKnifeRows& rows, int modeIndex);
// With the dynamic force on (index 0) its table sets force and draw speed.
void EnableForceRows(const TKnifeRows& rows, int dynamicForceIndex);

// The hourglass while a page's or window's writes run.
struct TWaitCursor {
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Latin-1 texts between the cutter's bytes and the widgets.
std::string EditText(const QLineEdit* edit);
void SetEditText(QLineEdit* edit, const std::string& text);

// Time given to the cutter to act, with the windows kept alive: with no
// cutter ("none", or the port gone) there is none to give.
void WaitForTheCutter(std::chrono::milliseconds duration);
