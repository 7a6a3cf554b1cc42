// The main window's motor-position plot, the plot data export and the link
// trace's Do Stash / Dump Stash, offscreen on the test clock against a
// scripted cutter.
#include "PanelFixture.h"
#include "PumpedPort.h"
#include "ScriptedPort.h"

#include "link/LinkTrace.h"
#include "panel/diagnostics/ChartAxes.h"
#include "panel/hook/MainFrmHook.h"
#include "shared/Option.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QScatterSeries>
#include <QTimer>
#include <QValueAxis>
#include <QXYSeries>

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using Texts = std::vector<std::string>;

namespace {

// The 16 data bytes of a record, 0x5C and 0x0D escaped as the cutter does.
std::string Record(int32_t a, int32_t b, int32_t c, int32_t d) {
    // Each of the four values goes out as four bytes, low byte first. An escaped byte becomes 0x5C
    // followed by the byte plus 0x20, so 13 (0x0D) gives 0x5C 0x2D and 92 (0x5C) gives 0x5C 0x7C.
    // A record holding such values is longer than 16 bytes on the wire.
    std::string out;
    for (int32_t v : {a, b, c, d})
        for (int i = 0; i < 4; ++i) {
            // Converting to uint32_t before the shift keeps the shift of a negative value well
            // defined, and the cast keeps only the low eight bits. For -13 the bytes are F3 FF FF
            // FF, none of them escaped.
            const auto byte = static_cast<unsigned char>(uint32_t(v) >> (8 * i));
            if (byte == 0x5C || byte == 0x0D)
                out += {'\x5c', char(byte + 0x20)};
            else
                out += char(byte);
        }
    return out;
}

// The eight requests in the order the plot sends them; tests compare the scripted cutter's whole
// message list against this.
const Texts PlotRequests = {"ec32760;", "ec32761;", "ec32762;", "ec32763;",
                            "ec32764;", "ec32765;", "ec32766;", "ec32767;"};

// Binary mode keeps the CR LF pairs as written, and a missing file reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The next search starts one past the last hit, so overlapping matches each count.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class MotorPlot : public TPanelClockTest {
protected:
    void SetUp() override {
        TPanelClockTest::SetUp();
        GetOption().Advanced = true;
        std::filesystem::create_directories(GetOption().Directory);
        MakeWindows();
        Activate();
        // Every port the window makes wraps the same scripted cutter. The second callback runs on
        // each make and throws while makeFails is set, so the open command finds no port object.
        main->MakePortObject =
            PumpedPorts([this] { return std::make_unique<TScriptedTransport>(scripted); },
                        [this] {
                            ++portsMade;
                            if (makeFails) throw std::runtime_error("no port");
                        });
        // onMessage sees each message before any reply. A message with no scripted reply gets
        // none, so the plot waits out its silence for it.
        scripted->answer = [this](TScriptedCutter& c, const std::string& message) {
            if (onMessage) onMessage(message);
            const auto found = replies.find(message);
            if (found != replies.end()) c.Say(found->second);
        };
        // A zero-interval timer pumps the current port on each pass of the event loop, including
        // the loops the plot runs while it waits. The cast yields null once the port is closed or
        // is not a pumped one.
        pump.setInterval(0);
        QObject::connect(&pump, &QTimer::timeout, [this] {
            if (auto port = std::dynamic_pointer_cast<TPumpedPort>(main->ComPort())) port->Pump();
        });
        pump.start();
    }
    void TearDown() override {
        // The pump stops before teardown so no tick touches a port being destroyed. Switching the
        // trace off and freeing it leaves the next test an empty trace.
        pump.stop();
        LinkTraceOn.store(false);
        FreeLinkTrace();
        TPanelClockTest::TearDown();
    }
    Texts Messages() { return scripted->Messages(); }
    // The log since the mark: one process may run many tests into it.
    void MarkLog() { logMark = LogText().size(); }
    // The min guards a log that has become shorter than the mark.
    std::string NewLog() { return LogText().substr(std::min(logMark, LogText().size())); }
    // The first reply: the plain record, one with A = 0, one with escaped
    // bytes, filler beyond the logged bytes, and a record cut short. The
    // others: 1025 records and noise after them.
    void ScriptReplies() {
        // Records are separated by CR LF and each reply starts with one. The first reply holds
        // three fixed records plus 150 more, 153 whole records in all, the third with escaped
        // bytes.
        std::string first = "\r\n" + Record(1, 2, 3, 4) + "\r\n" + Record(0, 5, 6, 7) + "\r\n" +
                            Record(13, 92, -13, -92) + "\r\n";
        for (int i = 1; i <= 150; ++i)
            first += Record(1000 + i, -i, 1001 + i, -i - 1) + "\r\n";
        // Only 8 of the 16 bytes of this last record are sent, so it is never counted.
        replies[PlotRequests[0]] = first + Record(9, 9, 9, 9).substr(0, 8) + "\r\n";
        for (int k = 1; k < 8; ++k) {
            std::string reply = "\r\n";
            for (int i = 1; i <= 1025; ++i)
                reply += Record(k * 100000 + i, i, k * 100000 + i + 1, i - 1) + "\r\n";
            // Each later reply holds 1025 records and trailing bytes that form no record; only
            // 1024 of them are counted.
            replies[PlotRequests[size_t(k)]] = reply + "noise";
        }
    }

