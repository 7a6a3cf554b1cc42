// The engineering tuning window offscreen on the test clock against a
// scripted cutter: the S commands' bytes, the read-back of gains and
// periods, the checks before a send, and the capture of recorded data.
#include "PanelFixture.h"
#include "PumpedPort.h"
#include "ScriptedPort.h"

#include "panel/diagnostics/Engineering.h"
#include "panel/diagnostics/Memory.h"
#include "panel/diagnostics/motorequation.h"
#include "shared/Option.h"

#include "platform/Clock.h"
#include "shared/utils.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QXYSeries>

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

// Fixture on the test clock: each port the main window makes is a pumped port over a scripted
// transport sharing one scripted cutter, which answers a message only when replies holds it word
// for word. A zero-interval timer pumps the current port whenever the event loop turns, so replies
// arrive during the window's waits. The port is opened before mark is taken, so Sent() leaves out
// what opening said.
class Engineering : public TPanelClockTest {
protected:
    void SetUp() override {
        TPanelClockTest::SetUp();
        MakeWindows();
        Activate();
        main->MakePortObject =
            PumpedPorts([this] { return std::make_unique<TScriptedTransport>(scripted); });
        scripted->answer = [this](TScriptedCutter& c, const std::string& message) {
            const auto found = replies.find(message);
            if (found != replies.end()) c.Say(found->second);
        };
        pump.setInterval(0);
        QObject::connect(&pump, &QTimer::timeout, [this] {
            // dynamic_pointer_cast gives null when there is no port or it is not a pumped one, and
            // then the tick does nothing.
            if (auto port = std::dynamic_pointer_cast<TPumpedPort>(main->ComPort())) port->Pump();
        });
        pump.start();
        OpenPort();
        mark = scripted->Messages().size();
        frm = EngineeringFrm;
        ASSERT_NE(frm, nullptr);
    }
    void TearDown() override {
        pump.stop();
        TPanelClockTest::TearDown();
    }
    Texts Sent() {
        const Texts all = scripted->Messages();
        // The min keeps a mark past the end from building an iterator beyond it; such a mark gives
        // an empty list.
        return Texts(all.begin() + long(std::min(mark, all.size())), all.end());
    }
    // Comma-joined run of count numbers starting at from; Values(100, 3) is 100,101,102.
    static std::string Values(int from, int count) {
        std::string line;
        for (int i = 0; i < count; ++i)
            line += (i ? "," : "") + std::to_string(from + i);
        return line;
    }
    std::string Edit(int i) { return frm->ValueEdits[size_t(i)]->text().toStdString(); }

    std::shared_ptr<TScriptedCutter> scripted = std::make_shared<TScriptedCutter>();
    std::map<std::string, std::string> replies;
    size_t mark = 0;
    QTimer pump;
    TEngineeringFrm* frm = nullptr;
};

TEST_F(Engineering, AxisChoiceReadsTheGainsAndPeriodsOverTwoLines) {
    // The reply's first line holds 30 values and the second 39; together they fill all 69 edits in
    // order, 100 to 168.
    replies["S 9 7 "] = Values(100, 30) + "\r" + Values(130, 39) + "\r";
    frm->SelectAxis(7, "y axis");
    EXPECT_EQ(Sent(), Texts{"S 9 7 "});
    EXPECT_EQ(frm->axis->text().toStdString(), "y axis");
    ASSERT_EQ(frm->ValueEdits.size(), 69u);
    for (int i = 0; i < 69; ++i)
        EXPECT_EQ(Edit(i), std::to_string(100 + i)) << i;
}

TEST_F(Engineering, AReadBackThatRunsOutEmptiesTheEditInTurnAndKeepsTheRest) {
    for (auto* edit : frm->ValueEdits)
        edit->setText("old");
    // With no axis chosen the read goes to axis 6; 60 values fill edits 0 to 59, edit 60 is
    // emptied where the values run out, and 61 to 68 keep their old text.
    replies["S 9 6 "] = Values(1, 60) + "\r";
    frm->GetMenuClick();
    EXPECT_EQ(Edit(59), "60");
    EXPECT_EQ(Edit(60), "");
    for (int i = 61; i < 69; ++i)
        EXPECT_EQ(Edit(i), "old");
}

