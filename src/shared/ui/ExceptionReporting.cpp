/*
 * Shows exception reports in a dialog and hands each one on to a log callback or to the log.
 * PresentReport queues reports and drains the queue in one loop, so a report that arrives while
 * another is shown modal waits its turn; PostReport queues that call onto the dialog's thread.
 * Modes 1 and 4 to 8 run the dialog in a nested modal loop. Mode 3 shows it without blocking and
 * hides it when the 5-second timer fires, unless Pause is pressed. TReportingApplication catches
 * what escapes event delivery and passes it to the application's handler.
 */
#include "shared/ui/ExceptionReporting.h"

#include "shared/EventNesting.h"
#include "shared/LogOutput.h"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <cstring>

namespace {

// The design size; resizeEvent gives the programmer panel whatever height lies below the user
// panel.
constexpr int FormWidth = 537;
constexpr int FormHeight = 414;
constexpr int UserPanelHeight = 197;
constexpr int UserMemoHeight = 138;

// A report text as memo lines: CR LF ends a line, the last one ends none.
void AddLines(QPlainTextEdit* memo, const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A CR before an LF is skipped, so the pair gives one newline, and a lone CR becomes a
        // newline too; e.g. "a\r\nb\r" gives "a\nb\n", and the trim below makes it "a\nb".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lines += text[i] == '\r' ? '\n' : text[i];
    }
    // appendPlainText starts a new block itself, so a trailing newline would add an empty line.
    if (!lines.empty() && lines.back() == '\n') lines.pop_back();
    memo->appendPlainText(QString::fromLatin1(lines.data(), qsizetype(lines.size())));
}

// Deletes the first lines while the memo holds more than max.
void CutToLastLines(QPlainTextEdit* memo, int max) {
    QTextDocument* document = memo->document();
    // Each block is one line; e.g. 503 blocks with max 500 give 3, and the selection runs from the
    // start to the start of the fourth line.
    const int extra = document->blockCount() - max;
    if (extra <= 0) return;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, extra);
    cursor.removeSelectedText();
}

void CaretToEnd(QPlainTextEdit* memo) {
    memo->moveCursor(QTextCursor::End);
    memo->ensureCursorVisible();
}

QPlainTextEdit* NewMemo(QWidget* parent) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setReadOnly(true);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    return memo;
}

// ShowWindow shows nothing for modes outside these and 3.
bool IsModalMode(uint8_t mode) {
    return mode == 1 || (mode >= 4 && mode <= 8);
}

} // namespace

TExceptionReportForm::TExceptionReportForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ExceptionReportForm");
    setWindowTitle("Exception Reporting ");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(FormWidth, FormHeight);

    UserExceptionPanel = new QWidget(this);
    UserExceptionPanel->setGeometry(0, 0, FormWidth, UserPanelHeight);
    UserMemo = NewMemo(UserExceptionPanel);
    UserMemo->setGeometry(0, 0, FormWidth, UserMemoHeight);
    PauseButton = new QPushButton("Pause", UserExceptionPanel);
    PauseButton->setGeometry(8, 146, 90, 25);
    MoreButton = new QPushButton("Details ...", UserExceptionPanel);
    MoreButton->setGeometry(104, 146, 90, 25);
    IgnoreButton = new QPushButton("Ignore", UserExceptionPanel);
    IgnoreButton->setGeometry(200, 146, 90, 25);
    IgnoreButton->setDefault(true);
    NoRedisplayCheckBox =
        new QCheckBox("Check to Disable this box until restart", UserExceptionPanel);
    NoRedisplayCheckBox->setGeometry(298, 148, 235, 21);
    disappear = new QLabel("This form will disappear in 5 second(s)", UserExceptionPanel);
    disappear->setGeometry(8, 176, 320, 17);

    ProgrammerExceptionPanel = new QWidget(this);
    ProgrammerMemo = NewMemo(ProgrammerExceptionPanel);

    Timer = new QTimer(this);
    Timer->setInterval(5000);

    connect(Timer, &QTimer::timeout, this, &TExceptionReportForm::TimerTimer);
    connect(PauseButton, &QPushButton::clicked, this, &TExceptionReportForm::PauseButtonClick);
    connect(MoreButton, &QPushButton::clicked, this, &TExceptionReportForm::MoreButtonClick);
    connect(IgnoreButton, &QPushButton::clicked, this, &TExceptionReportForm::IgnoreButtonClick);
    FormCreate();
}

TExceptionReportForm::~TExceptionReportForm() {
    ClearExceptionPresenter(this);
}

// Runs once from the constructor, after every child exists; it shortens the dialog to the user
// panel plus 35 pixels and makes the form the presenter.
[[gnu::noinline]] void TExceptionReportForm::FormCreate() {
    // The handler's own entry; the map's entry for it gives the load offset.
    const auto handler = &TExceptionReportForm::FormCreate;
    uintptr_t entry;
    std::memcpy(&entry, &handler, sizeof entry);
    ReportFormCreateAddress = entry + 8;
    MapLoadOffset = 0;
    DefaultMode = 3;
    OnLog = nullptr;
    disappear->hide();
    PauseButton->hide();
    resize(width(), UserExceptionPanel->height() + 35);
    SetExceptionPresenter(this);
    // The window is made after the main window has placed the log.
    AttachFaultLog(GetLog()->FullPath);
}

// Fires after 5 seconds of a non-blocking showing; the timer repeats, so it is stopped here.
void TExceptionReportForm::TimerTimer() {
    Timer->stop();
    PauseButton->hide();
    disappear->hide();
    hide();
}