    std::shared_ptr<TScriptedCutter> scripted = std::make_shared<TScriptedCutter>();
    std::map<std::string, std::string> replies;
    std::function<void(const std::string&)> onMessage;
    bool makeFails = false;
    size_t logMark = 0;
    QTimer pump;
};

TEST_F(MotorPlot, PlotsTheRecordsOfEightRequestsAndRestoresThePort) {
    // The plot's own open command makes the port, in terminal mode.
    main->SetTerminalMode(true);
    // With Com1 unchecked no port is open yet, so the plot must make one itself.
    main->Com1Menu->setChecked(false);
    ScriptReplies();
    // A point in a tuning series, which must be hidden once the motor plot is shown.
    main->Series1->append(1, 1);
    const auto start = GetClock().Steady();
    MarkLog();
    main->MotorPositionPlotMenuClick(nullptr);
    // Only the first reply ends on its silence: the others end after their
    // 1024 records.
    const auto elapsed = GetClock().Steady() - start;
    // The first request waits out its silence, while the seven others return once their 1024
    // records have arrived, so the whole plot takes between 5 s and 10 s of test-clock time.
    EXPECT_GE(elapsed, 5s);
    EXPECT_LT(elapsed, 10s);
    EXPECT_EQ(Messages(), PlotRequests);
    const auto port = main->ComPort();
    ASSERT_NE(port, nullptr);

    // The first reply finds 153 records, but the one with A = 0 is not plotted, leaving 152. Each
    // of the seven others adds 1024 of its 1025.
    const size_t plotted = 152 + 7 * 1024;
    EXPECT_EQ(main->Series5->count(), qsizetype(plotted));
    EXPECT_EQ(main->Series6->count(), qsizetype(plotted));
    ASSERT_EQ(main->PlotModel.ReferencePoints().size(), plotted);
    ASSERT_EQ(main->PlotModel.MotorPoints().size(), plotted);
    // Series5 takes (A, B) and Series6 takes (C, D) of each record. The A = 0 record is skipped,
    // so index 1 is the escaped record, decoded back to 13, 92, -13, -92.
    EXPECT_EQ(main->Series5->at(0), QPointF(1, 2));
    EXPECT_EQ(main->Series6->at(0), QPointF(3, 4));
    EXPECT_EQ(main->Series5->at(1), QPointF(13, 92));
    EXPECT_EQ(main->Series6->at(1), QPointF(-13, -92));
    EXPECT_EQ(main->PlotModel.MotorPoints()[1]->Point.Y, -92);
    // The last counted record of the eighth reply has k = 7 and i = 1024, giving A = 700000 +
    // 1024.
    EXPECT_EQ(main->PlotModel.ReferencePoints().back()->Point.X, 700000 + 1024);

    const std::string log = NewLog();
    EXPECT_THAT(log, HasSubstr("Motion Position Plot Menu Click"));
    EXPECT_THAT(log, HasSubstr("found 153 out of 1024 points"));
    EXPECT_EQ(Count(log, "found 1024 out of 1024 points"), 7u);
    EXPECT_THAT(log, HasSubstr("jdx 1 motor_pos_idx 18 value 13"));
    EXPECT_THAT(log, HasSubstr("jdx 2 motor_pos_idx 17 value 10"));
    EXPECT_THAT(log, HasSubstr("jdx 3 motor_pos_idx 0 value 1"));
    EXPECT_THAT(log, HasSubstr("jdx 19 motor_pos_idx 16 value 13"));
    EXPECT_THAT(log, HasSubstr("jdx 1999 motor_pos_idx"));
    // The log's jdx lines stop before 2000.
    EXPECT_THAT(log, Not(HasSubstr("jdx 2000 ")));
    EXPECT_THAT(log, HasSubstr("19\t1\t2\t3\t4"));
    EXPECT_THAT(log, HasSubstr("\t0\t5\t6\t7"));

    // Afterwards the port is back out of binary mode and out of terminal mode, even though it
    // started the test in terminal mode.
    EXPECT_FALSE(port->binary_mode.load());
    EXPECT_FALSE(port->terminal_mode.load());
    EXPECT_TRUE(main->ChartMenu->isChecked());
    for (QXYSeries* s : {main->Series1, main->Series2, main->Series3, main->Series4})
        EXPECT_FALSE(s->isVisible());
    EXPECT_TRUE(main->Series5->isVisible() && main->Series6->isVisible());
    QChart* chart = main->chart->chart();
    EXPECT_EQ(chart->title().toStdString(), "Requested motor position vs actual motor position");
    const auto* x = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
    const auto* y = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    ASSERT_TRUE(x && y);
    // x runs from the smallest C, which is -13 in the escaped record, to the largest C, which is
    // 700000 + 1024 + 1. y runs from the smallest D, -150 - 1 = -151 in the first reply, to the
    // largest B, 1024.
    EXPECT_EQ(x->min(), -13);
    EXPECT_EQ(x->max(), 700000 + 1025);
    EXPECT_EQ(y->min(), -151);
    EXPECT_EQ(y->max(), 1024);

    // A second plot starts from empty lists.
    main->MotorPositionPlotMenuClick(nullptr);
    EXPECT_EQ(main->PlotModel.ReferencePoints().size(), plotted);
    EXPECT_EQ(main->Series5->count(), qsizetype(plotted));
}