// A gain is accepted with a leading space but not with a trailing one, a fraction or an empty
// text, and a refused gain stops the whole send before any byte goes out.
TEST_F(Engineering, GainsAreCheckedBeforeAnythingIsSent) {
    struct TCase {
        int edit;
        const char* text;
        const char* message; // null: accepted
    };
    const TCase cases[] = {
        {2, "1.5", "Gain 2 value '1.5' is invalid"},
        {49, "", "Gain 49 value '' is invalid"},
        {0, "12 ", "Gain 0 value '12 ' is invalid"},
        {0, " 12", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (auto* edit : frm->ValueEdits)
            edit->setText("7");
        frm->ValueEdits[size_t(c.edit)]->setText(c.text);
        // mark moves for each case so Sent() shows only this case's messages.
        mark = scripted->Messages().size();
        if (c.message) dialogs->ExpectMessage(c.message);
        frm->SendGainsClick();
        if (c.message) {
            EXPECT_TRUE(Sent().empty());
            continue;
        }
        // Edit 0 goes out as typed, leading space included, hence the two spaces after S 6 6;
        // edits 1 to 49 follow, fifty gains in all, then the read-back S 9 6.
        std::string expected = "S 6 6  12 ";
        for (int i = 1; i < 50; ++i)
            expected += "7 ";
        ASSERT_FALSE(Sent().empty());
        EXPECT_EQ(Sent()[0], expected);
        EXPECT_EQ(Sent().back(), "S 9 6 ");
    }
}

TEST_F(Engineering, MotionTestsAndStopSendTheirBytes) {
    // accel and vel reach the bytes without their spaces while power keeps its leading one, as S
    // 21 4 60 4  2 shows.
    frm->accel->setText(" 4");
    frm->vel->setText("60 ");
    frm->power->setText(" 2");
    // Nothing recorded comes back: each capture gives up.
    dialogs->ExpectMessage("No begin seen.  Try again");
    dialogs->ExpectMessage("No begin seen.  Try again");
    frm->MotionTest(0);
    frm->MotionTest(21, 4);
    frm->StopDiagnosticClick();
    const Texts sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "S 0 4 60 ");
    EXPECT_EQ(sent[1], "S 21 4 60 4  2 ");
    EXPECT_EQ(sent[2], std::string("S\x03 S 23 "));
    EXPECT_EQ(dialogs->Pending(), 0u);
}

