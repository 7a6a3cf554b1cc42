// The capture window offscreen against a threaded scripted cutter on the
// real clock: Start and Stop around a stream, the busy refusal meanwhile,
// and the starts that must change nothing.
#include "panel/diagnostics/motorpos.h"

#include "FakeClock.h"
#include "ScriptedDialogs.h"
#include "ScriptedPort.h"
#include "TempDir.h"
#include "TestLog.h"
#include "link/Conversation.h"
#include "shared/LogOutput.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string Record(int32_t x, int32_t y) {
    std::string out;
    for (int32_t v : {x, y})
        for (int i = 0; i < 4; ++i) {
            const auto b = static_cast<unsigned char>(uint32_t(v) >> (8 * i));
            if (b == 0x0A || b == 0x0D || b == 0x5C)
                out += {'\\', char(b + 0x20)};
            else
                out += char(b);
        }
    return out + "\r\n";
}

class MotorposTest : public testing::Test {
protected:
    void SetUp() override {
        savedDirectory = GetOption().Directory;
        GetOption().Directory = dir.Path() + "/";
        cutter->threaded = true;
        cutter->answer = [this](TScriptedCutter& c, const std::string& message) {
            if (message == "ec32770") c.Say(stream);
            if (message == "ec32771") c.Say("\r");
        };
        main.link.make_port = [this] { return MakeScriptedPort(cutter); };
        main.link.OpenPort();
        port = main.link.ComPort();
        port->protocol_echo = true;
    }
    void TearDown() override {
        port.reset();
        main.link.SetComPort(nullptr);
        GetOption().Directory = savedDirectory;
    }
    template <typename F> bool Eventually(F condition) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    TScopedMainLink main;
    TScriptedDialogs dialogs;
    TTempDir dir;
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
    std::shared_ptr<TSerial> port;
    std::string stream;
    std::string savedDirectory;
    TmotorposForm form;
};

TEST_F(MotorposTest, StartStreamStopWritesTheFileAndRestoresThePort) {
    stream = "junk\r\n";
    for (int i = 0; i < 50; ++i)
        stream += Record(i, -i);
    const TDaySpan timeout = port->reply_timeout;
    dialogs.ExpectSaveFile("Save As", dir / "motorpos.xls");
    form.Start->click();
    EXPECT_TRUE(form.Collecting());
    EXPECT_TRUE(port->binary_mode);
    EXPECT_FALSE(port->protocol_echo);
    // All but the last record decoded before Stop, however slow the reader runs.
    ASSERT_TRUE(Eventually([&] { return form.Decoder.PointsCollected.load() >= 49; }));

    dialogs.ExpectMessage("collection in progress");
    form.Start->click();
    std::string reply = "x";
    port->send_and_read_retry("\x1b.vknife:", 80, reply);
    EXPECT_TRUE(port->error_flag) << "the stream's reader alone reads meanwhile";

    dialogs.ExpectMessage("collection complete.  Open file with exec and scatter plot");
    form.StopSave->click();
    EXPECT_FALSE(form.Collecting());
    // The counts as they stood when Stop was pressed, before the reader ended.
    EXPECT_GE(form.DataCollected->text().toInt(), 45);
    EXPECT_EQ(form.OutOfSync->text(), "5 lf 0 cr 0 bad 0");
    EXPECT_EQ(form.Decoder.PointsCollected.load(), 50);
    EXPECT_FALSE(port->binary_mode);
    EXPECT_TRUE(port->protocol_echo);
    EXPECT_EQ(port->reply_timeout, timeout);
    EXPECT_FALSE(port->stream_busy);
    EXPECT_EQ(cutter->Messages(), (std::vector<std::string>{"ec32770", "ec32771"}));
    const std::string file = ReadWholeFile(dir / "motorpos.xls");
    EXPECT_EQ(file.substr(0, 14), "xs\tys\r\n0\t0\r\n1\t");
    EXPECT_EQ(file.substr(file.size() - 8), "49\t-49\r\n");

    dialogs.ExpectMessage("collection not started");
    form.StopSave->click();
}

