/*
 * Gives the settings pages their common run and their building blocks. ShowSettingsPage reads the
 * values inside one conversation, with the page shown non-modal and its buttons disabled, judges
 * the read with LoadSucceeded, runs the page modally in a counted nested loop, and on OK writes
 * inside a second conversation through ReportFailedWrites. The main port's error_count and
 * error_flag are the state these share: LoadingMayGoOn reads the count partway through a load,
 * WentThrough and SaveChangedItem check the flag for each write, and ReportFailedWrites restarts
 * the count. Helpers also build rows and radio groups, rewrite distance edits after a pause, and
 * enable knife rows by mode and force.
 */
#include "panel/settings/SettingsPage.h"

#include "link/Conversation.h"
#include "link/MainLink.h"
#include "link/serial.h"
#include "panel/settings/joystick.h"
#include "shared/Dialogs.h"
#include "shared/EventNesting.h"
#include "shared/Option.h"
#include "shared/StringUtils.h"
#include "shared/ui/RadioGroup.h"
#include "shared/utils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

const char* const ReadParametersErrorText =
    "An error occurred reading parameters from cutter.\rCorrect communication problem, bring up "
    "menu again";

namespace {

// Rows enabled by the Mode index: knife offset, hole distance, tear size.
const bool modeRows[3][3] = {
    {true, false, false},  // Cut
    {false, false, false}, // Draw
    {false, true, true},   // Pounce
};

// Switches edit, caption and unit label of one knife row together.
void EnableRow(const std::array<QWidget*, 3>& row, bool enabled) {
    for (QWidget* widget : row)
        widget->setEnabled(enabled);
}

} // namespace