// An ESC inside an argument is refused with a message and nothing at all is sent.
TEST_F(Engineering, AValueWithACommandByteIsRefused) {
    frm->accel->setText("4\x1b");
    dialogs->ExpectMessage("Invalid value");
    frm->MotionTest(0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Engineering, ACaptureShowsItsStatisticsAndPlotsItsGroups) {
    // Lines before the begin header are skipped and a 0,0 record ends a group: here groups of 2, 1
    // and 1 points go to Series1, Series2 and Series3.
    replies["S 0 4 60 "] = "noise\rbegin xshoot 4 60\r1,2\r3,-4\r0,0\r5,10\r0,0\r7,1\reof\r";
    frm->MotionTest(0);
    EXPECT_EQ(frm->behind->text().toStdString(), "xshoot 4 60");
    // The separators count in the averages: n is 6, so x averages 16 / 6 = 2.67, y 9 / 6 = 1.50
    // and |y| 17 / 6 = 2.83, and the 0,0 lines put 0 in the x range.
    EXPECT_EQ(frm->scale->text().toStdString(), "x (0, 7) y (-4, 10) avg (2.67, 1.50, |2.83|)");
    EXPECT_EQ(main->Series1->count(), 2);
    EXPECT_EQ(main->Series2->count(), 1);
    EXPECT_EQ(main->Series3->count(), 1);
    EXPECT_NEAR(main->Series2->at(0).y(), 10 / 1.0558, 1e-9);
    EXPECT_FALSE(main->Series5->isVisible());
}

TEST_F(Engineering, ACaptureWithoutAHeaderEndsWithItsMessage) {
    dialogs->ExpectMessage("No begin seen.  Try again");
    frm->MotionTest(1);
    EXPECT_EQ(dialogs->Pending(), 0u);
}

// The plot export writes the last complete capture's groups as the chart
// shows them, divided, and keeps the plot's pairs; a capture that ends with
// its message leaves the export and the chart as they were.
TEST_F(Engineering, ThePlotExportWritesTheLastCompleteCapture) {
    const std::string target = dir / "plotdata.xls";
    // Each call queues the save dialog's answer, runs the export and reads back the written file's
    // bytes.
    const auto exported = [&] {
        dialogs->ExpectSaveFile("Save As", target);
        main->WritePlotDatatoExcelMenuClick(nullptr);
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A pair added before the capture shows under the Extended Points section of every export.
    main->PlotModel.AddPair({1, 2}, {3, 4});
    replies["S 0 4 60 "] = "begin xshoot 4 60\r1,2\r3,-4\r0,0\r5,10\reof\r";
    frm->MotionTest(0);
    // One row per point index with the groups side by side, values divided as on the chart; the
    // second group has one point, so row two leaves its cells empty.
    const std::string complete = "1.00\t3.28\t5.00\t9.47\t\t\t\t\t\r\n"
                                 "3.00\t-6.55\t\t\t\t\t\t\t\r\n"
                                 "\r\nExtended Points not sorted\r\n"
                                 "xr\tyr\txs\tys\r\n"
                                 "1.00\t2.00\t3.00\t4.00\r\n";
    EXPECT_EQ(exported(), complete);
    const struct {
        const char* name;
        const char* reply;
        const char* message;
    } unfinished[] = {
        {"no header", "noise\r", "No begin seen.  Try again"},
        {"no end line", "begin y\r7,7\r8,8\r", "No eof seen.  Try again"},
    };
    // A capture without a header or without its eof line gives its message and leaves both the
    // export and the chart's series from the complete capture.
    for (const auto& row : unfinished) {
        SCOPED_TRACE(row.name);
        replies["S 0 4 60 "] = row.reply;
        dialogs->ExpectMessage(row.message);
        frm->MotionTest(0);
        EXPECT_EQ(dialogs->Pending(), 0u);
        EXPECT_EQ(exported(), complete);
        EXPECT_EQ(main->Series1->count(), 2);
        EXPECT_EQ(main->Series2->count(), 1);
    }
}

// 4499 sums of 2147483600 come to about 9.66e12, far past 32 bits, so the sums must be held in 64
// bits; data with no lines prints all zeros.
TEST(CaptureData, SumsNearTheTopOf32BitsDoNotOverflow) {
    TCaptureData data;
    for (int i = 0; i < 4499; ++i)
        data.Add("2147483600,-2147483600");
    EXPECT_EQ(data.SumX, 4499LL * 2147483600LL);
    EXPECT_EQ(data.SumAbsY, 4499LL * 2147483600LL);
    EXPECT_EQ(TCaptureData().StatisticsText(), "x (0, 0) y (0, 0) avg (0.00, 0.00, |0.00|)");
}

// From the cases: begin may follow one leading byte but not two, eof may follow one leading
// character but not be followed by a space, and an empty or zero divisor becomes 1.
TEST(CaptureData, HeaderEndAndDivisorRules) {
    EXPECT_TRUE(IsCaptureHeader("begin x"));
    EXPECT_TRUE(IsCaptureHeader("\x01"
                                "begin"));
    EXPECT_FALSE(IsCaptureHeader("xxbegin"));
    EXPECT_TRUE(IsCaptureEnd("eof"));
    EXPECT_TRUE(IsCaptureEnd("xeof"));
    EXPECT_FALSE(IsCaptureEnd("eof "));
    EXPECT_EQ(CaptureDivisor(""), 1.0);
    EXPECT_EQ(CaptureDivisor("0"), 1.0);
    EXPECT_EQ(CaptureDivisor("0.5"), 0.5);
}

} // namespace

namespace {

// The window's items as a user picks them from its menus; onCommand sees
// every message before the replies do.
class EngineeringItems : public Engineering {
protected:
    // Wraps the scripted answer so onCommand sees each message first, then the replies table still
    // answers it.
    void SetUp() override {
        Engineering::SetUp();
        auto answer = scripted->answer;
        scripted->answer = [this, answer](TScriptedCutter& c, const std::string& message) {
            if (onCommand) onCommand(c, message);
            answer(c, message);
        };
    }
    // Everything the cutter still has to say, and all it said, dropped.
    void Flush() {
        // Advancing the test clock an hour makes every line the cutter has scheduled due; the loop
        // then empties the input queue until read_comm returns false.
        clock.clock.Advance(std::chrono::hours(1));
        const auto port = main->ComPort();
        std::string buffer(20000, '\0');
        do
            port->input_queue.get_all(buffer);
        while (port->read_comm());
    }
    void Trigger(const QString& menu, const QString& item) {
        // Only a top-level menu with the given text is searched, depth first, and the first
        // matching item is triggered; no match is a test failure.
        for (QAction* top : frm->MainMenu->actions())
            if (top->text() == menu && Find(top->menu(), item))
                return Find(top->menu(), item)->trigger();
        ADD_FAILURE() << menu.toStdString() << " / " << item.toStdString();
    }
    static QAction* Find(QMenu* menu, const QString& item) {
        for (QAction* action : menu->actions()) {
            if (action->text() == item) return action;
            if (action->menu())
                if (QAction* inner = Find(action->menu(), item)) return inner;
        }
        return nullptr;
    }
    // The port's reply time-out in seconds, the unit the rows' timeout values are written in.
    double Timeout() { return main->ComPort()->reply_timeout.load() / OneSecond; }
    std::chrono::milliseconds Elapsed(std::chrono::steady_clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Steady() - since);
    }
    std::function<void(TScriptedCutter&, const std::string&)> onCommand;
};

// 19 period values, 500 to 518, each followed by a space, matching edits 50 to 68 as the test
// fills them.
std::string Periods() {
    std::string text;
    for (int i = 0; i < 19; ++i)
        text += std::to_string(500 + i) + " ";
    return text;
}

// Each item's bytes, with accel " 4", vel "60 ", power " 2" and the y axis
// chosen; a motion test's capture finds a short record.
TEST_F(EngineeringItems, EachItemSendsItsCommandWithItsArguments) {
    // Each row's reply is a short complete record, so any item that captures finds it and no
    // message dialog is left; the items that change gains are followed by the read-back S 9 7.
    frm->accel->setText(" 4");
    frm->vel->setText("60 ");
    frm->power->setText(" 2");
    Trigger("Axis Select", "y");
    ASSERT_EQ(frm->axis->text().toStdString(), "y axis");
    // Edits 50 to 68 hold the periods that Send Periods sends.
    for (int i = 0; i < 19; ++i)
        frm->ValueEdits[size_t(50 + i)]->setText(QString::number(500 + i));
    const struct {
        const char* menu;
        const char* item;
        Texts sent;
    } rows[] = {
        {"Start", "Last n vect err", {"S 3 2 60 "}},
        {"Start", "Set dac to max", {"S 33 4 60 7 "}},
        {"Start", "xy plot", {"S 34 4 60 6 "}},
        {"Start", "x only", {"S 37 4 60 7 "}},
        {"Start", "y only", {"S 38 4 60 7 "}},
        {"Start", "Integration error", {"S 2 4 60 "}},
        {"Start", "Closure total - read x error = cyan", {"S 24 4 60 "}},
        {"Start", "Z keep pen up", {"S 21 4 60 5  2 "}},
        {"Start", "Set Default gains", {"S 19 7 ", "S 9 7 "}},
        {"Gains", "Send Periods", {"S 7 7 " + Periods(), "S 9 7 "}},
        {"Gains", "Save to eerom", {"S 8 7 ", "S 9 7 "}},
        {"Gains", "Toggle High Gain", {"S 36 "}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item);
        replies[row.sent[0]] = "begin " + std::string(row.item) + "\r1,1\reof\r";
        mark = scripted->Messages().size();
        Trigger(row.menu, row.item);
        EXPECT_EQ(Sent(), row.sent);
        EXPECT_EQ(dialogs->Pending(), 0u);
    }
}

// A cutter that keeps talking ends every wait at its bound, on the test
// clock: the start's quiet second at 10 s, the header wait at 60 s or
// 4500 lines, Empty Buffer at 60 s, the data at 4499 kept lines.
TEST_F(EngineeringItems, AChattyCutterEndsEveryWaitAtItsBound) {
    // numbered never has a begin line; data is a header and 5000 records of x,1 with no 0,0
    // separator, so all of it would be one group.
    Texts numbered, data{"begin many\r"};
    for (int i = 1; i <= 5000; ++i) {
        numbered.push_back("n" + std::to_string(i) + "\r");
        data.push_back(std::to_string(i) + ",1\r");
    }
    // The lines said one every `spacing`.
    const auto say = [](TScriptedCutter& c, const Texts& lines, std::chrono::milliseconds spacing) {
        for (size_t i = 0; i < lines.size(); ++i)
            c.Say(lines[i], spacing * long(i));
    };
    const auto talk = [&](const char* command, Texts lines, std::chrono::milliseconds spacing) {
        // Captures by value, so the lines outlive this call inside onCommand; only the given
        // command starts the talk.
        onCommand = [=](TScriptedCutter& c, const std::string& message) {
            if (message == command) say(c, lines, spacing);
        };
    };
    const struct {
        const char* name;
        std::function<void()> start;
        const char* menu;
        const char* item;
        std::chrono::seconds atLeast, below;
        const char* message;
        const char* behind;
        double timeout; // the reply time-out it leaves, 0: not looked at
    } rows[] = {
        {"header: a line every 20 ms", [&] { talk("S 0 4 60 ", numbered, 20ms); }, "Start",
         "xshoot", 60s, 61s, "No begin seen.  Try again", nullptr, 2},
        {"header: 5000 lines at once", [&] { talk("S 1 4 60 ", numbered, 0ms); }, "Start", "yshoot",
         0s, 1s, "No begin seen.  Try again", "Ignoring n4500", 2},
        {"data: 5000 lines", [&] { talk("S 18 4 60 ", data, 0ms); }, "Start", "Circle", 0s, 1s,
         nullptr, "many", 2},
        {"Empty Buffer: a line every 100 ms", [&] { say(*scripted, numbered, 100ms); }, "Start",
         "Empty Buffer", 60s, 61s, nullptr, nullptr, 2},
        // Its bytes wait in the input queue, as a busy reader leaves them.
        {"start of the diagnostic",
         [&] {
             main->ComPort()->terminal_lines.store(nullptr);
             // The 30000 bytes carry no line end, so only the start's quiet-second bound can end
             // the wait at 10 s; the time-out it leaves is 630 s, ten and a half minutes.
             talk("\x1b.cdiag_run;19:", {std::string(30000, 'm')}, 0ms);
         },
         "Start", "Start Engineering Diagnostic", 10s, 11s, nullptr, nullptr, 630},
        // Two seconds a read, not the start's ten and a half minutes.
        {"Empty Buffer on a silent cutter", [] {}, "Start", "Empty Buffer", 2s, 3s, nullptr,
         nullptr, 2},
    };
    // Flush drops what the previous row's cutter still had to say, and clearing behind keeps its
    // text from this row only, so rows do not see each other's lines.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Flush();
        frm->behind->clear();
        row.start();
        if (row.message) dialogs->ExpectMessage(row.message);
        // Elapsed is checked on both sides, so a wait that ends early fails as well as one that
        // overruns its bound.
        const auto start = GetClock().Steady();
        Trigger(row.menu, row.item);
        EXPECT_GE(Elapsed(start), row.atLeast);
        EXPECT_LT(Elapsed(start), row.below);
        EXPECT_EQ(dialogs->Pending(), 0u);
        if (row.behind) {
            EXPECT_EQ(frm->behind->text().toStdString(), row.behind);
        }
        // The row's timeout checks what the item leaves on the port: 2 s after a capture or Empty
        // Buffer, 630 s after the start.
        if (row.timeout) {
            EXPECT_NEAR(Timeout(), row.timeout, 1e-6);
        }
        if (row.item == std::string("Circle")) {
            // All 5000 records come with no separator, so the one kept group is 4499 points.
            EXPECT_EQ(main->Series1->count(), 4499);
        }
        // Cleared so a later row's command does not set this row's lines talking again.
        onCommand = nullptr;
    }
}

} // namespace