// Keeps the window up: the countdown stops and Ignore becomes the way to close it.
void TExceptionReportForm::PauseButtonClick() {
    IgnoreButton->show();
    Timer->stop();
    PauseButton->hide();
    disappear->hide();
}

// Toggles by the button's text. Expanded height is the user panel plus 187, so with 197 the dialog
// is 384 high and resizeEvent gives the programmer panel 187; collapsed, it gets 27.
void TExceptionReportForm::MoreButtonClick() {
    PauseButtonClick();
    if (MoreButton->text() == "Details ...") {
        ProgrammerExceptionPanel->show();
        MoreButton->setText("Less ...");
        resize(width(), UserExceptionPanel->height() + 187);
        ProgrammerMemo->setFocus();
        CaretToEnd(ProgrammerMemo);
    } else if (MoreButton->text() == "Less ...") {
        ProgrammerExceptionPanel->hide();
        MoreButton->setText("Details ...");
        resize(width(), UserExceptionPanel->height() + 27);
    }
}

// Ends a modal showing with Ignore; hides a window shown without blocking.
void TExceptionReportForm::IgnoreButtonClick() {
    done(IgnoreResult);
}

void TExceptionReportForm::PresentReport(const TExceptionReport& report) {
    // The report is queued first, so a call made during the modal loop below, while presenting is
    // true, only adds it and the outer loop shows it next.
    pending.push_back(report);
    if (presenting) return;
    presenting = true;
    while (!pending.empty()) {
        const TExceptionReport next = std::move(pending.front());
        pending.pop_front();
        try {
            ShowReport(next);
        } catch (...) {
            // A report never raises.
        }
    }
    presenting = false;
}

void TExceptionReportForm::PostReport(TExceptionReport report) {
    // Runs PresentReport later on the dialog's thread, with the report moved into the lambda.
    QMetaObject::invokeMethod(
        this, [this, report = std::move(report)] { PresentReport(report); }, Qt::QueuedConnection);
}

void TExceptionReportForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The user panel and memo keep their heights and take the new width; the programmer panel
    // fills the rest, down to 0.
    const int width = event->size().width();
    UserExceptionPanel->resize(width, UserPanelHeight);
    UserMemo->resize(width, UserMemoHeight);
    ProgrammerExceptionPanel->setGeometry(0, UserPanelHeight, width,
                                          std::max(0, event->size().height() - UserPanelHeight));
    ProgrammerMemo->setGeometry(0, 0, width, ProgrammerExceptionPanel->height());
}

void TExceptionReportForm::ShowReport(const TExceptionReport& report) {
    // Mode 0 means DefaultMode. Only modes 1 and 3 fill the memos, but every report is handed on
    // and reaches ShowWindow.
    const uint8_t mode = report.Mode == 0 ? DefaultMode : report.Mode;
    if (mode == 1 || mode == 3) FillMemos(report);
    HandOn(report);
    ShowWindow(mode);
}

void TExceptionReportForm::FillMemos(const TExceptionReport& report) {
    // Trimmed before adding, so each memo holds at most 500 earlier lines plus the new report.
    CutToLastLines(UserMemo, MaxMemoLines);
    CutToLastLines(ProgrammerMemo, MaxMemoLines);
    const std::string first = report.RoutineText + " " + report.Stamp;
    AddLines(UserMemo, first);
    if (!report.Message.empty()) AddLines(UserMemo, report.Message);
    CaretToEnd(UserMemo);
    AddLines(ProgrammerMemo, first);
    // Message and place are joined and added only when the two together are non-empty.
    const std::string placed = report.Message + report.PlaceText;
    if (!placed.empty()) AddLines(ProgrammerMemo, placed);
    if (report.HasException) AddLines(ProgrammerMemo, report.ExceptionMessage);
    if (!report.BacktraceText.empty()) AddLines(ProgrammerMemo, report.BacktraceText);
    ProgrammerMemo->moveCursor(QTextCursor::End);
}

void TExceptionReportForm::HandOn(const TExceptionReport& report) {
    // Without a callback the whole report goes to the log; with one, every part from ReportParts
    // goes to the callback and none to the log.
    if (!OnLog) {
        WriteReportToLog(report);
        return;
    }
    for (const auto& [text, toUser] : ReportParts(report))
        OnLog(text, toUser);
}

void TExceptionReportForm::ShowWindow(uint8_t mode) {
    if (IsModalMode(mode)) {
        Timer->stop();
        PauseButton->hide();
        disappear->hide();
        IgnoreButton->show();
        // A checked box skips the modal showing, after the countdown and buttons are reset.
        if (NoRedisplayCheckBox->isChecked()) return;
        if (isVisible()) hide(); // shown without blocking before; now modal
        RunNestedLoop(TNestedLoop::Modal, [this] { return exec(); });
    } else if (mode == 3) {
        Timer->stop();
        IgnoreButton->hide();
        PauseButton->show();
        disappear->show();
        // The timer restarts on each report, so a burst keeps the window up until 5 seconds after
        // the last one.
        if (!isVisible() && !NoRedisplayCheckBox->isChecked()) show();
        Timer->start();
    }
}

TReportingApplication::TReportingApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// An exception from delivery goes to HandleApplicationException with the receiver, and the event
// counts as unhandled.
bool TReportingApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleApplicationException(receiver);
        return false;
    }
}