TEST_F(MotorposTest, AStreamWithoutARecordSaysNoneCameAndKeepsTheHeaderFile) {
    const struct {
        const char* name;
        std::string stream;
        int outOfStep; // bytes before the decoder's first CR LF
    } cases[] = {
        // 500 bytes each: the reader's read returns them without waiting
        // out its 10 s.
        {"framing only", std::string(498, 'x') + "\r\n", 499},
        // The decoder finds its step at the first CR LF: that record is lost.
        {"one record", std::string(490, 'y') + Record(3, 4), 490 + 9},
        {"silence", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream = c.stream;
        dialogs.ExpectSaveFile("Save As", dir / "motorpos.xls");
        form.Start->click();
        ASSERT_TRUE(Eventually([&] { return form.Decoder.OutOfSyncCount.load() == c.outOfStep; }))
            << form.Decoder.OutOfSyncCount.load();
        dialogs.ExpectMessage("no records received");
        form.StopSave->click();
        EXPECT_FALSE(form.Collecting());
        EXPECT_EQ(ReadWholeFile(dir / "motorpos.xls"), "xs\tys\r\n");
    }
}

TEST_F(MotorposTest, ACancelledDialogOrAFileThatCannotBeMadeChangesNothing) {
    const TDaySpan timeout = port->reply_timeout;
    dialogs.ExpectSaveFile("Save As", std::nullopt);
    form.Start->click();
    dialogs.ExpectSaveFile("Save As", dir.Path() + "/missing/motorpos.xls");
    form.Start->click();
    EXPECT_FALSE(form.Collecting());
    EXPECT_EQ(cutter->Messages(), std::vector<std::string>{});
    EXPECT_FALSE(port->binary_mode);
    EXPECT_TRUE(port->protocol_echo);
    EXPECT_EQ(port->reply_timeout, timeout);
}

TEST_F(MotorposTest, TheProgramEndingDuringACollectionKeepsTheFile) {
    stream = "\r\n" + Record(7, 8);
    dialogs.ExpectSaveFile("Save As", dir / "motorpos.xls");
    form.Start->click();
    // Twelve bytes wait in a read that would last 10 s.
    ASSERT_TRUE(Eventually([&] { return cutter->Messages().size() == 1; }));
    std::this_thread::sleep_for(100ms);
    form.ProgramEnd();
    EXPECT_EQ(form.Decoder.PointsCollected.load(), 1);
    EXPECT_EQ(ReadWholeFile(dir / "motorpos.xls"), "xs\tys\r\n7\t8\r\n");
}

// The messages the cutter got from index from on.
std::vector<std::string> MessagesFrom(TScriptedCutter& cutter, size_t from) {
    const std::vector<std::string> all = cutter.Messages();
    return {all.begin() + long(std::min(from, all.size())), all.end()};
}

// Stop + Save pressed inside a wait. Inside the capture's own start it
// acts once the start is through: its stop goes out then, never lost and
// never twice. Inside another command's wait it acts at once, and its stop
// goes out as the next message once that command's exchange ends.
TEST_F(MotorposTest, AStopPressedInsideAWaitActsOnceAndItsStopGoesOutOnce) {
    const struct {
        const char* name;
        int presses;
        bool inTheStart; // else inside a send while the capture runs
    } cases[] = {
        {"once, in the start", 1, true},
        {"twice, in the start", 2, true},
        {"in a send", 1, false},
    };
    const TDaySpan timeout = port->reply_timeout;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A start stopped at once has read nothing: its message is certain.
        stream.clear();
        for (int i = 0; i < 50 && !c.inTheStart; ++i)
            stream += Record(i, -i);
        if (!c.inTheStart) {
            dialogs.ExpectSaveFile("Save As", dir / "motorpos.xls");
            form.Start->click();
            ASSERT_TRUE(Eventually([&] { return form.Decoder.PointsCollected.load() >= 40; }));
        }
        const size_t from = cutter->Messages().size();
        struct TPress {
            bool collecting;
            size_t stops;
        };
        std::vector<TPress> presses;
        for (int i = 1; i <= c.presses; ++i)
            main.link.at_pump[main.link.pumps + i] = [&] {
                form.StopSave->click();
                const std::vector<std::string> sent = MessagesFrom(*cutter, from);
                presses.push_back(
                    {form.Collecting(), size_t(std::count(sent.begin(), sent.end(), "ec32771"))});
            };
        // One byte a write: the send waits, and its waits handle events.
        cutter->write_limit = 1;
        if (c.inTheStart) {
            dialogs.ExpectSaveFile("Save As", dir / "motorpos.xls");
            dialogs.ExpectMessage("no records received");
            form.Start->click();
        } else {
            dialogs.ExpectMessage("collection complete.  Open file with exec and scatter plot");
            const TConversation send("Send File", TReady::AsItIs, TTalk::SendOnly);
            port->send_text("PU0,0;PD40,40;");
        }
        cutter->write_limit = 0;
        main.link.at_pump.clear();
        ASSERT_EQ(presses.size(), size_t(c.presses));
        for (const TPress& press : presses) {
            EXPECT_EQ(press.collecting, c.inTheStart) << "the start's own wait keeps it for after";
            EXPECT_EQ(press.stops, 0u) << "nothing of the stop inside the exchange";
        }
        EXPECT_EQ(
            MessagesFrom(*cutter, from),
            (std::vector<std::string>{c.inTheStart ? "ec32770" : "PU0,0;PD40,40;", "ec32771"}));
        EXPECT_FALSE(form.Collecting());
        EXPECT_EQ(dialogs.Pending(), 0u) << "its message said once";
        // The stream's modes come back once no other conversation runs.
        EXPECT_TRUE(Eventually([&] {
            QCoreApplication::processEvents();
            return !port->binary_mode.load();
        }));
        EXPECT_TRUE(port->protocol_echo);
        EXPECT_EQ(port->reply_timeout, timeout);
        EXPECT_FALSE(port->stream_busy);
        EXPECT_EQ(LinkTalk().QueuedStops(), 0u);
        EXPECT_FALSE(LinkTalk().Owes("ec32771"));
    }
}

