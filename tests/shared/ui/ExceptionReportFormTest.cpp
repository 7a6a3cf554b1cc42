/*
 * Tests the report window that ReportException fills: each report hands its parts to form.OnLog,
 * or to the log file when OnLog is empty, adds a header line and the message to the user and
 * programmer memos, and the last argument picks whether the window auto-hides, blocks until closed
 * or is not shown at all. The fixture records every part with the thread it arrived on, so tests
 * can count parts and check they reach the GUI thread. A final test runs a separate probe program
 * to see the event loop's hook report a handler's exception and the program's map name that
 * handler.
 */
#include "shared/ui/ExceptionReporting.h"

#include "TempDir.h"
#include "shared/LogOutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

using testing::HasSubstr;

namespace {

// Block 0 of a memo is the "Exception in routine ..." header and block 1 the message, as the tests
// below read them.
std::string Line(QPlainTextEdit* memo, int index) {
    return memo->document()->findBlockByNumber(index).text().toStdString();
}

// One part handed to OnLog, with the thread that delivered it so the cross-thread test can compare
// it with the GUI thread.
struct TPart {
    std::string text;
    bool toUser;
    Qt::HANDLE thread;
};

class ExceptionReportFormTest : public testing::Test {
protected:
    ExceptionReportFormTest() {
        // Capturing the parts here keeps them out of the log file; the last fixture test clears
        // OnLog to see the file path instead.
        form.OnLog = [this](const std::string& text, bool toUser) {
            parts.push_back({text, toUser, QThread::currentThreadId()});
        };
    }
    ~ExceptionReportFormTest() override {
        // Clears the recorded backtraces so one recorded by FailRecorded in one test does not turn
        // up in a later test's programmer memo.
        CurrentBacktrace.Count = 0;
        PreviousBacktrace.Count = 0;
    }
    TTempDir home;
    // Points the data home at a temporary directory, so anything written there during the test
    // stays out of the user's own.
    TScopedEnv data{"XDG_DATA_HOME", home.Path()};
    TExceptionReportForm form;
    std::vector<TPart> parts;
};

TEST_F(ExceptionReportFormTest, TheNonModalModeHidesItselfAfterItsInterval) {
    // Mode 0 auto-hides on the timer; 50 ms instead of the 5000 ms default lets the hide be
    // awaited quickly.
    form.Timer->setInterval(50);
    ReportException("TSerial.write_comm", "Error writing to serial port", nullptr, 0);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.PauseButton->isHidden());
    EXPECT_FALSE(form.disappear->isHidden());
    EXPECT_TRUE(form.IgnoreButton->isHidden());
    EXPECT_EQ(Line(form.UserMemo, 1), "Error writing to serial port");
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 5000);
    EXPECT_TRUE(form.PauseButton->isHidden());
    EXPECT_TRUE(form.disappear->isHidden());
}

TEST_F(ExceptionReportFormTest, ASecondReportRestartsTheAutoHide) {
    ReportException("r", "first", nullptr, 0);
    QTest::qWait(1500); // wide margin: a loaded machine may be slow to report
    const int left = form.Timer->remainingTime();
    ReportException("r", "second", nullptr, 0);
    EXPECT_TRUE(form.isVisible());
    // After about 1.5 s the first report leaves at most about 3500 ms; the second restarts the
    // full 5000 ms interval, so more remains.
    EXPECT_GT(form.Timer->remainingTime(), left);
    EXPECT_EQ(form.Timer->interval(), 5000);
}