// OK and Cancel go through accept and reject, so both reach done and its close check.
TSettingsPage::TSettingsPage(QWidget* parent)
    : QDialog(parent), OKButton(new QPushButton("OK", this)),
      CancelButton(new QPushButton("Cancel", this)) {
    OKButton->setObjectName("OKButton");
    OKButton->setToolTip("Save Data to Cutter");
    CancelButton->setObjectName("CancelButton");
    CancelButton->setToolTip("Do not save any changes.");
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TSettingsPage::done(int result) {
    // FormCloseQuery can keep the page open only while it runs modally with a cutter; during the
    // non-modal load and on the "none" port every close goes through.
    if (isModal() && !WithoutCutter && !FormCloseQuery()) return;
    QDialog::done(result);
}

namespace {

// Neither the last cutter's values nor what an empty reply reads as.
void ShowNoValues(QWidget& page) {
    // Edits are emptied and groups left with no item (-1), so nothing reads as a value the cutter
    // gave.
    for (QLineEdit* edit : page.findChildren<QLineEdit*>())
        edit->clear();
    for (TRadioGroup* group : page.findChildren<TRadioGroup*>())
        group->SetItemIndex(-1);
}

} // namespace

void ShowSettingsPage(TSettingsPage& page, const std::string& name) {
    // An empty name falls back to the page's title, e.g. "Options Menu".
    const std::string talkName = name.empty() ? page.windowTitle().toStdString() : name;
    std::shared_ptr<TSerial> port;
    {
        // Refused inside another conversation's wait: the port's error
        // count and time-out stay the running one's, the page as it was.
        const TConversation load(talkName, TReady::Prepared);
        // A refused conversation leaves the page hidden and its buttons as they were.
        if (!load) return;
        page.OKButton->setEnabled(false);
        page.CancelButton->setEnabled(false);
        port = load.Port();
        // It stays so after the page closes.
        port->set_timeout(TimeTextToDays("00:00:05"));
        if (JoystickFrm) JoystickFrm->hide();
        // Called before show, so unit labels and tabs are right while the values arrive.
        page.PrepareLoading();
        page.setModal(false);
        page.show();
        const bool complete = page.LoadFromCutter();
        // Hidden before any error message, so a failed load leaves no page on screen.
        page.hide();
        if (!LoadSucceeded(complete)) return;
        // The load's port is dropped for the main window's current one, which LoadSucceeded has
        // just found present.
        port = MainComPort();
    }
    // "No Comm Port": every reply was empty and nothing can be written.
    const bool withoutCutter = port->is_none() && page.CutterValuesOnly();
    if (withoutCutter) ShowNoValues(page);
    page.OKButton->setEnabled(true);
    page.CancelButton->setEnabled(true);
    // Read by done while the modal page runs, then reset once it closes.
    page.WithoutCutter = withoutCutter;
    // The modal page talks in conversations of its own buttons; its loop
    // counts itself, like every wait.
    const int result = RunNestedLoop(TNestedLoop::Modal, [&page] { return page.exec(); });
    page.WithoutCutter = false;
    // Cancel, any other close, or a cutter-only page without a cutter ends with no save
    // conversation.
    if (result != QDialog::Accepted || withoutCutter) return;
    const TConversation save(talkName, TReady::AsItIs);
    if (!save) return;
    ReportFailedWrites([&page] { page.SaveToCutter(); });
}

void ReportFailedWrites(const std::function<void()>& writes) {
    // Counted afresh, so a failed write is not taken for success.
    if (const std::shared_ptr<TSerial> port = MainComPort()) port->error_count.store(0);
    writes();
    const std::shared_ptr<TSerial> port = MainComPort();
    // One warning covers every failed write; a port that vanished counts as failure too.
    if (!port || port->error_count.load() > 0)
        GetDialogs().ShowMessage(LostCommunicationText, TDialogKind::Warning);
}

bool LoadSucceeded(bool complete) {
    // The port may have gone while loading (its device was removed).
    const std::shared_ptr<TSerial> port = MainComPort();
    // An early stop (complete false) shows the message even on a healthy port.
    if (complete && port && !port->error_flag.load()) return true;
    GetDialogs().ShowMessage(ReadParametersErrorText, TDialogKind::Warning);
    return false;
}

bool WentThrough(const std::function<void()>& write) {
    std::shared_ptr<TSerial> port = MainComPort();
    // With no port the write still runs, and the result is False.
    if (port) port->error_flag.store(false);
    write();
    port = MainComPort();
    return port && !port->error_flag.load();
}

bool LoadingMayGoOn() {
    const std::shared_ptr<TSerial> port = MainComPort();
    // A count of 0 or 1 goes on; 2 or more stops the load.
    return port && port->error_count.load() <= 1;
}

// ---- distance edits

std::string NormalizedDistanceText(const std::string& text, int decimals, long double factor) {
    const int units = GetOption().Units;
    return ScaledUnitsToDisplayText(DisplayTextToScaledUnits(text, units, factor), units, decimals,
                                    factor);
}

void NormalizeEditValue(QLineEdit* edit, int decimals, long double factor) {
    const std::string text = EditText(edit);
    const std::string normal = NormalizedDistanceText(text, decimals, factor);
    // Rewriting the text raises textChanged, which restarts the normalizer's timer; skipping an
    // unchanged text ends that cycle after one extra pass.
    if (normal == text) return;
    SetEditText(edit, normal);
    // After the text: setting a text clears the flag.
    edit->setModified(true);
}

TDistanceNormalizer::TDistanceNormalizer(QTimer* t, int intervalMs, const bool* leaveEmpty)
    : timer(t), leaveEmpty(leaveEmpty) {
    // Single shot and stopped, so nothing is rewritten before the first change.
    timer->setInterval(intervalMs);
    timer->setSingleShot(true);
    timer->stop();
    // The timer is the connection's context, so the handler goes when the timer does.
    QObject::connect(timer, &QTimer::timeout, timer, [this] { TimerTimer(); });
}

void TDistanceNormalizer::Add(QLineEdit* edit, int decimals, long double factor) {
    edits.push_back({edit, decimals, factor});
    QObject::connect(edit, &QLineEdit::textChanged, timer, [this] { EditChange(); });
}

void TDistanceNormalizer::EditChange() {
    // Stopping first makes every change start a full interval again, so three quick keystrokes
    // give one rewrite.
    timer->stop();
    timer->start();
}

void TDistanceNormalizer::TimerTimer() {
    timer->stop();
    // A null pointer never keeps an edit empty.
    const bool keepEmpty = leaveEmpty && *leaveEmpty;
    for (const TEdit& e : edits)
        if (!keepEmpty || !e.edit->text().isEmpty())
            NormalizeEditValue(e.edit, e.decimals, e.factor);
}

void AddButtonRow(QBoxLayout* layout, std::initializer_list<QWidget*> buttons) {
    auto* row = new QHBoxLayout;
    // The stretch pushes the buttons to the right end of the row.
    row->addStretch(1);
    for (QWidget* button : buttons)
        row->addWidget(button);
    layout->addLayout(row);
}

void SetRowEnabled(std::initializer_list<QWidget*> row, bool enabled) {
    for (QWidget* widget : row)
        widget->setEnabled(enabled);
}

int AddRowHeadings(QWidget* sheet, QGridLayout* grid) {
    // A long caption would otherwise touch the range beside it.
    grid->setHorizontalSpacing(12);
    int column = 0;
    for (const char* heading : {"Description", "Range", "Value"})
        grid->addWidget(new QLabel(heading, sheet), 0, column++);
    // The first line free for rows under the headings.
    return 1;
}

void PlaceRow(QGridLayout* grid, int line, std::array<QWidget*, 3> row, const char* const names[3],
              const char* hint, const char* captionHint, const TRowColumns& columns, bool hidden) {
    for (size_t i = 0; i < row.size(); ++i) {
        // A row without a range label passes null there; its name is skipped with it.
        if (!row[i]) continue;
        row[i]->setObjectName(names[i]);
        grid->addWidget(row[i], line, columns[i]);
    }
    // row[2] is the edit, whatever column it takes; with EditBeforeRange the edit sits in column 1
    // and the range in column 2.
    row[2]->setToolTip(hint);
    if (captionHint) row[0]->setToolTip(captionHint);
    if (hidden) {
        // The range label, if any, stays visible on a hidden row.
        row[0]->setVisible(false);
        row[2]->setVisible(false);
    }
}

bool InchUnits() {
    // Any other units value, 1 included, is metric.
    return GetOption().Units == 0;
}

TRadioGroup* MakeRadioGroup(QWidget* parent, const char* name, const char* caption,
                            const std::vector<std::string>& items, int columns, const char* hint) {
    auto* group = new TRadioGroup(caption, items, columns, parent);
    group->setObjectName(name);
    group->setToolTip(hint);
    return group;
}

void SaveChangedItem(const TRadioGroup& group, int& remembered,
                     const std::function<void(int)>& write) {
    const int index = group.ItemIndex();
    if (index == remembered) return;
    // On failure remembered stays, so the next save retries. On success the group is read again,
    // since write may have changed it, as SaveModel does when it restores the old choice.
    if (WentThrough([&] { write(index); })) remembered = group.ItemIndex();
}

void EnableModeRows(const TKnifeRows& rows, int modeIndex) {
    // -1 (no mode chosen) and other out-of-range indexes leave every row as it is.
    if (modeIndex < 0 || modeIndex > 2) return;
    // Index 2 (Pounce) disables the knife offset and enables hole distance and tear size.
    const bool* enabled = modeRows[modeIndex];
    EnableRow(rows.knifeOffset, enabled[0]);
    EnableRow(rows.holeDistance, enabled[1]);
    EnableRow(rows.tearSize, enabled[2]);
}

void EnableForceRows(const TKnifeRows& rows, int dynamicForceIndex) {
    // Index 0 disables force and draw speed; 1, or -1 with nothing chosen, enables them.
    const bool enabled = dynamicForceIndex != 0;
    EnableRow(rows.force, enabled);
    EnableRow(rows.drawSpeed, enabled);
}

TWaitCursor::TWaitCursor() {
    // Qt stacks override cursors, so nested waits each undo only their own.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

TWaitCursor::~TWaitCursor() {
    QApplication::restoreOverrideCursor();
}

std::string EditText(const QLineEdit* edit) {
    // One byte per character both ways, matching the cutter's bytes.
    return edit->text().toLatin1().toStdString();
}

void SetEditText(QLineEdit* edit, const std::string& text) {
    edit->setText(QString::fromLatin1(text.data(), qsizetype(text.size())));
}

void WaitForTheCutter(std::chrono::milliseconds duration) {
    const std::shared_ptr<TSerial> port = MainComPort();
    // On the "none" port or with no port it returns at once, without processing events.
    if (port && !port->is_none()) WaitProcessingEvents(duration);
}