// The test's clock, moved only by the test's own thread. The capture's
// reader waits on a thread of its own: it sleeps briefly in real time
// instead, so that its reads do not move the time the test measures.
class TOwnThreadClock : public TFakeClock {
public:
    void SleepFor(std::chrono::milliseconds duration) const override {
        if (std::this_thread::get_id() == owner)
            TFakeClock::SleepFor(duration);
        else
            std::this_thread::sleep_for(1ms);
    }

private:
    std::thread::id owner = std::this_thread::get_id();
};

struct TScopedOwnThreadClock {
    TScopedOwnThreadClock() { SetClock(&clock); }
    ~TScopedOwnThreadClock() { SetClock(nullptr); }
    TOwnThreadClock clock;
};

// On the test clock, against a cutter that never answers, not even the
// stream's end.
class MotorposSilentCutterTest : public testing::Test {
protected:
    void SetUp() override {
        savedDirectory = GetOption().Directory;
        GetOption().Directory = dir.Path() + "/";
        main.link.make_port = [this] { return MakeScriptedPort(cutter); };
        main.link.OpenPort();
        port = main.link.ComPort();
    }
    void TearDown() override {
        port.reset();
        main.link.SetComPort(nullptr);
        GetOption().Directory = savedDirectory;
    }

    TScopedOwnThreadClock clock;
    TScopedMainLink main;
    TScriptedDialogs dialogs;
    TTempDir dir;
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
    std::shared_ptr<TSerial> port;
    std::string savedDirectory;
    TmotorposForm form;
};

// Stop asks for the stream's end once, on the capture's own 10 s time-out,
// and the collection ends when that exchange does.
TEST_F(MotorposSilentCutterTest, StopIsOneRequestEndedWithinTheCapturesTimeOutAndTheDrain) {
    // Not the capture's: a stop sent on it would end too early.
    port->set_timeout(3 * OneSecond);
    dialogs.ExpectSaveFile("Save As", dir / "motorpos.xls");
    form.Start->click();
    ASSERT_TRUE(form.Collecting());
    dialogs.ExpectMessage("no records received");
    const auto pressed = GetClock().Steady();
    form.StopSave->click();
    const auto took = GetClock().Steady() - pressed;
    EXPECT_EQ(cutter->Messages(), (std::vector<std::string>{"ec32770", "ec32771"}));
    EXPECT_GE(took, 10s) << "the whole time-out of the capture waited";
    // The drains before and after the exchange take 100 ms each at most.
    EXPECT_LE(took, 10s + 200ms);
    EXPECT_FALSE(form.Collecting());
    EXPECT_EQ(dialogs.Pending(), 0u);
    EXPECT_FALSE(port->binary_mode);
    EXPECT_EQ(port->reply_timeout, 3 * OneSecond);
    EXPECT_EQ(LinkTalk().QueuedStops(), 0u);
    EXPECT_FALSE(LinkTalk().Owes("ec32771"));
}

