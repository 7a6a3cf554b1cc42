#pragma once
// The exception report window, and the application object whose event loop
// hands every exception that escapes an event handler to the reporting.
#include "shared/ExceptionReporting.h"

#include <QApplication>
#include <QDialog>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

class TExceptionReportForm : public QDialog, public TExceptionPresenter {
    Q_OBJECT
public:
    // The dialog result of "Ignore".
    static constexpr int IgnoreResult = 5;
    // Lines a memo keeps from earlier reports.
    static constexpr int MaxMemoLines = 500;

    // Becomes the presenter of every report, on the creating thread.
    explicit TExceptionReportForm(QWidget* parent = nullptr);
    ~TExceptionReportForm() override;

    QWidget* UserExceptionPanel;
    QPlainTextEdit* UserMemo;
    QPushButton* PauseButton;
    QPushButton* MoreButton;
    QPushButton* IgnoreButton;
    QCheckBox* NoRedisplayCheckBox;
    QLabel* disappear;
    QWidget* ProgrammerExceptionPanel;
    QPlainTextEdit* ProgrammerMemo;
    QTimer* Timer; // the auto-hide; its interval is 5000 ms

    // The mode used for reports that give 0.
    uint8_t DefaultMode = 3;
    // Receives every part of every report; without it the parts go to the log.
    std::function<void(const std::string& text, bool toUser)> OnLog;

    void FormCreate();
    void TimerTimer();
    void PauseButtonClick();
    void MoreButtonClick();
    void IgnoreButtonClick();

    void PresentReport(const TExceptionReport& report) override;
    void PostReport(TExceptionReport report) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowReport(const TExceptionReport& report);
    void FillMemos(const TExceptionReport& report);
    void HandOn(const TExceptionReport& report);
    void ShowWindow(uint8_t mode);

    // Reports that arrive while one is shown modal wait for it.
    std::deque<TExceptionReport> pending;
    bool presenting = false;
};

// The program's application object: an exception thrown out of an event
// handler goes to the application's exception event, and the loop goes on.
class TReportingApplication : public QApplication {
public:
    TReportingApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