// Each request's count reaches the terminal and the log with a time stamp;
// the binary mode and the time-out hold for every request and come back.
TEST_F(MotorPlot, EachRequestsCountIsStampedAndTheModesHoldWhileItAsks) {
    const auto port = OpenPort();
    // A 7 s time-out, so that its value afterwards shows whether it was restored.
    port->set_timeout(TimeTextToDays("00:00:07"));
    ScriptReplies();
    const auto flag = [](bool on) { return std::string(on ? "on" : "off"); };
    // Each row names a port field, gives a reader for it, and gives its expected value while a
    // request is answered and after the plot.
    const struct {
        const char* field;
        std::function<std::string()> value;
        const char* during;
        const char* after;
    } rows[] = {
        {"binary_mode", [&] { return flag(port->binary_mode.load()); }, "on", "off"},
        {"terminal_mode", [&] { return flag(port->terminal_mode.load()); }, "off", "off"},
        {"reply time-out",
         [&] { return std::to_string(std::lround(port->reply_timeout.load() * 86400)) + " s"; },
         "5 s", "7 s"},
    };
    std::map<std::string, Texts> during;
    // onMessage runs as the cutter receives each request, so the port state is sampled while the
    // plot waits on it, once per request.
    onMessage = [&](const std::string&) {
        for (const auto& row : rows)
            during[row.field].push_back(row.value());
    };
    MarkLog();
    main->MotorPositionPlotMenuClick(nullptr);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        EXPECT_EQ(during[row.field], Texts(8, row.during));
        EXPECT_EQ(row.value(), row.after);
    }
    // The stamp is two digits, a dot, hh:mm:ss, a dot, three digits and a space.
    const char* const stamp = "[0-9][0-9]\\.[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9] ";
    Texts found;
    {
        // TerminalLines is read only while holding TerminalLock.
        std::lock_guard lock(main->TerminalLock);
        for (const std::string& line : main->TerminalLines)
            if (line.find("found ") != std::string::npos) found.push_back(line);
    }
    ASSERT_EQ(found.size(), 8u);
    EXPECT_THAT(found[0],
                testing::MatchesRegex(stamp + std::string("found 153 out of 1024 points")));
    for (size_t i = 1; i < found.size(); ++i)
        EXPECT_THAT(found[i],
                    testing::MatchesRegex(stamp + std::string("found 1024 out of 1024 points")));
    // The log takes the line as the terminal shows it, with no stamp of its own.
    const std::string log = NewLog();
    for (const std::string& line : found)
        EXPECT_NE(log.find("\r\n" + line + "\r\n"), std::string::npos) << line;
}