// The process's CPU time so far, user and system.
std::chrono::microseconds CpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// A capture whose port is lost while it runs: "none" from the start,
// closed under it, or replaced by another object. The reader ends by
// itself, neither spinning nor filling the log, and the window says it
// once, with the counts of what came before.
TEST_F(MotorposTest, AReaderWhosePortIsLostEndsAndTheWindowSaysSoOnce) {
    const struct {
        const char* name;
        const char* portName;
        std::function<void()> lose;
        int32_t points; // decoded before the loss, at least
    } cases[] = {
        {"none", "none", nullptr, 0},
        // Closed, and it cannot be opened again (its device went).
        {"closed", "COM1",
         [this] {
             cutter->fail_open = true;
             port->close_comm();
         },
         45},
        {"replaced", "COM1",
         [this] {
             // Another object, on which Stop still ends the stream.
             auto other = std::make_shared<TScriptedCutter>();
             other->threaded = true;
             other->answer = [](TScriptedCutter& c, const std::string& message) {
                 if (message == "ec32771") c.Say("\r");
             };
             main.link.SetComPort(MakeScriptedPort(other, "COM2"));
         },
         45},
    };
    UseTestLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        main.link.SetComPort(MakeScriptedPort(cutter, c.portName));
        port = main.link.ComPort();
        // The first read of 500 bytes comes back at once, the rest waits.
        stream = "\r\n";
        for (int i = 0; i < 60; ++i)
            stream += Record(i, -i);
        dialogs.ExpectSaveFile("Save As", dir / "motorpos.xls");
        form.Start->click();
        ASSERT_TRUE(form.Collecting());
        ASSERT_TRUE(Eventually([&] { return form.Decoder.PointsCollected.load() >= c.points; }));
        const size_t logBefore = ReadWholeFile(GetLog()->FullPath).size();
        const auto cpuBefore = CpuTime();
        if (c.lose) c.lose();
        ASSERT_TRUE(Eventually([&] { return form.Reader && form.Reader->Finished(); }));
        EXPECT_TRUE(form.Reader->Lost());
        EXPECT_FALSE(port->stream_busy) << "the stream is free for other conversations";
        // A reader that spun on its empty reads would burn this time.
        std::this_thread::sleep_for(300ms);
        EXPECT_LT(CpuTime() - cpuBefore, 150ms);
        GetLog()->Write("", false, true);
        EXPECT_LT(ReadWholeFile(GetLog()->FullPath).size() - logBefore, 2000u);

        dialogs.ExpectMessage("lost communication with cutter");
        for (int round = 0; round < 3; ++round)
            form.TimerTimer();
        EXPECT_EQ(dialogs.Pending(), 0u);
        EXPECT_EQ(form.DataCollected->text().toStdString(),
                  std::to_string(form.Decoder.PointsCollected.load()));
        dialogs.ExpectMessage(c.points
                                  ? "collection complete.  Open file with exec and scatter plot"
                                  : "no records received");
        form.StopSave->click();
        EXPECT_FALSE(form.Collecting());
        EXPECT_EQ(ReadWholeFile(dir / "motorpos.xls").substr(0, 7), "xs\tys\r\n");
        cutter->fail_open = false;
    }
}

} // namespace

// The help keeps its own line breaks, whole lines in view, and names the
// folder the file is offered in, not a Windows one.
TEST_F(MotorposTest, TheHelpKeepsItsLinesAndNamesTheDataFolder) {
    TmotorposForm shown; // made with the test's data folder
    shown.show();
    QCoreApplication::processEvents();
    const QStringList lines = shown.Memo1->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[1], "window type oi to verify communication path.  Click on");
    EXPECT_EQ(lines[4], "be written in the program files directory.");
    EXPECT_EQ(lines[5].toStdString(), dir.Path() + "/*.xls");
    EXPECT_EQ(shown.Memo1->document()->lineCount(), 6) << "no line wraps";
    EXPECT_EQ(shown.Memo1->horizontalScrollBar()->maximum(), 0) << "every line whole";
    EXPECT_EQ(shown.Memo1->verticalScrollBar()->maximum(), 0) << "every line in view";
    shown.hide();
}