TEST_F(ExceptionReportFormTest, PauseKeepsTheWindowUntilIgnore) {
    form.Timer->setInterval(50);
    // Mode 3 also shows the Pause button; Pause stops the timer and brings up Ignore, the only way
    // left to close the window.
    ReportException("r", "m", nullptr, 3);
    QTest::mouseClick(form.PauseButton, Qt::LeftButton);
    EXPECT_FALSE(form.Timer->isActive());
    EXPECT_FALSE(form.IgnoreButton->isHidden());
    QTest::qWait(150);
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(form.IgnoreButton, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(ExceptionReportFormTest, TheModalModeIsClosedByIgnore) {
    // Mode 1 blocks inside ReportException until the window is closed, so the click is queued
    // first and runs within that modal loop.
    QTimer::singleShot(0, form.IgnoreButton, [this] { form.IgnoreButton->click(); });
    ReportException("r", "modal", nullptr, 1);
    EXPECT_EQ(form.result(), TExceptionReportForm::IgnoreResult);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.PauseButton->isHidden());
    EXPECT_EQ(Line(form.UserMemo, 1), "modal");
    // Modes 4 to 8 show the window without adding to the memos.
    QTimer::singleShot(0, form.IgnoreButton, [this] { form.IgnoreButton->click(); });
    ReportException("r", "not in the memo", nullptr, 6);
    EXPECT_EQ(form.result(), TExceptionReportForm::IgnoreResult);
    EXPECT_EQ(form.UserMemo->document()->blockCount(), 2);
    // Each report without an exception gives two parts, so two reports give four even though mode
    // 6 left the memo at its two lines.
    EXPECT_EQ(parts.size(), 4u);
}

TEST_F(ExceptionReportFormTest, NoRedisplayKeepsTheWindowHiddenWhileThePartsStillArrive) {
    form.NoRedisplayCheckBox->setChecked(true);
    ReportException("r", "quiet", nullptr, 0);
    // With no-redisplay checked, mode 1 neither shows the window nor waits in a modal loop.
    ReportException("r", "quiet and modal", nullptr, 1); // must not block
    EXPECT_FALSE(form.isVisible());
    // Two parts per report: the header, sent to the user, then the message.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].text, "Exception in routine r");
    EXPECT_TRUE(parts[0].toUser);
    EXPECT_EQ(parts[3].text, "quiet and modal");
    EXPECT_EQ(Line(form.UserMemo, 3), "quiet and modal");
}

TEST_F(ExceptionReportFormTest, ModesThatShowNothingStillHandOnTheParts) {
    // Modes 2, 9 and 255 show nothing and add no memo lines, yet each of the three reports still
    // gives its two parts: six in all.
    for (uint8_t mode : {2, 9, 255})
        ReportException("r", "hidden", nullptr, mode);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(parts.size(), 6u);
    EXPECT_EQ(form.UserMemo->toPlainText(), "");
}

TEST_F(ExceptionReportFormTest, EachReportFirstCutsTheMemosToTheirLast500Lines) {
    for (int i = 0; i < 600; ++i)
        ReportException("r", "#" + std::to_string(i), nullptr, 0);
    // 500 old lines and the newest report's two.
    for (QPlainTextEdit* memo : {form.UserMemo, form.ProgrammerMemo}) {
        EXPECT_EQ(memo->document()->blockCount(), 502);
        EXPECT_EQ(Line(memo, 1), "#349");
        EXPECT_EQ(Line(memo, 501), "#599");
    }
    EXPECT_THAT(Line(form.UserMemo, 0), testing::StartsWith("Exception in routine r "));
}

// Kept out of line so the throwing call keeps a frame of its own.
[[gnu::noinline]] void FailRecorded() {
    // The programmer memo later shows a "Last backtrace recorded" line followed by addresses,
    // recorded by this call.
    ThrowWithBacktrace(std::runtime_error("inner text"));
}

TEST_F(ExceptionReportFormTest, TheProgrammerMemoHoldsPlaceExceptionAndBacktrace) {
    try {
        FailRecorded();
    } catch (const std::exception& e) {
        ReportException("ApplicationEventsException", "Global Exception", &e, 0);
    }
    // Two digits, two digits, a four-digit year, then the time with milliseconds, as the header
    // ends.
    const std::string stamp = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3})";
    EXPECT_TRUE(
        std::regex_match(Line(form.UserMemo, 0),
                         std::regex("Exception in routine ApplicationEventsException " + stamp)));
    EXPECT_EQ(Line(form.UserMemo, 0), Line(form.ProgrammerMemo, 0));
    // No map beside this test program: an address without a name.
    EXPECT_TRUE(std::regex_match(Line(form.ProgrammerMemo, 1),
                                 std::regex("Global Exception at [0-9A-F]{8,}")))
        << Line(form.ProgrammerMemo, 1);
    // The caught exception's what() text follows the place line.
    EXPECT_EQ(Line(form.ProgrammerMemo, 2), "inner text");
    EXPECT_EQ(Line(form.ProgrammerMemo, 3), "Last backtrace recorded ");
    EXPECT_TRUE(
        std::regex_match(Line(form.ProgrammerMemo, 4), std::regex("[0-9A-F]{8,} [0-9A-F]{8,}")));
    // The exception adds parts beyond the usual two; the third is for the programmer only.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_FALSE(parts[2].toUser);
}

