// End to end against cutter-sim on a pty, through the program's own port
// objects: one conversation with the cutter at a time. Each row runs a
// conversation, starts an intruder from an event inside its wait (or while
// a capture holds the stream), and compares the bytes on the wire and the
// conversation's result with the same run without the intruder.
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/usbdevs.h"
#include "panel/diagnostics/Engineering.h"
#include "panel/diagnostics/Memory.h"
#include "panel/diagnostics/motorpos.h"
#include "panel/settings/MainMenu.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QXYSeries>

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

class ConversationE2e : public TPanelTest {
protected:
    void Start(const std::vector<std::string>& options = {}) {
        sim = std::make_unique<TSimProcess>(options, dir / "sim.log");
        ASSERT_TRUE(MakeWindowsOnSimulator(*sim));
        GetOption().Directory = dir.Path() + "/";
        main->OpenMenu->trigger();
        ASSERT_NE(main->ComPort(), nullptr);
        port = main->ComPort();
        QObject::connect(main->StatusBar, &QStatusBar::messageChanged,
                         [this](const QString& text) { status.push_back(text.toStdString()); });
    }
    // Processes events until the condition holds, at most limit.
    template <typename F> bool Until(F condition, std::chrono::milliseconds limit = 10s) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > limit.count()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    // The intruder runs once, from the first event handled inside the wait
    // of a conversation on the port.
    void IntrudeInsideTheWait(std::function<void()> intruder) {
        intruded = false;
        auto* timer = new QTimer(main);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, intruder] {
            const auto p = main->ComPort();
            if (!p || !p->in_conversation() || p->may_talk()) return;
            timer->stop();
            timer->deleteLater();
            intruded = true;
            intruder();
        });
        timer->start();
    }
    // The messages the simulator got from index from on.
    std::vector<std::string> MessagesFrom(size_t from) {
        const std::vector<std::string> all = sim->Messages();
        return from < all.size() ? std::vector<std::string>(all.begin() + long(from), all.end())
                                 : std::vector<std::string>{};
    }
    // Every text the status line showed.
    std::vector<std::string> status;
    // A capture running on the simulator's stream of N records.
    void StartCapture(int records) {
        main->CollectMotorPosition1->trigger();
        ASSERT_NE(motorposForm, nullptr);
        dialogs->ExpectSaveFile("Save As", dir / "motorpos.xls");
        motorposForm->Start->click();
        ASSERT_TRUE(motorposForm->Collecting());
        ASSERT_EQ(sim->Control("stream records " + std::to_string(records) + " rate 500"), "ok");
        ASSERT_TRUE(Until([&] { return motorposForm->Decoder.PointsCollected.load() > 20; }));
    }
    // Stops the capture once the stream is through; the file and counts
    // must be what a correct decoder makes of the simulator's stream.
    void StopCaptureAndCompare(int records) {
        TmotorposForm& form = *motorposForm;
        // The last records wait in a read of 500 bytes that Stop ends.
        ASSERT_TRUE(Until([&] { return form.Decoder.PointsCollected.load() >= records - 60; }))
            << form.Decoder.PointsCollected.load() << " " << sim->Control("stream expect");
        std::this_thread::sleep_for(200ms);
        dialogs->ExpectMessage("collection complete.  Open file with exec and scatter plot");
        form.StopSave->click();
        const std::string expected = sim->Control("stream expect " + (dir / "expected.xls"));
        const TPositionDecoder& d = form.Decoder;
        EXPECT_EQ(expected, "lines " + std::to_string(d.PointsCollected) + " points " +
                                std::to_string(d.PointsCollected) + " outofsync " +
                                std::to_string(d.OutOfSyncCount) + " lf " +
                                std::to_string(d.NoLineFeedCount) + " cr " +
                                std::to_string(d.NoReturnCount) + " bad " +
                                std::to_string(d.OutOfLimitCount));
        EXPECT_EQ(ReadWholeFile(dir / "motorpos.xls"), ReadWholeFile(dir / "expected.xls"));
        EXPECT_FALSE(port->binary_mode);
        EXPECT_FALSE(port->stream_busy);
    }

    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TSerial> port;
    bool intruded = false;
};