namespace {

// Captures in turn: what each shows in the window and on the chart, and
// what an unfinished one leaves of the last.
TEST_F(EngineeringItems, ACaptureShowsTheCuttersTextsAsText) {
    // Rows run in order and depend on those before: the third keeps the statistics, title and
    // points of the second.
    const struct {
        const char* name;
        char decimal;
        const char* reply;
        const char* message;
        const char* scale;
        const char* behind;
        const char* title;
        int points;
    } rows[] = {
        {"the statistics under de_DE", ',', "begin x\r1,2\r3,-4\reof\r", nullptr,
         "x (0, 3) y (-4, 2) avg (2,00, -1,00, |3,00|)", "x",
         "x (0, 3) y (-4, 2) avg (2,00, -1,00, |3,00|)<br>x", 2},
        {"a header with tags", '.', "begin <b>x</b>\r1,1\reof\r", nullptr,
         "x (0, 1) y (0, 1) avg (1.00, 1.00, |1.00|)", "<b>x</b>",
         "x (0, 1) y (0, 1) avg (1.00, 1.00, |1.00|)<br>&lt;b&gt;x&lt;/b&gt;", 1},
        // The last capture's statistics, title and points stay.
        {"no end line", '.', "begin y\r5,5\r", "No eof seen.  Try again",
         "x (0, 1) y (0, 1) avg (1.00, 1.00, |1.00|)", "y",
         "x (0, 1) y (0, 1) avg (1.00, 1.00, |1.00|)<br>&lt;b&gt;x&lt;/b&gt;", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The statistics follow the decimal separator: under ',' the averages of 1,2 and 3,-4
        // print as 2,00, -1,00 and 3,00, and x's minimum shows 0 though the smallest x is 1.
        SetLocaleSeparators(row.decimal, '-');
        replies["S 0 4 60 "] = row.reply;
        if (row.message) dialogs->ExpectMessage(row.message);
        Trigger("Start", "xshoot");
        EXPECT_EQ(dialogs->Pending(), 0u);
        EXPECT_EQ(frm->scale->text().toStdString(), row.scale);
        EXPECT_EQ(frm->behind->text().toStdString(), row.behind);
        // The chart title is the statistics, <br> and the header with its tags escaped, while
        // behind shows the header as received.
        EXPECT_EQ(main->chart->chart()->title().toStdString(), row.title);
        EXPECT_EQ(main->Series1->count(), row.points);
    }
    // Put back to '.' so later tests format numbers as they expect.
    SetLocaleSeparators('.', '-');
}

// Both windows are shown without a word to the cutter and hidden again so they do not stay open
// into the teardown.
TEST_F(EngineeringItems, MemoryDumpAndTuningEquationShowTheirWindows) {
    ASSERT_NE(MemoryForm, nullptr);
    ASSERT_NE(TuningForm, nullptr);
    Trigger("Start", "Memory Dump");
    EXPECT_TRUE(MemoryForm->isVisible());
    EXPECT_FALSE(TuningForm->isVisible());
    frm->TuningEquationButton->click();
    EXPECT_TRUE(TuningForm->isVisible());
    EXPECT_EQ(Sent(), Texts{}) << "showing them says nothing to the cutter";
    MemoryForm->hide();
    TuningForm->hide();
}

} // namespace