// A reply is read up to 51200 bytes: a record whose CR is byte 51200 counts,
// one whose CR would be byte 51201 does not.
TEST_F(MotorPlot, AReplyIsReadUpTo51200Bytes) {
    // The reply is the noise, CR LF, a 16-byte record and CR LF. With 51181 noise bytes the
    // record's CR is byte 51181 + 2 + 16 + 1 = 51200 and is read. One more noise byte pushes it to
    // 51201, past the limit.
    const struct {
        size_t noise;
        const char* found;
    } cases[] = {{51181, "found 1 out of 1024 points"}, {51182, "found 0 out of 1024 points"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noise);
        OpenPort();
        // Only the first request is answered, so each case plots at most one record.
        replies.clear();
        replies[PlotRequests[0]] = std::string(c.noise, 'n') + "\r\n" + Record(1, 2, 3, 4) + "\r\n";
        MarkLog();
        main->MotorPositionPlotMenuClick(nullptr);
        const std::string log = NewLog();
        const size_t first = log.find("found ");
        ASSERT_NE(first, std::string::npos);
        // Only the first found line is compared, up to its CR LF.
        EXPECT_EQ(log.substr(first, log.find("\r\n", first) - first), c.found);
    }
}

// Every series of the chart its own colour, the requested points drawn
// larger than the actual ones that lie on them; axes of whole values label
// whole numbers; an empty chart shows no numbers.
TEST_F(MotorPlot, ColoursAxisLabelsAndTheEmptyChart) {
    QChart* chart = main->chart->chart();
    const auto axis = [&](Qt::Orientation o) {
        return qobject_cast<QValueAxis*>(chart->axes(o).value(0));
    };
    // Labels that show no number: hidden ones would leave the axis titles
    // no room.
    const auto numberless = [&](Qt::Orientation o) {
        const QValueAxis* a = axis(o);
        return a->labelsVisible() && !a->labelFormat().isEmpty() &&
               QString::asprintf(a->labelFormat().toLatin1(), 1234.5).trimmed().isEmpty() &&
               a->titleText() == "Servo Units";
    };
    ASSERT_TRUE(axis(Qt::Horizontal) && axis(Qt::Vertical));
    EXPECT_TRUE(numberless(Qt::Horizontal)) << "a new chart holds no data";
    EXPECT_TRUE(numberless(Qt::Vertical));

    std::vector<QRgb> colours;
    // Sorting and then unique leaves all six tuning colours in place only if no two of them are
    // equal.
    for (int n = 1; n <= 6; ++n)
        colours.push_back(main->TuningSeries(n)->color().rgb());
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end());
    const auto* reference = qobject_cast<QScatterSeries*>(main->Series5);
    const auto* motor = qobject_cast<QScatterSeries*>(main->Series6);
    ASSERT_TRUE(reference && motor);
    // The requested markers are drawn first and more than 2 larger, so an actual point lying on
    // one still shows around it.
    EXPECT_GT(reference->markerSize(), motor->markerSize() + 2);
    EXPECT_EQ(chart->series().indexOf(reference) < chart->series().indexOf(motor), true)
        << "the larger drawn first";

    main->Com1Menu->setChecked(false);
    ScriptReplies();
    main->MotorPositionPlotMenuClick(nullptr);
    ASSERT_GT(main->Series5->count(), 0);
    for (Qt::Orientation o : {Qt::Horizontal, Qt::Vertical}) {
        const QValueAxis* a = axis(o);
        EXPECT_TRUE(a->labelsVisible());
        // Ticks on whole numbers, labelled without decimals.
        EXPECT_EQ(a->tickType(), QValueAxis::TicksDynamic);
        EXPECT_GE(a->tickInterval(), 1);
        EXPECT_EQ(a->tickInterval(), std::floor(a->tickInterval()));
        EXPECT_EQ(a->tickAnchor(), std::floor(a->tickAnchor()));
        // The format prints whole numbers with no decimals, so -7623103.0 prints as "-7623103".
        EXPECT_EQ(QString::asprintf(a->labelFormat().toLatin1(), -7623103.0), "-7623103");
    }
    // Divided values (an engineering capture's) keep their decimals.
    SetAxisRanges(chart, {QPointF(1, 0.5), QPointF(100, -1.25)});
    EXPECT_EQ(axis(Qt::Horizontal)->tickType(), QValueAxis::TicksDynamic);
    EXPECT_EQ(axis(Qt::Vertical)->tickType(), QValueAxis::TicksFixed);
    EXPECT_EQ(axis(Qt::Vertical)->labelFormat(), "");
    EXPECT_EQ(axis(Qt::Vertical)->min(), -1.25);

    // A plot that finds nothing leaves an empty chart, without numbers.
    replies.clear();
    main->MotorPositionPlotMenuClick(nullptr);
    EXPECT_EQ(main->Series5->count(), 0);
    EXPECT_TRUE(numberless(Qt::Horizontal));
    EXPECT_TRUE(numberless(Qt::Vertical));
}