// ---- a motor-position capture holds the stream

struct TCaptureIntruder {
    const char* name;
    std::function<void(TMainFrm&)> intrude;
    const char* notOnTheWire; // a message the intruder would have sent
};

const TCaptureIntruder captureIntruders[] = {
    {"memory dump",
     [](TMainFrm&) {
         MemoryForm->StartAddress->setText("100");
         MemoryForm->NumberOfWords->setText("8");
         MemoryForm->StartButton->click();
     },
     "\\x1b.cdump_mem;256;8:"},
    {"typed key", [](TMainFrm& m) { m.MemoKeyPress('o'); }, nullptr},
    {"diagnostic", [](TMainFrm& m) { m.ConfidenceTest02Menu->trigger(); }, "\\x1b.cdiag_run;2:"},
    {"Start Engineering Diagnostic",
     [](TMainFrm&) { EngineeringFrm->StartEngineeringDiagnosticClick(); }, "\\x1b.cdiag_run;19:"},
    {"motor plot", [](TMainFrm& m) { m.MotorPositionPlotMenu->trigger(); }, "ec32760;"},
};

class CaptureIntruders : public ConversationE2e,
                         public testing::WithParamInterface<TCaptureIntruder> {};

TEST_P(CaptureIntruders, AreRefusedAndTheCaptureKeepsEveryRecord) {
    Start();
    const int records = 1500;
    StartCapture(records);
    const TDaySpan timeout = port->reply_timeout;
    const size_t before = sim->Messages().size();
    GetParam().intrude(*main);
    EXPECT_THAT(status, Contains("Busy: capture"));
    EXPECT_FALSE(port->terminal_mode) << "the stream never runs into the terminal";
    EXPECT_TRUE(port->binary_mode);
    EXPECT_EQ(port->reply_timeout.load(), timeout);
    StopCaptureAndCompare(records);
    EXPECT_EQ(MessagesFrom(before), std::vector<std::string>{"ec32771"});
    if (GetParam().notOnTheWire) {
        EXPECT_THAT(sim->Messages(), Not(Contains(GetParam().notOnTheWire)));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CaptureIntruders, testing::ValuesIn(captureIntruders),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Send File is what a capture is for: it only sends and goes through.
TEST_F(ConversationE2e, SendFileGoesOutDuringACapture) {
    Start();
    StartCapture(1000);
    std::string cut;
    while (cut.size() < 3000)
        cut += "PU0,0;PD40,40;";
    std::ofstream(dir / "cut.plt", std::ios::binary) << cut;
    sim->Control("received");
    dialogs->ExpectOpenFile("Open", dir / "cut.plt");
    dialogs->ExpectInput("Copy Count", "1");
    main->SendFileMenu->trigger();
    EXPECT_TRUE(Until([&] { return std::stoull(sim->Control("received")) > 0; }));
    StopCaptureAndCompare(1000);
}

// Stop + Save inside the wait of a send: the stop goes out as the next
// message once the exchange in flight ends, and the stream's modes come
// back once the send is through.
TEST_F(ConversationE2e, ACaptureStopInsideASendIsNeverLost) {
    Start();
    StartCapture(100000);
    // A long file carries its own line end: the stop is a message of its own.
    std::ofstream(dir / "cut.plt", std::ios::binary) << std::string(200000, 'x') + "\r";
    dialogs->ExpectOpenFile("Open", dir / "cut.plt");
    dialogs->ExpectInput("Copy Count", "1");
    dialogs->ExpectMessage("collection complete.  Open file with exec and scatter plot");
    const size_t before = sim->Messages().size();
    IntrudeInsideTheWait([&] { motorposForm->StopSave->click(); });
    main->SendFileMenu->trigger();
    EXPECT_TRUE(intruded);
    // The simulator logs a long message in pieces.
    const auto fileBytes = [&] {
        size_t bytes = 0;
        const std::vector<std::string> sent = MessagesFrom(before);
        for (size_t i = 1; i < sent.size(); ++i)
            bytes += sent[i].size();
        return bytes;
    };
    EXPECT_TRUE(Until([&] { return fileBytes() >= 200000; }));
    EXPECT_EQ(fileBytes(), 200000u);
    ASSERT_FALSE(MessagesFrom(before).empty());
    EXPECT_EQ(MessagesFrom(before)[0], "ec32771");
    EXPECT_TRUE(Until([&] { return !port->binary_mode.load(); }));
    EXPECT_FALSE(port->stream_busy);
    std::string reply;
    port->send_and_read_retry("\x1b.vforce:", 80, reply);
    EXPECT_EQ(reply, "500");
}

// ---- conversations on the user-interface thread

// A Get Gains read-back fired inside a motion test's capture wait.
TEST_F(ConversationE2e, EngineeringCaptureAndAGetGainsInsideItsWait) {
    Start();
    ASSERT_NE(EngineeringFrm, nullptr);
    EngineeringFrm->StartEngineeringDiagnosticClick();
    ASSERT_EQ(sim->Control("capture lines 300 series 3 noise 2"), "ok");
    const auto run = [&](std::function<void()> intruder) {
        if (intruder) IntrudeInsideTheWait(intruder);
        const size_t before = sim->Messages().size();
        EngineeringFrm->MotionTest(0);
        struct {
            std::vector<std::string> messages;
            std::string scale, behind;
            QList<QPointF> points;
        } result{MessagesFrom(before), EngineeringFrm->scale->text().toStdString(),
                 EngineeringFrm->behind->text().toStdString(),
                 main->Series1->points() + main->Series2->points() + main->Series3->points()};
        return result;
    };
    const auto alone = run(nullptr);
    const auto intruded = run([] { EngineeringFrm->GetMenuClick(); });
    EXPECT_TRUE(this->intruded);
    EXPECT_THAT(status, Contains("Busy: xshoot"));
    EXPECT_EQ(intruded.messages, alone.messages);
    EXPECT_EQ(intruded.messages, std::vector<std::string>{"S 0 4 60 "});
    EXPECT_EQ(intruded.scale, alone.scale);
    EXPECT_EQ(intruded.behind, "xshoot 4 60");
    EXPECT_EQ(intruded.points, alone.points);
}

// A one-shot fired inside a motor-position plot's wait.
TEST_F(ConversationE2e, MotorPlotAndAOneShotInsideItsWait) {
    Start();
    const auto run = [&](std::function<void()> intruder) {
        if (intruder) IntrudeInsideTheWait(intruder);
        const size_t before = sim->Messages().size();
        main->MotorPositionPlotMenu->trigger();
        return std::make_pair(MessagesFrom(before),
                              main->Series5->points() + main->Series6->points());
    };
    const auto alone = run(nullptr);
    ASSERT_GT(alone.second.size(), 1000);
    const auto intruded = run([&] { main->GetBoardRev1->trigger(); });
    EXPECT_TRUE(this->intruded);
    EXPECT_THAT(status, Contains("Busy: Motor Position Plot"));
    EXPECT_EQ(intruded.first, alone.first);
    EXPECT_THAT(intruded.first, Not(Contains("\\x1b.vrev2get:")));
    EXPECT_EQ(intruded.second, alone.second);
}

// Send File chosen inside the firmware upload's waits.
TEST_F(ConversationE2e, UploadAndASendFileInsideItsWait) {
    Start();
    GetOption().Advanced = true;
    std::filesystem::create_directories(dir / "fw");
    std::ofstream(dir / "fw/pic32rel.hex", std::ios::binary) << std::string(12000, 'h');
    std::ofstream(dir / "cut.plt", std::ios::binary) << std::string(100, 'x');
    GetOption().FirmwareDirectory = dir / "fw/";
    const auto run = [&](std::function<void()> intruder) {
        if (intruder) IntrudeInsideTheWait(intruder);
        dialogs->ExpectMessage("select the pic32rel.hex file and click open");
        dialogs->ExpectOpenFile("Open", dir / "fw/pic32rel.hex");
        const size_t before = sim->Messages().size();
        main->UploadFirmwareMenu->trigger();
        return std::make_pair(MessagesFrom(before), sim->Control("loader images"));
    };
    const auto alone = run(nullptr);
    ASSERT_THAT(alone.second, HasSubstr("image 12 "));
    // No file dialog may come: the scripted dialogs fail on one.
    const auto intruded = run([&] { main->SendFileMenu->trigger(); });
    EXPECT_TRUE(this->intruded);
    EXPECT_THAT(status, Contains("Busy: Upload Firmware"));
    EXPECT_EQ(intruded.first, alone.first);
    // The simulator lists every image it got: the second as the first.
    const std::string image = alone.second.substr(0, alone.second.find("refused"));
    EXPECT_EQ(intruded.second, image + image + "refused 0");
}

// ---- a cutter that never stops talking

// Messages are shown to the test, whatever their text.
class TRecordedMessages : public TScriptedDialogs {
public:
    std::vector<std::string> messages;
    void ShowMessage(const std::string& text, TDialogKind) override { messages.push_back(text); }
};

struct TDrainPath {
    const char* name;
    // Runs the path to its end; the dialogs it asks for are scripted first.
    std::function<void(TMainFrm&, TScriptedDialogs&, const std::string& dir)> run;
    std::chrono::seconds bound;
};

const TDrainPath drainPaths[] = {
    {"page load",
     [](TMainFrm& m, TScriptedDialogs&, const std::string&) {
         QTimer close;
         close.setInterval(10);
         QObject::connect(&close, &QTimer::timeout, [] {
             if (MainMenuFrm && MainMenuFrm->isVisible() && MainMenuFrm->isModal())
                 MainMenuFrm->reject();
         });
         close.start();
         m.MainMenuMenu->trigger();
     },
     16s},
    {"one-shot",
     [](TMainFrm& m, TScriptedDialogs&, const std::string&) { m.GetBoardRev1->trigger(); }, 16s},
    {"plot",
     [](TMainFrm& m, TScriptedDialogs&, const std::string&) { m.MotorPositionPlotMenu->trigger(); },
     30s},
    {"dump",
     [](TMainFrm&, TScriptedDialogs& d, const std::string& dir) {
         MemoryForm->StartAddress->setText("100");
         MemoryForm->NumberOfWords->setText("400");
         d.ExpectSaveFile("Save As", dir + "/memdump.xls");
         MemoryForm->StartButton->click();
     },
     12s},
};

const char* const chatters[] = {"overlong", "bytes", "lines", "nolf"};

class Draining : public ConversationE2e,
                 public testing::WithParamInterface<std::tuple<const char*, TDrainPath>> {};

TEST_P(Draining, EveryPathEndsWithinItsBoundAndKeepsTheEventsGoing) {
    const std::string chatter = std::get<0>(GetParam());
    const TDrainPath& path = std::get<1>(GetParam());
    dialogs.reset();
    auto recorded = std::make_unique<TRecordedMessages>();
    TRecordedMessages& shown = *recorded;
    dialogs = std::move(recorded);
    Start(chatter == "overlong" ? std::vector<std::string>{"--overlong", "100000"}
                                : std::vector<std::string>{"--chatter", chatter});
    main->SetTerminalMode(false);
    int rounds = 0;
    QTimer events;
    events.setInterval(20);
    QObject::connect(&events, &QTimer::timeout, [&] { ++rounds; });
    events.start();
    QElapsedTimer took;
    took.start();
    path.run(*main, *dialogs, dir.Path());
    const auto elapsed = std::chrono::milliseconds(took.elapsed());
    EXPECT_LT(elapsed, path.bound);
    if (elapsed > 500ms) {
        EXPECT_GT(rounds, 0) << "events processed during the drain";
    }
    // What the path made of it is shown: a message, the plot's counts, the
    // page's failure.
    const bool plotted = main->Memo->toPlainText().contains("out of 1024 points");
    EXPECT_TRUE(plotted || !shown.messages.empty() || port->error_count > 0);
    EXPECT_FALSE(port->in_conversation());
}

INSTANTIATE_TEST_SUITE_P(Table, Draining,
                         testing::Combine(testing::ValuesIn(chatters),
                                          testing::ValuesIn(drainPaths)),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param)) + "_" +
                                                std::get<1>(info.param).name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