TEST_F(ExceptionReportFormTest, DetailsShowsTheProgrammerPartAndLessHidesIt) {
    ReportException("r", "m", nullptr, 3);
    // Details grows the window by the programmer panel and, like Pause, stops the auto-hide and
    // shows Ignore.
    QTest::mouseClick(form.MoreButton, Qt::LeftButton);
    EXPECT_EQ(form.MoreButton->text(), "Less ...");
    EXPECT_EQ(form.height(), 197 + 187);
    EXPECT_FALSE(form.ProgrammerExceptionPanel->isHidden());
    EXPECT_FALSE(form.Timer->isActive());
    EXPECT_FALSE(form.IgnoreButton->isHidden());
    QTest::mouseClick(form.MoreButton, Qt::LeftButton);
    EXPECT_EQ(form.MoreButton->text(), "Details ...");
    // Less brings the height back to 197 + 27 and hides the panel again.
    EXPECT_EQ(form.height(), 197 + 27);
    EXPECT_TRUE(form.ProgrammerExceptionPanel->isHidden());
}

TEST_F(ExceptionReportFormTest, AReportFromAnotherThreadArrivesOnTheGuiThread) {
    std::thread reader([] {
        // A report made off the GUI thread is delivered later on the GUI thread, not run on the
        // calling one.
        ReportException("TCommThread.execute", "Error reading from serial port", nullptr, 0);
    });
    reader.join();
    EXPECT_TRUE(parts.empty()); // not before the loop runs
    // QTRY_COMPARE runs the event loop until the queued report has handed on its two parts.
    QTRY_COMPARE(parts.size(), size_t(2));
    EXPECT_EQ(parts[1].text, "Error reading from serial port");
    EXPECT_EQ(parts[0].thread, QThread::currentThreadId());
    EXPECT_EQ(Line(form.UserMemo, 1), "Error reading from serial port");
    EXPECT_TRUE(form.isVisible());
}

TEST_F(ExceptionReportFormTest, WithoutOnLogThePartsGoToTheLog) {
    // With OnLog empty, each part is written to the log file as a line after a ':' and ending in
    // CR LF.
    form.OnLog = nullptr;
    ReportException("TSerial.write_comm", "Error writing to serial port", nullptr, 0);
    std::ifstream file(GetLog()->FullPath, std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(file), {}};
    EXPECT_THAT(log, HasSubstr(":Exception in routine TSerial.write_comm\r\n"));
    EXPECT_THAT(log, HasSubstr(":Error writing to serial port\r\n"));
}

// ---- a program of its own: the event loop's hook and the program's map

std::string RunProbe() {
    // GRV_BIN_DIR names the directory holding the probe; without it the current directory is used
    // and stderr is dropped.
    const char* bin = std::getenv("GRV_BIN_DIR");
    std::string out;
    FILE* pipe = popen((std::string(bin ? bin : ".") + "/report_probe 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    // Reads the probe's whole output until EOF.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The probe prints each part prefixed with "user:" or "programmer:", then "loop goes on" if its
// event loop survives the handler's exception.
TEST(ReportingApplicationTest, AnExceptionOutOfAnEventHandlerIsReportedAndTheLoopGoesOn) {
    TTempDir home;
    TScopedEnv data("XDG_DATA_HOME", home.Path());
    const std::string out = RunProbe();
    EXPECT_THAT(out, HasSubstr("user:Exception in routine TExceptionReporting.AppException\n"
                               "user:handler failed\n"));
    // The map beside the program names the handler that threw.
    EXPECT_TRUE(std::regex_search(
        out,
        std::regex("programmer: at [0-9A-F]{8,}    GrvUiProbe\\.TThrowingObject\\.event \\+ \\$")))
        << out;
    EXPECT_THAT(out, HasSubstr("\nloop goes on\n"));

    // The load offset came from the report window's entry in that map.
    std::smatch found;
    ASSERT_TRUE(std::regex_search(out, found, std::regex("anchor ([0-9a-f]+) offset ([0-9a-f]+)")));
    std::ifstream file(std::string(std::getenv("GRV_BIN_DIR")) + "/report_probe.map");
    const std::string map{std::istreambuf_iterator<char>(file), {}};
    std::smatch entry;
    ASSERT_TRUE(std::regex_search(map, entry,
                                  std::regex(" 0001:([0-9A-F]{8})       TExceptionReportForm\\."
                                             "FormCreate\r\n")));
    // The probe prints an anchor address and the load offset it derived; the offset must equal
    // anchor - 8 - FormCreate's map address, e.g. anchor 401008 and map 00001000 give 400000.
    EXPECT_EQ(std::stoull(found[1], nullptr, 16) - 8 - std::stoull(entry[1], nullptr, 16),
              std::stoull(found[2], nullptr, 16));
}

} // namespace