TEST_F(MotorPlot, ANewStartDuringThePlotIsIgnoredAndTheTimeOutComesBack) {
    const auto port = OpenPort();
    port->set_timeout(TimeTextToDays("00:00:07"));
    const TDaySpan before = port->reply_timeout.load();
    ScriptReplies();
    onMessage = [this](const std::string& message) {
        // At the third request a second click is queued through a zero timer on main, so it fires
        // inside the running plot's wait.
        if (message == PlotRequests[2])
            QTimer::singleShot(0, main, [this] { main->MotorPositionPlotMenuClick(nullptr); });
    };
    main->MotorPositionPlotMenuClick(nullptr);
    // Still exactly eight messages, so the nested start sent nothing and the first plot ran to the
    // end.
    EXPECT_EQ(Messages(), PlotRequests);
    EXPECT_EQ(main->PlotModel.ReferencePoints().size(), 152u + 7 * 1024);
    // The time-out is restored to the 7 s set before the plot.
    EXPECT_EQ(port->reply_timeout.load(), before);
    EXPECT_FALSE(port->binary_mode.load());
}

TEST_F(MotorPlot, StopsWhenThePortGoesAndWithoutAPort) {
    const auto port = OpenPort();
    ScriptReplies();
    bool closed = false;
    onMessage = [this, &closed](const std::string& message) {
        // The close is scheduled at the second request only, so just two requests are sent.
        if (message != PlotRequests[1]) return;
        QTimer::singleShot(0, main, [this, &closed] {
            // Close Com Port inside the plot's wait ends it, as the device
            // going does.
            main->CloseMenuClick(nullptr);
            closed = main->ComPort() == nullptr;
        });
    };
    main->MotorPositionPlotMenuClick(nullptr);
    EXPECT_TRUE(closed);
    EXPECT_EQ(Messages(), Texts(PlotRequests.begin(), PlotRequests.begin() + 2));
    EXPECT_EQ(main->ComPort(), nullptr);
    EXPECT_FALSE(port->binary_mode.load());

    // No port object after the open command: nothing is sent.
    const size_t written = scripted->Written().size();
    makeFails = true;
    main->MotorPositionPlotMenuClick(nullptr);
    EXPECT_EQ(main->ComPort(), nullptr);
    // With no port object nothing is written, and the plot lists are left empty.
    EXPECT_EQ(scripted->Written().size(), written);
    EXPECT_EQ(main->Series5->count(), 0);
    EXPECT_TRUE(main->PlotModel.ReferencePoints().empty());
}

TEST_F(MotorPlot, WritePlotDataWritesTheSeriesAndThePairsWhole) {
    const std::filesystem::path target = GetOption().Directory + "plotdata.xls";
    // Longer than the new text: nothing of it may remain.
    std::ofstream(target) << std::string(100000, 'z');
    // Two line series of 3 and 5 points and one extended pair.
    main->PlotModel.SetLines({TPlotSeries{{1, 2}, {3, 4}, {5, 6}},
                              TPlotSeries{{7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16}}});
    main->PlotModel.AddPair({-1, 2}, {3, -4});
    dialogs->ExpectSaveFile("Save As", target.string());
    MarkLog();
    main->WritePlotDatatoExcelMenuClick(nullptr);
    EXPECT_EQ(dialogs->SavePresets(), Texts{target.string()});
    // Each line row gives x and y of each series with two decimals, and blank fields where the
    // shorter series has run out, so there are 5 rows. Five empty fields follow, making nine in
    // all. Then come an empty line, a heading, the column names and one row per pair.
    EXPECT_EQ(ReadFile(target), "1.00\t2.00\t7.00\t8.00\t\t\t\t\t\r\n"
                                "3.00\t4.00\t9.00\t10.00\t\t\t\t\t\r\n"
                                "5.00\t6.00\t11.00\t12.00\t\t\t\t\t\r\n"
                                "\t\t13.00\t14.00\t\t\t\t\t\r\n"
                                "\t\t15.00\t16.00\t\t\t\t\t\r\n"
                                "\r\nExtended Points not sorted\r\n"
                                "xr\tyr\txs\tys\r\n"
                                "-1.00\t2.00\t3.00\t-4.00\r\n");
    EXPECT_THAT(NewLog(), HasSubstr("Write Plot Data to XLS Menu Click"));

    // Cancel writes nothing; a folder that is not there is reported.
    std::filesystem::remove(target);
    dialogs->ExpectSaveFile("Save As", std::nullopt);
    main->WritePlotDatatoExcelMenuClick(nullptr);
    EXPECT_FALSE(std::filesystem::exists(target));
    // A path in a folder that does not exist; the failure shows in the log under the method's
    // name.
    dialogs->ExpectSaveFile("Save As", dir / "missing/plotdata.xls");
    MarkLog();
    main->WritePlotDatatoExcelMenuClick(nullptr);
    EXPECT_THAT(NewLog(), HasSubstr("TMainFrm.WritePlotDatatoExcelMenuClick"));
}

TEST_F(MotorPlot, DumpStashWritesTheTraceAndFreesIt) {
    // Never switched on: nothing, and the timer is left alone.
    main->Timer->stop();
    MarkLog();
    main->DumpStashMenuClick(nullptr);
    EXPECT_FALSE(main->Timer->isActive());

    main->DoStashMenuClick(nullptr);
    EXPECT_TRUE(main->DoStashMenu->isChecked());
    EXPECT_TRUE(LinkTraceOn.load());
    // Two events: one with a control byte in its string and one with a negative count and an empty
    // string.
    TraceLink(TraceEvent::STReadStart, 5, "a\x01");
    TraceLink(TraceEvent::STCRCGood, -7, "");
    // Cancel keeps the trace and starts the timer.
    dialogs->ExpectSaveFile("Save As", std::nullopt);
    main->DumpStashMenuClick(nullptr);
    EXPECT_FALSE(main->DoStashMenu->isChecked());
    EXPECT_FALSE(LinkTraceOn.load());
    EXPECT_TRUE(LinkTraceListExists());
    EXPECT_TRUE(main->Timer->isActive());

    const std::string target = GetOption().Directory + "stashdata.xls";
    dialogs->ExpectSaveFile("Save As", target);
    main->DumpStashMenuClick(nullptr);
    // Both Save As dialogs were preset to the stash file's path.
    EXPECT_EQ(dialogs->SavePresets(), Texts(2, target));
    EXPECT_FALSE(LinkTraceListExists());
    const std::string text = ReadFile(target);
    // The header comes first, then the events starting at 0 seconds, with the control byte written
    // as "#1 ".
    EXPECT_EQ(text.find("When (seconds)\tWhat              \tHowmany\tString\r\n"
                        "0.000000\tSTReadStart\t5\ta #1 \r\n"),
              0u);
    EXPECT_THAT(text, HasSubstr("\tSTCRCGood\t-7\t\r\n"));
    // Three CR LFs: the header and two event rows.
    EXPECT_EQ(Count(text, "\r\n"), 3u);
    EXPECT_THAT(NewLog(), HasSubstr("Dump Stash Menu Click"));
}

} // namespace
