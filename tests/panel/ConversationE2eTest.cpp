// End to end against cutter-sim on a pty (the port-change rows on the
// network cutter too), through the program's own port objects: one
// conversation with the cutter at a time. Each row runs a
// conversation, starts an intruder from an event inside its wait (or while
// a capture holds the stream), and compares the bytes on the wire and the
// conversation's result with the same run without the intruder.
#include "JumpClock.h"
#include "PanelFixture.h"
#include "SimProcess.h"
#include "TreeSlowness.h"
#include "Watchdog.h"

#include "link/LanTransport.h"
#include "link/MainLink.h"
#include "link/usbdevs.h"
#include "panel/diagnostics/AboutDlg.h"
#include "panel/diagnostics/Engineering.h"
#include "panel/diagnostics/LineTest.h"
#include "panel/diagnostics/Memory.h"
#include "panel/diagnostics/grvsensor.h"
#include "panel/diagnostics/motorequation.h"
#include "panel/diagnostics/motorpos.h"
#include "panel/diagnostics/spare.h"
#include "panel/settings/Dynamic.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/Options.h"
#include "panel/settings/Setup.h"
#include "panel/settings/joystick.h"
#include "shared/EventNesting.h"
#include "shared/Option.h"
#include "shared/ui/BusyNotice.h"
#include "shared/ui/ConversationInput.h"
#include "shared/ui/RadioGroup.h"
#include "shared/utils.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QXYSeries>

#include <gmock/gmock.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

// How the panel reaches cutter-sim: its pty as a COM port, or its framed
// TCP link as the port "lan" + a loopback address of this process's own.
enum class TTransport { Pty, Lan };

class ConversationE2e : public TPanelTest {
protected:
    // Outlives the windows, which may still read it as they go.
    TScopedJumpClock clock;
    void Start(const std::vector<std::string>& options = {},
               TTransport transport = TTransport::Pty) {
        if (transport == TTransport::Lan)
            StartOnLan(options);
        else
            StartOnPty(options);
        ASSERT_FALSE(HasFatalFailure());
        GetOption().Directory = dir.Path() + "/";
        main->OpenMenu->trigger();
        ASSERT_NE(main->ComPort(), nullptr);
        port = main->ComPort();
        ASSERT_EQ(port->port_name().starts_with("lan"), transport == TTransport::Lan);
        ASSERT_TRUE(port->is_open.load());
        QObject::connect(main->StatusBar, &QStatusBar::messageChanged,
                         [this](const QString& text) { status.push_back(text.toStdString()); });
    }
    void StartOnPty(const std::vector<std::string>& options) {
        sim = std::make_unique<TSimProcess>(options, dir / "sim.log");
        ASSERT_TRUE(MakeWindowsOnSimulator(*sim));
    }
    void StartOnLan(std::vector<std::string> options) {
        const std::string address = OwnLoopbackAddress();
        options.insert(options.begin(), {"--listen", address});
        sim = std::make_unique<TSimProcess>(options, dir / "sim.log");
        ASSERT_EQ(sim->Path(), address + ":23") << "cutter-sim did not listen";
        ASSERT_TRUE(MakeWindowsOnNetworkSimulator(address));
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
        IntrudeAfter(0, "", std::move(intruder));
    }
    // The same, once the simulator got a message holding after (from
    // message index from on).
    void IntrudeAfter(size_t from, std::string after, std::function<void()> intruder) {
        intruded = false;
        auto* timer = new QTimer(main);
        timer->setInterval(after.empty() ? 5 : 2);
        QObject::connect(timer, &QTimer::timeout, timer, [=, this] {
            const auto p = main->ComPort();
            if (!p || !LinkTalk().InConversation() || p->may_talk()) return;
            bool seen = after.empty();
            for (const std::string& m : seen ? std::vector<std::string>{} : MessagesFrom(from))
                seen = seen || m.find(after) != std::string::npos;
            if (!seen) return;
            timer->stop();
            timer->deleteLater();
            intruded = true;
            intruder();
        });
        timer->start();
    }
    // A modal page opened by its item; inside runs once it shows, then OK
    // is pressed.
    void RunPage(QAction* item, QDialog& page, QPushButton* ok, std::function<void()> inside) {
        QTimer press;
        press.setSingleShot(true);
        press.setInterval(10);
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (!page.isVisible() || !page.isModal()) return press.start();
            if (inside) inside();
            if (page.isVisible()) ok->click();
        });
        press.start();
        item->trigger();
    }
    // Waits until the simulator took every byte the port wrote, so that a
    // last message that needs no answer is in its log too.
    bool WireSettled() {
        return Until([&] { return SimReceived() >= port->bytes_written.load(); }, 5s);
    }
    // The bytes the simulator took since it started (its own count is
    // taken away by each read of it).
    uint64_t SimReceived() {
        const std::string count = sim->Control("received");
        return simReceived += count.empty() ? 0 : std::stoull(count);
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

    // The simulator's pty declared by the stable link it keeps, as a USB
    // adapter's by-id name: the link goes when the device is unplugged
    // and comes back with it.
    void StartUnpluggable(std::vector<std::string> options) {
        options.insert(options.end(), {"--link", dir / "by-id-cutter"});
        Start(options);
    }
    void Unplug() {
        ASSERT_EQ(sim->Control("unplug"), "ok");
        sinceUnplug.start();
    }
    void Replug() { ASSERT_EQ(sim->Control("replug").rfind("/dev/pts/", 0), 0u); }
    // The panel sees the device go: its port closed and no longer named in
    // the title, soon after the unplug (the watch's rescan, and owed stops
    // its device no longer takes).
    void SeesTheDeviceGo() {
        ASSERT_TRUE(Until([&] {
            return !port->is_open.load() && !main->windowTitle().contains("COM30");
        })) << main->windowTitle().toStdString();
        EXPECT_LT(sinceUnplug.elapsed(), 2000 * TreeSlowness) << "ms from the unplug";
    }
    QElapsedTimer sinceUnplug;
    // Log lines from logFrom on that hold text.
    int LogLinesHolding(const std::string& text) {
        int count = 0;
        for (const std::string& line : LogLinesFrom(logFrom))
            count += line.find(text) != std::string::npos;
        return count;
    }
    int TerminalLinesHolding(const std::string& text) {
        std::lock_guard lock(main->TerminalLock);
        return int(std::count_if(main->TerminalLines.begin(), main->TerminalLines.end(),
                                 [&](const std::string& l) { return l.find(text) != l.npos; }));
    }
    size_t logFrom = 0;

    std::unique_ptr<TSimProcess> sim;
    std::shared_ptr<TSerial> port;
    bool intruded = false;
    uint64_t simReceived = 0; // text bytes, by the simulator's count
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

// Stop + Save inside the wait of a send, once the cut data goes out: the
// stop is never lost, and it goes out as the next message once the file is
// out whole, not inside its instructions; the stream's modes come back once
// the send is through.
TEST_F(ConversationE2e, ACaptureStopInsideASendIsNeverLost) {
    Start();
    StartCapture(100000);
    // A long file carries its own line end: the stop is a message of its own.
    std::ofstream(dir / "cut.plt", std::ios::binary) << std::string(200000, 'x') + "\r";
    dialogs->ExpectOpenFile("Open", dir / "cut.plt");
    dialogs->ExpectInput("Copy Count", "1");
    dialogs->ExpectMessage("collection complete.  Open file with exec and scatter plot");
    const size_t before = sim->Messages().size();
    IntrudeAfter(before, "xxxx", [&] { motorposForm->StopSave->click(); });
    main->SendFileMenu->trigger();
    EXPECT_TRUE(intruded);
    // The simulator logs a long message in pieces.
    const auto stopAt = [&] {
        const std::vector<std::string> sent = MessagesFrom(before);
        return std::find(sent.begin(), sent.end(), "ec32771") - sent.begin();
    };
    EXPECT_TRUE(Until([&] { return stopAt() < long(MessagesFrom(before).size()); }));
    const std::vector<std::string> sent = MessagesFrom(before);
    ASSERT_EQ(stopAt(), long(sent.size()) - 1) << "the stop is the last message";
    size_t fileBytes = 0;
    for (size_t i = 0; i + 1 < sent.size(); ++i)
        fileBytes += sent[i].size();
    EXPECT_EQ(fileBytes, 200000u) << "the file whole before the stop";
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
    EXPECT_FALSE(LinkTalk().InConversation());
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

// ---- the settings side: pages, backups, the jog window, the line test

struct TOuterRun {
    std::vector<std::string> wire; // what the simulator got during the outer run
    std::vector<std::string> result;
};

class Intrusions;

struct TIntrusionRow {
    const char* name;
    std::vector<std::string> simOptions = {};
    std::function<void(Intrusions&)> arrange = nullptr;
    // The conversation in flight; its result (file, page values, memo).
    std::function<std::vector<std::string>(Intrusions&)> outer;
    const char* after; // the intruder fires once the simulator got this
    std::function<void(Intrusions&)> intruder;
    const char* busy; // the status text of the refused intruder
    TTransport transport = TTransport::Pty;
};

void PrintTo(const TIntrusionRow& row, std::ostream* out) {
    *out << row.name << (row.transport == TTransport::Lan ? " on the network" : "");
}

class Intrusions : public ConversationE2e, public testing::WithParamInterface<TIntrusionRow> {
public:
    TMainFrm& Main() { return *main; }
    TSimProcess& Sim() { return *sim; }
    TScriptedDialogs& Dialogs() { return *dialogs; }
    std::string File(const std::string& name) const { return dir / name; }
    const std::vector<std::string>& Status() const { return status; }
    using ConversationE2e::RunPage;
    using ConversationE2e::SimReceived;
    using ConversationE2e::Until;
    // Where the intruder fires in the run with it.
    enum class TAt : uint8_t {
        AWait,   // inside a wait, once the simulator got the row's after
        TheOpen, // inside the first open's wait (see MakeOpensWait)
    };
    // Runs the row alone, then with its intruder.
    void RunRow(TAt at = TAt::AWait);
    // From now on the main window's open waits as a network open does: the
    // port made, it processes events until one has come in (the network
    // transport does so between its connect attempts).
    void MakeOpensWait();

protected:
    // The event that comes in inside the next open runs this.
    std::function<void()> openIntruder;
    // A row is a few seconds; one that hangs fails at this bound.
    TWatchdog watchdog{60s};
};

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

// Four rows of the setup changed and Save Setup pressed: what the cutter
// then holds and which rows stayed modified.
std::vector<std::string> SaveSetup(Intrusions& t) {
    TSetupForm& page = *SetupForm;
    const std::vector<QLineEdit*> edits{page.DrawSpeed, page.MoveSpeed, page.Force,
                                        page.Acceleration};
    std::vector<std::string> result;
    t.RunPage(t.Main().SettingsMenu, page, page.OKButton, [&] {
        const char* const values[] = {"31", "70", "12.5", "9"};
        for (size_t i = 0; i < edits.size(); ++i) {
            edits[i]->setText(values[i]);
            edits[i]->setModified(true);
        }
        page.SaveSetupButton->click();
        for (QLineEdit* edit : edits)
            result.push_back(edit->isModified() ? "modified" : "saved");
    });
    for (const char* name : {"downspeed", "upspeed", "force", "acceleration"})
        result.push_back(t.Sim().Control(std::string("get ") + name));
    return result;
}

// The line page's values as loaded, then X = 2 typed and OK.
std::vector<std::string> LinePage(Intrusions& t) {
    TLineMenuFrm& page = *LineMenuFrm;
    // The run before typed X = 2 and wrote it.
    EXPECT_EQ(t.Sim().Control("set scansensorxoffset 1200"), "ok");
    std::vector<std::string> result;
    t.RunPage(t.Main().LineSensorMenu1, page, page.OKButton, [&] {
        for (QLineEdit* edit :
             {page.FindSensorOffsetX, page.FindSensorOffsetY, page.FindScanLength, page.SensorSize})
            result.push_back(Text(edit));
        page.FindSensorOffsetX->setText("2");
    });
    result.push_back(t.Sim().Control("get scansensoryoffset"));
    result.push_back(t.Sim().Control("get scansensorxoffset"));
    return result;
}

std::vector<std::string> SaveSettings(Intrusions& t) {
    const std::string path = t.File("settings.ini");
    std::remove(path.c_str());
    t.Dialogs().ExpectSaveFile("Save Settings from Cutter to File", path);
    t.Main().SaveSettingsfromCuttertoFile1->trigger();
    return {ReadWholeFile(path)};
}

void ShowJogWindow(Intrusions& t) {
    GetOption().JogSlew = true;
    t.Main().JoyStickMenu->trigger();
    ASSERT_TRUE(JoystickFrm->isVisible());
    JoystickFrm->JogSlewCheckBox->setChecked(true);
}

// A short scan of the line test: its memo.
std::vector<std::string> LineScan(Intrusions& t) {
    t.Main().LineSensorTestMenu->trigger();
    TLineTestForm& test = *LineTestForm;
    EXPECT_TRUE(test.isVisible());
    test.MoveLengthEB->setText("0.02");
    test.StartB->click();
    test.hide();
    return {test.Memo->toPlainText().toStdString()};
}

void SaveNvrom(Intrusions& t) {
    t.Main().SaveEEROM1->trigger();
    ASSERT_EQ(ReadWholeFile(t.File("eerom.dat")).size(), 12000u);
}

// A changed cell, then the saved NVROM restored: what the cutter holds.
std::vector<std::string> RestoreNvrom(Intrusions& t) {
    EXPECT_EQ(t.Sim().Control("cell 0x60000000 77"), "ok");
    t.Dialogs().ExpectMessage(
        "eerom restored from eerom.dat\r\nPower off cutter and restore power");
    t.Main().RestoreEEROM1->trigger();
    return {t.Sim().Control("nvrom crc"), t.Sim().Control("nvrom flashed")};
}

// Started for real, the loop would hold the test until its window goes.
void StartSensorLoop(Intrusions& t) {
    QTimer::singleShot(2000, GrvSensorForm, [] { GrvSensorForm->hide(); });
    t.Main().ReadLoopSensors->trigger();
}

const TIntrusionRow intrusionRows[] = {
    // Replies byte by byte: the writes after the second have waits to
    // intrude into.
    {.name = "SaveSetupTwice",
     .simOptions = {"--slow", "2"},
     .outer = SaveSetup,
     .after = ".wupspeed;70:",
     .intruder = [](Intrusions&) { SetupForm->SaveSetupButton->click(); },
     .busy = "Busy: Save Setup"},
    {.name = "LinePageReopenedDuringItsLoad",
     .outer = LinePage,
     .after = ".vscanlength:",
     .intruder = [](Intrusions& t) { t.Main().LineSensorMenu1->trigger(); },
     .busy = "Busy: Line Sensor Menu"},
    {.name = "SaveSettingsAndMainMenuOpened",
     .outer = SaveSettings,
     .after = ".cloadsetup;2:",
     .intruder = [](Intrusions& t) { t.Main().MainMenuMenu->trigger(); },
     .busy = "Busy: Save Settings"},
    // The jog window's 1 s poll runs into the backup's waits all along.
    {.name = "BackupWithTheJogWindowOpenAndAJogClick",
     .simOptions = {"--slow", "4"},
     .arrange = ShowJogWindow,
     .outer = SaveSettings,
     .after = ".cloadsetup;3:",
     .intruder = [](Intrusions&) { JoystickFrm->LeftButton->click(); },
     .busy = "Busy: Save Settings"},
    {.name = "LineScanAndAJogClick",
     .arrange = ShowJogWindow,
     .outer = LineScan,
     .after = ".winterline;",
     .intruder = [](Intrusions&) { JoystickFrm->LeftButton->click(); },
     .busy = "Busy: Line Scan"},
    {.name = "NvromRestoreAndTheSensorLoop",
     .arrange = SaveNvrom,
     .outer = RestoreNvrom,
     .after = "\\x1b.",
     .intruder = StartSensorLoop,
     .busy = "Busy: Restore EEROM"},
};

TEST_P(Intrusions, EndToEndTheIntruderIsRefusedAndTheOuterRunIsAsAlone) {
    RunRow();
}

INSTANTIATE_TEST_SUITE_P(Table, Intrusions, testing::ValuesIn(intrusionRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- no port at the start: the command opens it inside its own
// conversation, and a one-shot chosen inside that wait is refused

// The main window's port closed, then the outer run: it opens the port.
std::function<std::vector<std::string>(Intrusions&)>
WithNoPort(std::function<std::vector<std::string>(Intrusions&)> outer) {
    return [outer](Intrusions& t) {
        t.Main().CloseMenu->trigger();
        EXPECT_EQ(t.Main().ComPort(), nullptr);
        return outer(t);
    };
}

// The sensor window's readings, each as its label and its distance from
// the first: the simulator's sensors move on from read to read, so two
// rounds differ, but not within one.
std::vector<std::string> SensorReadings(const QWidget& window) {
    std::vector<std::string> readings;
    int first = -1;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        const std::string text = label->text().toStdString();
        const size_t number = text.find_last_of(' ');
        if (label->objectName() == "BusyNotice" || number == std::string::npos) continue;
        const int value = std::atoi(text.c_str() + number + 1);
        if (first < 0) first = value;
        readings.push_back(text.substr(0, number) + " +" +
                           std::to_string((value - first + 1024) % 1024));
    }
    return readings;
}

// One round of the sensor loop: the window goes once the round's last
// reading is in, before the next round.
std::vector<std::string> SensorLoopRound(Intrusions& t) {
    const size_t from = t.Sim().Messages().size();
    QTimer hide;
    hide.setInterval(0);
    QObject::connect(&hide, &QTimer::timeout, [&] {
        if (LinkTalk().InConversation() || !GrvSensorForm->isVisible()) return;
        const std::vector<std::string> sent = t.Sim().Messages();
        if (std::find(sent.begin() + long(from), sent.end(), "\\x1b.vinterreed:") != sent.end())
            GrvSensorForm->hide();
    });
    hide.start();
    t.Main().ReadLoopSensors->trigger();
    return SensorReadings(*GrvSensorForm);
}

std::vector<std::string> CalibrationConstants(Intrusions& t) {
    t.Dialogs().ExpectMessage("Calibration Constants x=270300 y=176000\r\n"
                              "Encoder Counts/inch  x = 7950 y=8000");
    t.Main().ReadCalibrationConstantsMenu->trigger();
    return {};
}

// The force table as read when the window showed, sent back after the
// cutter's changed: what the cutter then holds. The window's own reply
// time-out holds on the port the send opened.
std::vector<std::string> DynamicSend(Intrusions& t) {
    t.Main().DynamicPowerAdjustMenu->trigger();
    EXPECT_TRUE(DynamicForm->isVisible());
    EXPECT_EQ(t.Sim().Control("set dynamicforce 1,1,100"), "ok");
    t.Main().CloseMenu->trigger();
    EXPECT_EQ(t.Main().ComPort(), nullptr);
    const size_t from = t.Sim().Messages().size();
    TDaySpan timeout = 0;
    QTimer look;
    look.setInterval(0);
    QObject::connect(&look, &QTimer::timeout, [&] {
        // The log is read only while it can tell: the timer fires at every
        // event the send's waits handle.
        if (timeout != 0 || !LinkTalk().InConversation()) return;
        const std::vector<std::string> sent = t.Sim().Messages();
        if (sent.size() > from && sent[from].starts_with("\\x1b.wdynamicforce;"))
            timeout = t.Main().ComPort()->reply_timeout;
    });
    look.start();
    t.Dialogs().ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::No);
    DynamicForm->SendPowerButton->click();
    DynamicForm->hide();
    EXPECT_EQ(timeout, 5 * OneSecond) << "during the send";
    return {t.Sim().Control("get dynamicforce")};
}

const auto BoardRev = [](Intrusions& t) { t.Main().GetBoardRev1->trigger(); };

// Replies byte by byte: the intruder fires inside the first requests'
// waits, on the port the command has just opened.
const TIntrusionRow noPortRows[] = {
    {.name = "CalibrationConstantsAndGetBoardRev",
     .simOptions = {"--slow", "2"},
     .outer = WithNoPort(CalibrationConstants),
     .after = "",
     .intruder = BoardRev,
     .busy = "Busy: Read Calibration Constants"},
    {.name = "DynamicSendAndGetBoardRev",
     .simOptions = {"--slow", "2"},
     .outer = DynamicSend,
     .after = ".wdynamicforce;", // the send's, not the table read when the window shows
     .intruder = BoardRev,
     .busy = "Busy: Dynamic Force Adjust"},
};

INSTANTIATE_TEST_SUITE_P(NoPort, Intrusions, testing::ValuesIn(noPortRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The same commands on an open that waits, as a network open does: a
// one-shot chosen inside the open's own wait, before the command's first
// request, is refused with the command's name as well. A pty opens at
// once: only a wait in the open tells the conversation taken before the
// open from one taken after it.
class OpenWaits : public Intrusions {};

TEST_P(OpenWaits, EndToEndAnIntruderInsideTheOpenIsRefusedWithTheCommandsName) {
    RunRow(TAt::TheOpen);
}

const auto WaitingOpen = [](Intrusions& t) { t.MakeOpensWait(); };

const TIntrusionRow openWaitRows[] = {
    {.name = "SensorLoopAndGetBoardRev",
     .arrange = WaitingOpen,
     .outer = WithNoPort(SensorLoopRound),
     .after = "",
     .intruder = BoardRev,
     .busy = "Busy: Read All Sensors Continuously"},
    {.name = "CalibrationConstantsAndGetBoardRev",
     .arrange = WaitingOpen,
     .outer = WithNoPort(CalibrationConstants),
     .after = "",
     .intruder = BoardRev,
     .busy = "Busy: Read Calibration Constants"},
    {.name = "DynamicSendAndGetBoardRev",
     .arrange = WaitingOpen,
     .outer = DynamicSend,
     .after = "",
     .intruder = BoardRev,
     .busy = "Busy: Dynamic Force Adjust"},
};

INSTANTIATE_TEST_SUITE_P(NoPort, OpenWaits, testing::ValuesIn(openWaitRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the port-change column: Open and Select Port inside a wait

// A Memory Dump of 50 words: the file it writes.
std::vector<std::string> MemoryDump(Intrusions& t) {
    const std::string path = t.File("memdump.xls");
    std::remove(path.c_str());
    MemoryForm->StartAddress->setText("100");
    MemoryForm->NumberOfWords->setText("50");
    t.Dialogs().ExpectSaveFile("Save As", path);
    t.Dialogs().ExpectMessage("dump complete");
    MemoryForm->StartButton->click();
    return {ReadWholeFile(path)};
}

// Eight copies of a file longer than a short message, each one message:
// what the simulator took and the copies the status line called complete.
// The copies after the first leave room for an intruder fired on the
// first's arrival, under load as well.
std::vector<std::string> SendFileCopies(Intrusions& t) {
    const int copies = 8;
    const std::string path = t.File("cut.plt");
    std::string cut;
    while (cut.size() < 20000)
        cut += "PU0,0;PD40,40;";
    cut += "\r";
    std::ofstream(path, std::ios::binary) << cut;
    const uint64_t before = t.SimReceived();
    t.Dialogs().ExpectOpenFile("Open", path);
    t.Dialogs().ExpectInput("Copy Count", std::to_string(copies));
    t.Main().SendFileMenu->trigger();
    uint64_t received = 0;
    t.Until([&] { return (received = t.SimReceived() - before) >= copies * cut.size(); });
    std::vector<std::string> result{std::to_string(received)};
    for (const std::string& s : t.Status())
        if (s.find(" complete.  Bytes per Second ") != std::string::npos)
            result.push_back(s.substr(0, s.find('.')));
    return result;
}

struct TPortChange {
    const char* name;
    std::function<void(TMainFrm&)> choose;
};

// Close Com Port is the way out of these waits (see WaysOut).
const TPortChange portChanges[] = {
    {"Open", [](TMainFrm& m) { m.OpenMenu->trigger(); }},
    {"SelectPort", [](TMainFrm& m) { m.Com1Menu->trigger(); }},
};

struct TPortChangeOuter {
    const char* name;
    std::vector<std::string> simOptions;
    std::function<void(Intrusions&)> arrange;
    std::function<std::vector<std::string>(Intrusions&)> outer;
    const char* after;
    const char* busy;
};

const TPortChangeOuter portChangeOuters[] = {
    {"SaveSettings", {}, nullptr, SaveSettings, ".cloadsetup;2:", "Busy: Save Settings"},
    {"MemoryDump", {}, nullptr, MemoryDump, "dump_mem", "Busy: Memory Dump"},
    {"RestoreNvrom", {}, SaveNvrom, RestoreNvrom, "\\x1b.", "Busy: Restore EEROM"},
    // At the first event inside the send's wait: the first copy's.
    {"SendFile", {}, nullptr, SendFileCopies, "", "Busy: Send File"},
    // Once the first copy is out: inside a later copy's wait.
    {"SendFileLaterCopy", {}, nullptr, SendFileCopies, "PU0,0;PD40,40;", "Busy: Send File"},
};

std::vector<TIntrusionRow> PortChangeRows(TTransport transport) {
    std::vector<TIntrusionRow> rows;
    for (const TPortChangeOuter& o : portChangeOuters)
        for (const TPortChange& c : portChanges) {
            static std::deque<std::string> names;
            names.push_back(std::string(o.name) + "And" + c.name);
            rows.push_back({.name = names.back().c_str(),
                            .simOptions = o.simOptions,
                            .arrange = o.arrange,
                            .outer = o.outer,
                            .after = o.after,
                            .intruder = [choose = c.choose](Intrusions& t) { choose(t.Main()); },
                            .busy = o.busy,
                            .transport = transport});
        }
    return rows;
}

class PortChanges : public Intrusions {};

TEST_P(PortChanges, EndToEndThePortChangeIsRefusedAndTheLaterCommandWorks) {
    RunRow();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(main->ComPort().get(), port.get()) << "the port the run talked on stays";
    watchdog.Doing("Get Board Rev after the run");
    dialogs->ExpectMessage("Board Rev = interconnect rev C");
    main->GetBoardRev1->trigger();
    EXPECT_TRUE(WireSettled()) << "no byte of the later command was lost on the way";
}

INSTANTIATE_TEST_SUITE_P(Table, PortChanges, testing::ValuesIn(PortChangeRows(TTransport::Pty)),
                         [](const auto& info) { return std::string(info.param.name); });
// The same rows on the network cutter: the frame link's state runs on its
// own, frames are acknowledged one by one, and a port going ends a frame
// in flight.
INSTANTIATE_TEST_SUITE_P(Lan, PortChanges, testing::ValuesIn(PortChangeRows(TTransport::Lan)),
                         [](const auto& info) { return std::string(info.param.name); });

void Intrusions::MakeOpensWait() {
    main->MakePortObject = [this, make = main->MakePortObject](auto&&... settings) {
        std::shared_ptr<TSerial> made = make(settings...);
        const QObject inside; // the event goes with the open
        bool came = false;
        QTimer::singleShot(0, &inside, [&came, intruder = std::exchange(openIntruder, nullptr)] {
            came = true;
            if (intruder) intruder();
        });
        // The transport's own wait: a short sleep, then the events.
        QElapsedTimer waited;
        waited.start();
        while (!came && waited.elapsed() < 10000) {
            std::this_thread::sleep_for(2ms);
            ProcessMessages();
        }
        EXPECT_TRUE(came) << "no event came in inside the open";
        return made;
    };
}

void Intrusions::RunRow(TAt at) {
    const TIntrusionRow& row = GetParam();
    Start(row.simOptions, row.transport);
    if (row.arrange) row.arrange(*this);
    ASSERT_FALSE(HasFatalFailure());
    const auto run = [&](bool intrude) {
        watchdog.Doing(intrude ? "the run with its intruder" : "the run alone");
        EXPECT_TRUE(WireSettled());
        const size_t from = sim->Messages().size();
        if (intrude && at == TAt::TheOpen) {
            intruded = false;
            openIntruder = [&] {
                intruded = true;
                row.intruder(*this);
            };
        } else if (intrude) {
            IntrudeAfter(from, row.after, [&] { row.intruder(*this); });
        }
        TOuterRun r;
        r.result = row.outer(*this);
        openIntruder = nullptr;
        EXPECT_TRUE(WireSettled()) << "the simulator took every byte the port wrote";
        r.wire = MessagesFrom(from);
        return r;
    };
    const TOuterRun alone = run(false);
    status.clear();
    const TOuterRun intruded = run(true);
    ASSERT_TRUE(this->intruded);
    EXPECT_EQ(intruded.wire, alone.wire);
    EXPECT_EQ(intruded.result, alone.result);
    EXPECT_THAT(status, Contains(row.busy));
    EXPECT_FALSE(LinkTalk().InConversation());
}

// ---- input during a wait: dropped, but for what ends the conversation

// A click as the window system delivers it: through the window under the
// pointer, so that an open popup takes it as it takes a real click.
void WindowClick(QWidget* widget, QPoint at) {
    QWidget* top = widget->window();
    const QPoint local = widget->mapTo(top, at);
    QTest::mouseMove(top->windowHandle(), local);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, local);
}

// A press there, as the window system delivers it.
void WindowPress(QWidget* widget, QPoint at) {
    QWidget* top = widget->window();
    const QPoint local = widget->mapTo(top, at);
    QTest::mouseMove(top->windowHandle(), local);
    QTest::mousePress(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, local);
}

// The button held down moved there and let go.
void WindowDragAndRelease(QWidget* widget, QPoint at) {
    QWidget* top = widget->window();
    const QPoint local = widget->mapTo(top, at);
    QTest::mouseMove(top->windowHandle(), local - QPoint(0, 3));
    QTest::mouseMove(top->windowHandle(), local);
    QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, local);
}

// Down through the open menu until the item is active, then Return.
void ChooseByKeys(QMenu* menu, QAction* item) {
    for (int i = 0; i < 40 && menu->activeAction() != item; ++i)
        QTest::keyClick(menu->windowHandle(), Qt::Key_Down);
    QTest::keyClick(menu->windowHandle(), Qt::Key_Return);
}

void PostClick(QWidget* control) {
    const QPointF at = QRectF(control->rect()).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(control, new QMouseEvent(type, at, control->mapToGlobal(at),
                                                             Qt::LeftButton, Qt::LeftButton,
                                                             Qt::NoModifier));
}

// Save Setup clicked while the setup page loads: dropped before its handler
// (which would refuse it), nothing of the page changes, and the status line
// says what runs.
TEST_F(ConversationE2e, EndToEndAClickDuringAPageLoadIsDroppedAndSaysWhatRuns) {
    Start();
    TSetupForm& page = *SetupForm;
    std::string running;
    const auto run = [&](bool click) {
        const size_t from = sim->Messages().size();
        if (click)
            IntrudeAfter(from, ".v", [&] {
                running = LinkTalk().Name();
                PostClick(page.SaveSetupButton);
            });
        std::vector<std::string> modified;
        RunPage(main->SettingsMenu, page, page.CancelButton, [&] {
            for (QLineEdit* edit : page.findChildren<QLineEdit*>())
                modified.push_back(edit->objectName().toStdString() +
                                   (edit->isModified() ? " modified" : ""));
        });
        return std::make_pair(MessagesFrom(from), modified);
    };
    const auto alone = run(false);
    status.clear();
    const int dropped = DroppedInputEvents();
    const auto clicked = run(true);
    ASSERT_TRUE(intruded);
    EXPECT_EQ(DroppedInputEvents() - dropped, 2) << "the press and the release";
    EXPECT_EQ(clicked, alone);
    EXPECT_THAT(status, Contains("Busy: " + running));
    EXPECT_THAT(status, Not(Contains("Busy: Save Setup"))) << "refused, not dropped";
    EXPECT_FALSE(LinkTalk().InConversation());
}

// A key as the window system delivers it: to the focus widget of its window.
void WindowKey(QWidget* widget, Qt::Key key) {
    widget->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(widget->window()->windowHandle(), key);
}

// How a user works a button.
struct TButtonUse {
    const char* name;
    std::function<void(QPushButton*)> use;
    int dropped; // input events a hold drops of one use; -1: some
};

void PrintTo(const TButtonUse& row, std::ostream* out) {
    *out << row.name;
}

const TButtonUse buttonUses[] = {
    {"Click", PostClick, 2},
    {"SpaceOnTheFocusedButton", [](QPushButton* b) { WindowKey(b, Qt::Key_Space); }, -1},
};

class ButtonUses : public ConversationE2e, public testing::WithParamInterface<TButtonUse> {};

// Start used again inside a scan's wait is dropped and says so; Stop, in
// the same wait, ends the scan.
TEST_P(ButtonUses, EndToEndStopUsedInsideTheScansWaitActsAndStartIsDropped) {
    const TButtonUse& row = GetParam();
    Start();
    main->LineSensorTestMenu->trigger();
    TLineTestForm& test = *LineTestForm;
    ASSERT_TRUE(test.isVisible());
    test.MoveLengthEB->setText("0.2");
    int starts = 0, stops = 0;
    QObject::connect(test.StartB, &QPushButton::clicked, &test, [&] { ++starts; });
    QObject::connect(test.StopB, &QPushButton::clicked, &test, [&] { ++stops; });
    const size_t from = sim->Messages().size();
    const int before = DroppedInputEvents();
    IntrudeAfter(from, ".winterline;", [&] {
        row.use(test.StartB);
        row.use(test.StopB);
    });
    test.StartB->click();
    ASSERT_TRUE(intruded);
    const int dropped = DroppedInputEvents() - before;
    EXPECT_EQ(starts, 1) << "the test's own click alone";
    EXPECT_EQ(stops, 1);
    if (row.dropped >= 0) {
        EXPECT_EQ(dropped, row.dropped) << "Start's press and release";
    } else {
        EXPECT_GT(dropped, 0);
    }
    const std::vector<std::string> wire = MessagesFrom(from);
    const auto readings = std::count_if(wire.begin(), wire.end(), [](const std::string& m) {
        return m.find(".winterline;") != std::string::npos;
    });
    EXPECT_GE(readings, 1);
    EXPECT_LT(readings, 20) << "a whole scan takes 204";
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[wire.size() - 2], "pa0,0;");
    EXPECT_EQ(wire.back(), "\\x1b.wjog;10:") << "the jog distance the scan found goes back";
    EXPECT_THAT(status, Contains("Busy: Line Scan"));
    test.hide();
    EXPECT_FALSE(LinkTalk().InConversation());
}

INSTANTIATE_TEST_SUITE_P(Table, ButtonUses, testing::ValuesIn(buttonUses),
                         [](const auto& info) { return std::string(info.param.name); });

// A press on the line test's Start or Sweep Intensity, or a menu item
// chosen, while another conversation waits says what runs, whether the
// input is held back during the wait or reaches the control's handler;
// nothing of what it would start goes out.
TEST_F(ConversationE2e, EndToEndInputToABusyControlSaysSo) {
    // Replies byte by byte: a menu opened inside the backup's wait is still
    // open inside it when its item is chosen.
    Start({"--slow", "1"});
    GetOption().Advanced = true; // the bar shows Label Interconnect
    main->ApplyAdvancedMode();
    main->show();
    main->LineSensorTestMenu->trigger();
    TLineTestForm& test = *LineTestForm;
    ASSERT_TRUE(test.isVisible());
    QMenuBar* bar = main->menuBar();
    QMenu* menu = main->LabelInterconnectMenu;
    // The menu opens on the press (or click); the choice follows within
    // the same wait, by a release or by keys.
    bool opened = false, chosen = false, byKeys = false;
    int shown = 0; // rounds the menu was seen open in
    QTimer choose;
    choose.setInterval(10);
    QObject::connect(&choose, &QTimer::timeout, [&] {
        if (!menu->isVisible() || !LinkTalk().InConversation() || port->may_talk()) return;
        if (++shown < 2) return;
        choose.stop();
        chosen = true;
        if (byKeys)
            ChooseByKeys(menu, main->GetBoardRev1);
        else
            WindowDragAndRelease(menu, menu->actionGeometry(main->GetBoardRev1).center());
    });
    const auto chooseFromTheBar = [&](bool keys) {
        return [&, keys] {
            opened = true;
            shown = 0;
            byKeys = keys;
            const QPoint title = bar->actionGeometry(menu->menuAction()).center();
            if (keys)
                WindowClick(bar, title);
            else
                WindowPress(bar, title);
            choose.start();
        };
    };
    const struct {
        const char* name;
        std::function<void()> use; // a real press is held back; a click reaches the handler
        const char* notSent;
        int dropped; // input events held back
    } presses[] = {
        {"Start pressed", [&] { PostClick(test.StartB); }, ".winterline", 2},
        {"Sweep pressed", [&] { PostClick(test.SweepIntensityButton); }, ".winterline", 2},
        {"Start clicked", [&] { test.StartB->click(); }, ".winterline", 0},
        {"Sweep clicked", [&] { test.SweepIntensityButton->click(); }, ".winterline", 0},
        // The press opens the menu; the release that would choose the item.
        {"Get Board Rev pressed on the bar and released on the item", chooseFromTheBar(false),
         ".vrev2get:", 1},
        // Down moves to it; Return's press would choose it (its override
        // and release choose nothing).
        {"Get Board Rev chosen by keys", chooseFromTheBar(true), ".vrev2get:", 1},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        // The status line tells a text only when it changes.
        main->StatusBar->clearMessage();
        status.clear();
        const size_t from = sim->Messages().size();
        const int dropped = DroppedInputEvents();
        IntrudeAfter(from, ".cloadsetup;2:", press.use);
        dialogs->ExpectSaveFile("Save Settings from Cutter to File", dir / "settings.ini");
        main->SaveSettingsfromCuttertoFile1->trigger();
        ASSERT_TRUE(intruded);
        EXPECT_EQ(DroppedInputEvents() - dropped, press.dropped);
        EXPECT_THAT(status, Contains("Busy: Save Settings"));
        for (const std::string& m : MessagesFrom(from))
            EXPECT_EQ(m.find(press.notSent), std::string::npos) << m;
        menu->hide();
        EXPECT_EQ(chosen, opened) << "the menu's choice inside the wait";
        opened = chosen = false;
    }
    test.hide();
}

// ---- stops: a slew held, then each way of ending it, while the start's
// reply still comes byte by byte or once the head slews

// ---- a way out of every wait: Close Com Port chosen from the menu bar

// Chosen as a user does: a click on the menu bar's title opens the menu,
// a click on an entry opens its submenu, a click on the item chooses it.
void ChooseFromMenuBar(TMainFrm& m, const std::vector<QMenu*>& menus, QAction* item) {
    QMenuBar* bar = m.menuBar();
    WindowClick(bar, bar->actionGeometry(menus.front()->menuAction()).center());
    for (size_t i = 0; i < menus.size(); ++i) {
        QMenu* menu = menus[i];
        for (int k = 0; k < 100 && !menu->isVisible(); ++k)
            QTest::qWait(5);
        ASSERT_TRUE(menu->isVisible()) << menu->title().toStdString() << " is not open";
        QAction* next = i + 1 < menus.size() ? menus[i + 1]->menuAction() : item;
        ASSERT_TRUE(next->isVisible() && next->isEnabled());
        WindowClick(menu, menu->actionGeometry(next).center());
    }
}

class WaysOut;

struct TWayOutRow {
    const char* name;
    std::vector<std::string> simOptions;
    std::function<void(WaysOut&)> arrange;
    // Runs the command; returns once it ended.
    std::function<void(WaysOut&)> command;
    // The click comes at the first event inside a wait once the simulator
    // got this and at least delay passed (real time).
    const char* after;
    std::chrono::milliseconds delay;
    // What the stopped command says, checked once it ended.
    std::function<void(WaysOut&)> said;
    TTransport transport = TTransport::Pty;
};

void PrintTo(const TWayOutRow& row, std::ostream* out) {
    *out << row.name << (row.transport == TTransport::Lan ? " on the network" : "");
}

class WaysOut : public ConversationE2e, public testing::WithParamInterface<TWayOutRow> {
public:
    TMainFrm& Main() { return *main; }
    TSimProcess& Sim() { return *sim; }
    TScriptedDialogs& Dialogs() { return *dialogs; }
    TTempDir& Dir() { return dir; }
    const std::vector<std::string>& Status() const { return status; }
    using ConversationE2e::LogLinesHolding;
    using ConversationE2e::TerminalLinesHolding;
    // The port the open is asked for, the simulator's closed.
    void StoredPort(const std::string& name) {
        main->CloseMenu->trigger();
        main->Com1Menu->setChecked(false);
        GetOption().Port = name;
    }
    // The stored port is COMn, declared at a path that does not exist.
    void AbsentPort(int n) {
        StoredPort("COM" + std::to_string(n));
        DeclareComPort({n, dir / "gone", "gone"});
        absent = n;
    }
    ~WaysOut() override {
        if (absent) RemoveDeclaredComPort(absent);
    }
    TWatchdog watchdog{60s};
    int absent = 0;
    // The titles the main window showed from the command's start to the
    // click on Close Com Port.
    std::vector<std::string> titles;
};

const std::string WaitingTitle = "Sorvan Remote Panel. Waiting for port ";

// A row of the open's own wait: Close Com Port comes once the title says
// that it waits.
bool OpensWait(const TWayOutRow& row) {
    return std::string(row.name).starts_with("TheOpensWait");
}

// What an open that fails tells, once however often it tries, while the
// title, once it said that it waits, says nothing else.
void SaysOnceWhileWaiting(WaysOut& t, const std::string& told) {
    EXPECT_EQ(t.LogLinesHolding(told), 1) << told;
    EXPECT_EQ(t.TerminalLinesHolding(told), 1) << told;
    const std::string waiting = WaitingTitle + GetOption().Port;
    const auto first = std::find(t.titles.begin(), t.titles.end(), waiting);
    ASSERT_NE(first, t.titles.end()) << "the title never said that the open waits";
    EXPECT_EQ(std::vector<std::string>(first, t.titles.end()), std::vector<std::string>{waiting});
}

void SaysTheAbsentPortOnce(WaysOut& t) {
    SaysOnceWhileWaiting(t, "COM28 (" + t.Dir() / "gone" +
                                ") will not open: No such file or directory");
    GetOption().Port = "COM30"; // the simulator's, for the next command
}

// A loopback address of the test's own where nothing listens (the
// simulator of these rows is on its pty).
std::string RefusingLan() {
    return "lan" + OwnLoopbackAddress();
}

// Chosen as a user does, through the menu bar.
void OpenFromTheMenuBar(WaysOut& t) {
    ChooseFromMenuBar(t.Main(), {t.Main().ActionMenu}, t.Main().OpenMenu);
}

void SaveSettingsStopped(WaysOut& t, const std::string& said) {
    const std::string path = t.Dir() / "settings.ini";
    std::remove(path.c_str());
    t.Dialogs().ExpectSaveFile("Save Settings from Cutter to File", path);
    t.Dialogs().ExpectMessage(said);
    t.Main().SaveSettingsfromCuttertoFile1->trigger();
    EXPECT_FALSE(std::filesystem::exists(path)) << "a stopped backup writes no file";
}

const char* const BackupStopped =
    "Save Settings stopped: no file was written, and the cutter holds its own settings";

// Many copies of a long file: the send is stopped well before its end.
void SendManyCopies(WaysOut& t) {
    const std::string path = t.Dir() / "cut.plt";
    std::string cut;
    while (cut.size() < 20000)
        cut += "PU0,0;PD40,40;";
    std::ofstream(path, std::ios::binary) << cut;
    t.Dialogs().ExpectOpenFile("Open", path);
    t.Dialogs().ExpectInput("Copy Count", "200");
    t.Main().SendFileMenu->trigger();
}

const TWayOutRow wayOutRows[] = {
    {"TheOpensWaitOnAnAbsentPort",
     {},
     [](WaysOut& t) { t.AbsentPort(28); },
     [](WaysOut& t) { t.Main().OpenMenu->trigger(); },
     "",
     300ms,
     SaysTheAbsentPortOnce},
    // Each round of the wait tries the connect again: some five rounds
    // fail before the click.
    {"TheOpensWaitOnARefusedConnect",
     {},
     [](WaysOut& t) { t.StoredPort(RefusingLan()); },
     OpenFromTheMenuBar,
     "",
     1000ms,
     [](WaysOut& t) {
         const std::string address = RefusingLan().substr(3);
         SaysOnceWhileWaiting(t, RefusingLan() + " (" + address +
                                     ":23) will not open: Connection refused");
     }},
    {"TheOpensWaitOnAMalformedAddress",
     {},
     [](WaysOut& t) { t.StoredPort("lan10.0.0"); },
     OpenFromTheMenuBar,
     "",
     1000ms,
     [](WaysOut& t) {
         SaysOnceWhileWaiting(t, "lan10.0.0 will not open: \"10.0.0\" is not an IPv4 address");
     }},
    // The diagnostic leaves its 10 minutes for the next request; the
    // cutter never answers it, three times.
    {"ASilentRequestUnderTenMinutes",
     {},
     [](WaysOut& t) {
         t.Main().ConfidenceTest02Menu->trigger();
         EXPECT_EQ(t.Sim().Control("silence rev2get"), "ok");
     },
     [](WaysOut& t) { t.Main().GetBoardRev1->trigger(); },
     ".vrev2get:",
     0ms,
     // No "Board Rev = " as if it had answered: only the log tells.
     [](WaysOut& t) {
         EXPECT_EQ(t.LogLinesHolding("Get Board Rev stopped"), 1);
         EXPECT_EQ(t.Sim().Control("silence off"), "ok");
     }},
    // Replies byte by byte: the click lands inside the backup.
    {"ABackupBeforeItLoadsASetup",
     {"--slow", "2"},
     nullptr,
     [](WaysOut& t) { SaveSettingsStopped(t, BackupStopped); },
     ".v",
     0ms,
     nullptr},
    {"ABackupThatLoadedSetup2",
     {"--slow", "2"},
     nullptr,
     [](WaysOut& t) {
         SaveSettingsStopped(
             t, "The cutter's current settings could not all be put back. These "
                "now hold the values of setup 2: acceleration, coordsys, downspeed, force, "
                "holedistance, "
                "loadlength, loadspeed, minangle, mode, offset, override, serviceloop, "
                "speedres, tearsize, upspeed, the dynamic force table");
     },
     ".cloadsetup;2:",
     0ms,
     nullptr},
    {"SendFile",
     {},
     nullptr,
     SendManyCopies,
     "PU0,0;PD40,40;",
     0ms,
     [](WaysOut& t) {
         EXPECT_THAT(t.Status(), Contains(HasSubstr(" stopped: the port is gone")));
     }},
};

// Close Com Port chosen inside the wait ends the command within a second
// of the click (with room for load), the port gone, no stop left owed, and
// the command says what it did.
TEST_P(WaysOut, EndToEndCloseComPortChosenInsideTheWaitEndsTheCommand) {
    const TWayOutRow& row = GetParam();
    Start(row.simOptions, row.transport);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    // Close Com Port is an item of the advanced mode.
    GetOption().Advanced = true;
    main->ApplyAdvancedMode();
    if (row.arrange) row.arrange(*this);
    ASSERT_FALSE(HasFatalFailure());
    QElapsedTimer sinceClick;
    QElapsedTimer sinceStart;
    sinceStart.start();
    bool clicked = false;
    const size_t from = sim->Messages().size();
    titles = {main->windowTitle().toStdString()};
    const QMetaObject::Connection titled =
        QObject::connect(main, &QWidget::windowTitleChanged,
                         [this](const QString& title) { titles.push_back(title.toStdString()); });
    QTimer click;
    click.setInterval(2);
    QObject::connect(&click, &QTimer::timeout, [&] {
        if (!LinkTalk().InConversation() || LinkTalk().MayTalk() ||
            sinceStart.elapsed() < row.delay.count())
            return;
        // The title follows the main timer; a title that never comes fails
        // the row after 5 s.
        if (OpensWait(row) && !titles.back().starts_with(WaitingTitle) &&
            sinceStart.elapsed() < 5000)
            return;
        bool seen = *row.after == 0;
        for (const std::string& m : seen ? std::vector<std::string>{} : MessagesFrom(from))
            seen = seen || m.find(row.after) != std::string::npos;
        if (!seen) return;
        click.stop();
        clicked = true;
        QObject::disconnect(titled);
        sinceClick.start();
        ChooseFromMenuBar(*main, {main->ActionMenu}, main->CloseMenu);
    });
    click.start();
    watchdog.Doing(row.name);
    logFrom = LogText().size();
    row.command(*this);
    const qint64 took = sinceClick.elapsed();
    click.stop();
    QObject::disconnect(titled);
    ASSERT_TRUE(clicked) << "the command ended before its wait";
    EXPECT_LT(took, 2000) << "ms from the click to the command's end";
    EXPECT_EQ(main->ComPort(), nullptr);
    EXPECT_FALSE(LinkTalk().InConversation());
    EXPECT_EQ(LinkTalk().QueuedStops(), 0u);
    EXPECT_EQ(dialogs->Pending(), 0u) << "the stopped command's message";
    if (row.said) row.said(*this);
}

INSTANTIATE_TEST_SUITE_P(Table, WaysOut, testing::ValuesIn(wayOutRows),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<TWayOutRow> LanWayOutRows() {
    std::vector<TWayOutRow> rows;
    for (const TWayOutRow& row : wayOutRows) {
        // The open's own waits are on a port of their own.
        if (OpensWait(row)) continue;
        rows.push_back(row);
        rows.back().transport = TTransport::Lan;
    }
    return rows;
}

// The same on the network cutter.
INSTANTIATE_TEST_SUITE_P(Lan, WaysOut, testing::ValuesIn(LanWayOutRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a port chosen inside the open's own wait takes effect

struct TChoiceInTheOpen {
    const char* name;
    // The item chosen, through these menus.
    std::vector<QMenu * TMainFrm::*> menus;
    QAction* TMainFrm::*item;
    std::vector<int> selection; // the port selection window's answers
    // The port the open then opened; null for the simulator's address.
    const char* port;
    // The simulator's pty, or its address as the only manual port.
    TTransport transport = TTransport::Pty;
};

const TChoiceInTheOpen choicesInTheOpen[] = {
    {"NoCommPort", {&TMainFrm::SetupMenu, &TMainFrm::ComPortMenu}, &TMainFrm::NoComm, {}, "none"},
    {"SelectPort",
     {&TMainFrm::SetupMenu, &TMainFrm::ComPortMenu},
     &TMainFrm::Com1Menu,
     {0},
     "COM30"},
    // The open waits on a serial port object: the network cutter needs
    // one of its own transport.
    {"SelectPortOfTheNetwork",
     {&TMainFrm::SetupMenu, &TMainFrm::ComPortMenu},
     &TMainFrm::Com1Menu,
     {0},
     nullptr,
     TTransport::Lan},
};

void PrintTo(const TChoiceInTheOpen& row, std::ostream* out) {
    *out << row.name;
}

bool OnTheNetwork(const TSerial& port) {
    return dynamic_cast<const TLanTransport*>(port.transport.get()) != nullptr;
}

class ChoicesInTheOpen : public ConversationE2e,
                         public testing::WithParamInterface<TChoiceInTheOpen> {
protected:
    // An open whose choice is lost waits for ever.
    TWatchdog watchdog{60s};
};

// Chosen from the menu bar inside the open's wait for an absent port, the
// choice takes effect: the open opens the port chosen, on a port object of
// the chosen port's transport, and ends; a request then goes over it.
TEST_P(ChoicesInTheOpen, EndToEndTakesEffect) {
    const TChoiceInTheOpen& row = GetParam();
    {
        Start({}, row.transport);
        ASSERT_FALSE(HasFatalFailure());
        const std::string chosenPort = row.port ? row.port : "lan" + OwnLoopbackAddress();
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        // The stored port is absent: the open waits for it.
        main->CloseMenu->trigger();
        main->Com1Menu->setChecked(false);
        DeclareComPort({28, dir / "gone", "gone"});
        GetOption().Port = "COM28";
        selectionAnswers = row.selection;
        bool chosen = false;
        std::shared_ptr<TSerial> waiting;
        // A choice not taken up leaves the open waiting: the user's way out
        // ends it, so that the row fails rather than hangs.
        QTimer giveUp;
        giveUp.setSingleShot(true);
        giveUp.setInterval(10s);
        QObject::connect(&giveUp, &QTimer::timeout, [&] {
            if (main->WaitingForPort) main->CloseMenu->trigger();
        });
        QTimer choose;
        choose.setInterval(50);
        QObject::connect(&choose, &QTimer::timeout, [&] {
            if (!main->WaitingForPort) return;
            choose.stop();
            chosen = true;
            waiting = main->ComPort();
            std::vector<QMenu*> menus;
            for (QMenu* TMainFrm::*menu : row.menus)
                menus.push_back(main->*menu);
            giveUp.start();
            ChooseFromMenuBar(*main, menus, main->*row.item);
        });
        choose.start();
        main->OpenMenu->trigger();
        choose.stop();
        giveUp.stop();
        RemoveDeclaredComPort(28);
        ASSERT_TRUE(chosen);
        EXPECT_FALSE(main->WaitingForPort);
        const auto opened = main->ComPort();
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(opened->is_open);
        EXPECT_EQ(opened->port_name(), chosenPort);
        EXPECT_EQ(GetOption().Port, chosenPort);
        EXPECT_THAT(status, Not(Contains(HasSubstr("Busy:"))));
        ASSERT_NE(waiting, nullptr);
        EXPECT_FALSE(OnTheNetwork(*waiting)) << "the open waited on COM28";
        EXPECT_EQ(OnTheNetwork(*opened), row.transport == TTransport::Lan);
        if (chosenPort != "none") {
            watchdog.Doing("Get Board Rev on the port chosen");
            port = opened;
            const size_t from = sim->Messages().size();
            dialogs->ExpectMessage("Board Rev = interconnect rev C");
            main->GetBoardRev1->trigger();
            EXPECT_THAT(MessagesFrom(from), Contains("\\x1b.vrev2get:"));
            EXPECT_TRUE(WireSettled());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ChoicesInTheOpen, testing::ValuesIn(choicesInTheOpen),
                         [](const auto& info) { return std::string(info.param.name); });

enum class TStopWhen : uint8_t { DuringTheStartsReply, WhileSlewing };
// The main window's port after the end: the one in use, none, a new one.
enum class TPortAfter : uint8_t { Same, None, New };

// The simulator's declared port goes, as an unplugged device does: the
// rescan finds it gone and the presence message is handled in the events.
void DeviceGoes() {
    RemoveDeclaredComPort(30);
    RescanUsbDevices();
    ASSERT_FALSE(ComPresent[29]);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct TStopRow {
    const char* name;
    TStopWhen when;
    std::function<void(TMainFrm&, TJoystickFrm&)> end;
    TPortAfter portAfter = TPortAfter::Same;
    // The end is refused with this text: the slew runs until the release.
    const char* refused = nullptr;
    // The end is the simulator unplugging its device: the stop cannot go,
    // and stays owed until the device is plugged back and its port opens.
    bool unplugs = false;
};

const TStopRow stopRows[] = {
    {"ReleaseDuringTheStartsReply", TStopWhen::DuringTheStartsReply,
     [](TMainFrm&, TJoystickFrm& jog) { QTest::mouseRelease(jog.UpButton, Qt::LeftButton); }},
    {"Hide", TStopWhen::DuringTheStartsReply, [](TMainFrm&, TJoystickFrm& jog) { jog.hide(); }},
    {"Deactivate", TStopWhen::DuringTheStartsReply,
     [](TMainFrm&, TJoystickFrm& jog) {
         QEvent deactivate(QEvent::WindowDeactivate);
         QCoreApplication::sendEvent(&jog, &deactivate);
     }},
    {"JogModeChosen", TStopWhen::DuringTheStartsReply,
     [](TMainFrm&, TJoystickFrm& jog) { jog.JogSlewCheckBox->click(); }},
    {"MainWindowClosedDuringTheStartsReply", TStopWhen::DuringTheStartsReply,
     [](TMainFrm& m, TJoystickFrm&) { m.close(); }, TPortAfter::None},
    // A way out of the start's wait: the stop goes out first.
    {"CloseComPortDuringTheStartsReply", TStopWhen::DuringTheStartsReply,
     [](TMainFrm& m, TJoystickFrm&) { m.CloseMenu->trigger(); }, TPortAfter::None},
    {"CloseComPortWhileSlewing", TStopWhen::WhileSlewing,
     [](TMainFrm& m, TJoystickFrm&) { m.CloseMenu->trigger(); }, TPortAfter::None},
    {"OpenComPortWhileSlewing", TStopWhen::WhileSlewing,
     [](TMainFrm& m, TJoystickFrm&) { m.OpenMenu->trigger(); }, TPortAfter::New},
    {"NoCommPortWhileSlewing", TStopWhen::WhileSlewing,
     [](TMainFrm& m, TJoystickFrm&) { m.NoComm->trigger(); }, TPortAfter::New},
    // The device goes: its declared node is removed, the presence message
    // closes the port, which stays to reopen when the device comes back.
    {"DeviceGoesDuringTheStartsReply", TStopWhen::DuringTheStartsReply,
     [](TMainFrm&, TJoystickFrm&) { DeviceGoes(); }},
    {"DeviceGoesWhileSlewing", TStopWhen::WhileSlewing,
     [](TMainFrm&, TJoystickFrm&) { DeviceGoes(); }},
    // Pulled out for real: its writes fail, its node and link go.
    {"DeviceUnpluggedDuringTheStartsReply", TStopWhen::DuringTheStartsReply, nullptr,
     TPortAfter::Same, nullptr, true},
    {"DeviceUnpluggedWhileSlewing", TStopWhen::WhileSlewing, nullptr, TPortAfter::Same, nullptr,
     true},
};

void PrintTo(const TStopRow& row, std::ostream* out) {
    *out << row.name;
}

class Stops : public ConversationE2e, public testing::WithParamInterface<TStopRow> {};

TEST_P(Stops, EndToEndTheStopGoesOutNextOnThePortInUse) {
    const TStopRow& row = GetParam();
    // The jog window takes its mode when it is made.
    GetOption().JogSlew = false;
    if (row.unplugs)
        StartUnpluggable({"--slow", "20"});
    else
        Start({"--slow", "20"});
    ASSERT_FALSE(HasFatalFailure());
    main->JoyStickMenu->trigger();
    TJoystickFrm& jog = *JoystickFrm;
    ASSERT_TRUE(jog.isVisible());
    ASSERT_FALSE(jog.JogSlewCheckBox->isChecked());
    const size_t from = sim->Messages().size();
    uint64_t writtenBefore = 0; // by the port in use, when the end came
    const auto end = [&] {
        writtenBefore = port->bytes_written;
        if (row.unplugs)
            Unplug();
        else
            row.end(*main, jog);
    };
    const bool during = row.when == TStopWhen::DuringTheStartsReply;
    if (during) IntrudeAfter(from, ".wjoy", end);
    QTest::mousePress(jog.UpButton, Qt::LeftButton);
    if (during) {
        ASSERT_TRUE(intruded);
    } else {
        ASSERT_NE(sim->Control("slewing"), "") << "the head slews";
        end();
    }
    if (row.unplugs) {
        SeesTheDeviceGo();
        EXPECT_EQ(LinkTalk().QueuedStops(), 1u) << "the stop stays owed";
        EXPECT_NE(sim->Control("slewing"), "") << "the head slews on";
        Replug();
    }
    if (row.refused) {
        EXPECT_THAT(status, Contains(row.refused));
        EXPECT_NE(sim->Control("slewing"), "") << "the slew runs until the release";
        QTest::mouseRelease(jog.UpButton, Qt::LeftButton);
    }
    EXPECT_TRUE(Until([&] { return sim->Control("slewing").empty(); }, 5s))
        << sim->Control("slewing");
    const std::vector<std::string> wire = MessagesFrom(from);
    const auto start = std::find_if(wire.begin(), wire.end(), [](const std::string& m) {
        return m.find(".wjoy") != std::string::npos;
    });
    ASSERT_NE(start, wire.end());
    ASSERT_NE(start + 1, wire.end()) << "no stop after " << *start;
    const std::string axis = start->substr(0, start->find(';') + 1);
    EXPECT_EQ(*(start + 1), axis + "0:") << "the stop is the next message";
    EXPECT_GE(port->bytes_written - writtenBefore, std::string("\x1b.wjoyx;0:\r").size())
        << "the stop went out on the port in use";
    const std::shared_ptr<TSerial> after = main->ComPort();
    switch (row.portAfter) {
    case TPortAfter::Same:
        EXPECT_EQ(after, port);
        break;
    case TPortAfter::None:
        EXPECT_EQ(after, nullptr);
        break;
    case TPortAfter::New:
        EXPECT_TRUE(after && after != port);
        break;
    }
    // Let go in every row: no press is left held for the next test.
    QTest::mouseRelease(jog.UpButton, Qt::LeftButton);
    EXPECT_EQ(sim->Control("slewing"), "");
    jog.hide();
}

INSTANTIATE_TEST_SUITE_P(Table, Stops, testing::ValuesIn(stopRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the device unplugged inside a command

class Unplugs;

struct TUnplugRow {
    const char* name;
    std::vector<std::string> simOptions;
    // Runs the command; returns once it ended. The device is unplugged
    // inside it, once the simulator got a message holding after.
    std::function<void(Unplugs&)> command;
    const char* after;
    // What the ended command says, checked once it ended.
    std::function<void(Unplugs&)> said;
};

void PrintTo(const TUnplugRow& row, std::ostream* out) {
    *out << row.name;
}

class Unplugs : public ConversationE2e, public testing::WithParamInterface<TUnplugRow> {
public:
    TMainFrm& Main() { return *main; }
    TScriptedDialogs& Dialogs() { return *dialogs; }
    TTempDir& Dir() { return dir; }
    // The messages shown, and the status texts, since the unplug.
    const std::vector<std::string>& Shown() const { return shown->messages; }
    std::vector<std::string> StatusSinceUnplug() const {
        return {status.begin() + long(statusAtUnplug), status.end()};
    }
    bool Unplugged() const { return unplugged; }
    using ConversationE2e::SeesTheDeviceGo;
    using ConversationE2e::TerminalLinesHolding;
    TRecordedMessages* shown = nullptr;
    bool unplugged = false;
    size_t statusAtUnplug = 0;
    TWatchdog watchdog{60s};
};

// Keys typed into the terminal: lines until the device went, then keys
// typed at once into a device that takes nothing, and more once the panel
// saw it go.
void TypeIntoTheTerminal(Unplugs& t) {
    QWidget* memo = t.Main().Memo;
    for (int i = 0; i < 500 && !t.Unplugged(); ++i) {
        QTest::keyClicks(memo, "PU0,0;");
        QTest::keyClick(memo, Qt::Key_Return);
        QTest::qWait(10); // a typist's pace leaves room for events
    }
    ASSERT_TRUE(t.Unplugged());
    QTest::keyClicks(memo, "PD40,40;PU0,0;");
    t.SeesTheDeviceGo();
    QTest::keyClicks(memo, "PD40,40;");
}

// The setup page's load, read byte by byte: the device goes between its
// requests, and the page says so instead of showing.
void LoadTheSetupPage(Unplugs& t) {
    t.Main().SettingsMenu->trigger();
    EXPECT_FALSE(SetupForm->isVisible());
}

// Many copies of a long file: the device goes well before their end.
void SendCopies(Unplugs& t) {
    const std::string path = t.Dir() / "cut.plt";
    std::string cut;
    while (cut.size() < 20000)
        cut += "PU0,0;PD40,40;";
    std::ofstream(path, std::ios::binary) << cut;
    t.Dialogs().ExpectOpenFile("Open", path);
    t.Dialogs().ExpectInput("Copy Count", "200");
    t.Main().SendFileMenu->trigger();
}

// The copy under way ends as stopped, or as failed with the bytes that
// went (a write failed before the panel saw the device go).
void SaysTheCopyEnded(Unplugs& t) {
    std::vector<std::string> copies;
    for (const std::string& text : t.StatusSinceUnplug())
        if (text.rfind("Copy ", 0) == 0) copies.push_back(text);
    ASSERT_FALSE(copies.empty());
    const std::string& last = copies.back();
    if (last.find(" stopped: the port is gone") != std::string::npos) {
        EXPECT_THAT(t.Shown(), testing::IsEmpty());
    } else {
        EXPECT_THAT(last,
                    testing::MatchesRegex("Copy [0-9]+ failed\\.  [0-9]+ of 20006 bytes sent"));
        EXPECT_THAT(t.Shown(), testing::ElementsAre(last));
    }
}

const TUnplugRow unplugRows[] = {
    // Keys typed once the port closed are refused with a word, not kept
    // for when it opens again.
    {"TheTerminal",
     {},
     TypeIntoTheTerminal,
     "PU0,0;",
     [](Unplugs& t) {
         EXPECT_THAT(t.Shown(), testing::IsEmpty());
         EXPECT_GE(t.TerminalLinesHolding("not open>"), 8);
     }},
    {"ASettingsPageLoad",
     {"--slow", "2"},
     LoadTheSetupPage,
     ".v",
     [](Unplugs& t) { EXPECT_THAT(t.Shown(), testing::ElementsAre(ReadParametersErrorText)); }},
    {"SendFile", {}, SendCopies, "PU0,0;PD40,40;", SaysTheCopyEnded},
};

// The device is pulled out inside the command: the panel sees it go, the
// command ends with what it says when stopped or failed (never a success),
// and one report names the port and the device however many writes
// failed. While it is away a request says nothing as if answered; plugged
// back, the port opens again and the request is the first the cutter gets.
TEST_P(Unplugs, EndToEndTheDeviceGoesInsideACommand) {
    const TUnplugRow& row = GetParam();
    dialogs.reset();
    auto recorded = std::make_unique<TRecordedMessages>();
    shown = recorded.get();
    dialogs = std::move(recorded);
    StartUnpluggable(row.simOptions);
    ASSERT_FALSE(HasFatalFailure());
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    main->Memo->setFocus();
    const size_t from = sim->Messages().size();
    QTimer pull;
    pull.setInterval(2);
    QObject::connect(&pull, &QTimer::timeout, [&] {
        bool seen = false;
        for (const std::string& m : MessagesFrom(from))
            seen = seen || m.find(row.after) != std::string::npos;
        if (!seen) return;
        pull.stop();
        Unplug();
        unplugged = true;
        statusAtUnplug = status.size();
    });
    pull.start();
    watchdog.Doing(row.name);
    logFrom = LogText().size();
    row.command(*this);
    pull.stop();
    ASSERT_TRUE(unplugged) << "the command ended before the device went";
    SeesTheDeviceGo();
    row.said(*this);
    EXPECT_THAT(StatusSinceUnplug(), Not(Contains(HasSubstr(" complete."))));
    // A write fails only when the command outran the watch (a copy may see
    // the device go first); a failing device is told of once, never per write.
    const bool writeFailed = port && port->write_failures.load() > 0;
    const int reports = writeFailed ? 1 : 0;
    EXPECT_EQ(LogLinesHolding("Exception in routine TSerial.write_comm"), reports);
    const std::string named = "COM30 (" + dir / "by-id-cutter" + "): Input/output error";
    EXPECT_EQ(LogLinesHolding(named), reports) << named;

    shown->messages.clear();
    main->GetBoardRev1->trigger();
    EXPECT_THAT(shown->messages, testing::IsEmpty()) << "no answer came";
    EXPECT_EQ(LogLinesHolding("Get Board Rev stopped"), 1);
    Replug();
    ASSERT_TRUE(Until([] { return ComPresent[29].load(); })) << "the device is back";
    const size_t replugged = sim->Messages().size();
    main->GetBoardRev1->trigger();
    EXPECT_THAT(shown->messages, testing::ElementsAre("Board Rev = interconnect rev C"));
    EXPECT_TRUE(port->is_open.load());
    EXPECT_THAT(MessagesFrom(replugged), testing::ElementsAre("\\x1b.vrev2get:"));
}

INSTANTIATE_TEST_SUITE_P(Table, Unplugs, testing::ValuesIn(unplugRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// ---- the job commands chosen from the menu bar during a multi-copy send

struct TJobRow {
    const char* name;
    std::vector<QAction * TMainFrm::*> items; // chosen in this order
    std::vector<std::string> wire;            // what each one sends
    // How each item is chosen once a click on the title opened the menu.
    enum TChoice {
        Clicks,          // a click on the item
        PressAndRelease, // the title pressed, the button held to the item and let go
        Keys,            // Down to the item and Return
    } choice = Clicks;
    TTransport transport = TTransport::Pty;
};

void PrintTo(const TJobRow& row, std::ostream* out) {
    *out << row.name << (row.transport == TTransport::Lan ? " on the network" : "");
}

const TJobRow jobRows[] = {
    {"Pause", {&TMainFrm::PauseMenu}, {"\\x1b.wstate;pause:"}},
    {"PauseThenContinue",
     {&TMainFrm::PauseMenu, &TMainFrm::ContinueMenu},
     {"\\x1b.wstate;pause:", "\\x1b.wstate;ready:"}},
    {"Cancel", {&TMainFrm::CancelMenu}, {"\\x1b.r:"}},
    {"PauseThenContinueByPressAndRelease",
     {&TMainFrm::PauseMenu, &TMainFrm::ContinueMenu},
     {"\\x1b.wstate;pause:", "\\x1b.wstate;ready:"},
     TJobRow::PressAndRelease},
    {"PauseThenContinueByKeys",
     {&TMainFrm::PauseMenu, &TMainFrm::ContinueMenu},
     {"\\x1b.wstate;pause:", "\\x1b.wstate;ready:"},
     TJobRow::Keys},
};

class JobsFromTheMenuBar : public ConversationE2e, public testing::WithParamInterface<TJobRow> {
protected:
    // The message the simulator got that ends with text, from index from on.
    bool Received(size_t from, const std::string& text) {
        for (const std::string& m : MessagesFrom(from))
            if (m.ends_with(text)) return true;
        return false;
    }
};

// Each copy of a file longer than a short message shows the send's
// progress window; each item is chosen by a click on the menu bar's title
// and one on the item, as a user does, and its bytes reach the cutter while
// copies are still to go.
TEST_P(JobsFromTheMenuBar, EndToEndEachItemChosenDuringASendReachesTheCutter) {
    const TJobRow& row = GetParam();
    Start({}, row.transport);
    GetOption().Advanced = true;
    main->ApplyAdvancedMode();
    std::string cut;
    while (cut.size() < 300000)
        cut += "PU0,0;PD40,40;\n";
    std::ofstream(dir / "cut.plt", std::ios::binary) << cut;
    const int copies = 1000;
    dialogs->ExpectOpenFile("Open", dir / "cut.plt");
    dialogs->ExpectInput("Copy Count", std::to_string(copies));
    if (row.wire.back() == "\\x1b.r:")
        dialogs->ExpectAsk("Are you sure you wish to cancel this job?", TDialogButton::Yes);
    QMenuBar* bar = main->menuBar();
    QMenu* menu = main->ActionMenu;
    const size_t from = sim->Messages().size();
    size_t next = 0; // the item to choose
    enum { Idle, TitleClicked, ItemClicked } step = Idle;
    int closedUnchosen = 0;
    int copiesWhenReceived = -1;
    const auto complete = [&] {
        return std::count_if(status.begin(), status.end(), [](const std::string& s) {
            return s.find(" complete.  Bytes per Second ") != std::string::npos;
        });
    };
    QTimer steps;
    steps.setInterval(20);
    QObject::connect(&steps, &QTimer::timeout, [&] {
        if (next == row.items.size() || !LinkTalk().InConversation() || port->may_talk()) return;
        QAction* item = main->*row.items[next];
        if (step == Idle && item->isEnabled() && complete() >= 2) {
            const QPoint title = bar->actionGeometry(menu->menuAction()).center();
            if (row.choice == TJobRow::PressAndRelease)
                WindowPress(bar, title);
            else
                WindowClick(bar, title);
            step = TitleClicked;
        } else if (step == TitleClicked && !menu->isVisible()) {
            ++closedUnchosen; // the user would click the title again
            step = Idle;
        } else if (step == TitleClicked && row.transport == TTransport::Lan &&
                   port->write_busy.load() == 0) {
            // On the network the item is chosen inside a write of the copy,
            // between whose frames its text is to go.
        } else if (step == TitleClicked) {
            const QPoint at = menu->actionGeometry(item).center();
            if (row.choice == TJobRow::PressAndRelease)
                WindowDragAndRelease(menu, at);
            else if (row.choice == TJobRow::Keys)
                ChooseByKeys(menu, item);
            else
                WindowClick(menu, at);
            step = ItemClicked;
        }
    });
    // Each item's bytes, seen by the simulator while the send goes on.
    QTimer wire;
    wire.setInterval(20);
    QObject::connect(&wire, &QTimer::timeout, [&] {
        if (step != ItemClicked || !Received(from, row.wire[next])) return;
        step = Idle;
        if (++next == row.items.size()) {
            copiesWhenReceived = int(complete());
            main->CancelRequested = true; // the rest of the send is not needed
        }
    });
    // A send that takes none of the items ends all the same.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [this] { main->CancelRequested = true; });
    bound.start(30000);
    steps.start();
    wire.start();
    main->SendFileMenu->trigger();
    steps.stop();
    wire.stop();
    // Cancel Job ends the send itself: its bytes may arrive after.
    if (step == ItemClicked && Until([&] { return Received(from, row.wire[next]); }, 5s)) {
        ++next;
        copiesWhenReceived = int(complete());
    }
    main->CancelRequested = false;
    EXPECT_EQ(next, row.items.size()) << "items whose bytes reached the cutter";
    EXPECT_GT(copiesWhenReceived, 0);
    EXPECT_LT(copiesWhenReceived, copies) << "received before the last copy ended";
    EXPECT_EQ(closedUnchosen, 0) << "the menu closed before its item was chosen";
    EXPECT_FALSE(LinkTalk().InConversation());
}

INSTANTIATE_TEST_SUITE_P(Table, JobsFromTheMenuBar, testing::ValuesIn(jobRows),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<TJobRow> LanJobRows() {
    std::vector<TJobRow> rows(std::begin(jobRows), std::end(jobRows));
    for (TJobRow& row : rows)
        row.transport = TTransport::Lan;
    return rows;
}

// The same on the network cutter: each item's text goes out between two
// frames of the copy under way, which then goes on.
INSTANTIATE_TEST_SUITE_P(Lan, JobsFromTheMenuBar, testing::ValuesIn(LanJobRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the engineering window's Stop Diagnostic during a capture

class StopDiagnostic : public ConversationE2e {
protected:
    const std::string stop = "S\\x03 S 23 "; // as the simulator logs it
    // Chooses Stop Diagnostic by a click on the engineering window's
    // "Start" title and one on the item, once ready holds; chosen tells
    // when both clicks went.
    void ChooseWhen(std::function<bool()> ready) {
        QMenuBar* bar = EngineeringFrm->MainMenu;
        const std::pair<QMenu*, QAction*> found = MenuItem(bar, "Start", "Stop Diagnostic");
        QMenu* menu = found.first;
        QAction* item = found.second;
        ASSERT_NE(item, nullptr);
        steps.setInterval(20);
        QObject::connect(&steps, &QTimer::timeout, [=, this] {
            if (step == Idle && ready()) {
                WindowClick(bar, bar->actionGeometry(menu->menuAction()).center());
                step = TitleClicked;
            } else if (step == TitleClicked && menu->isVisible()) {
                WindowClick(menu, menu->actionGeometry(item).center());
                step = ItemClicked;
                steps.stop();
            }
        });
        steps.start();
    }
    bool Chosen() const { return step == ItemClicked; }
    bool StopSent(size_t from) {
        const std::vector<std::string> sent = MessagesFrom(from);
        return std::find(sent.begin(), sent.end(), stop) != sent.end();
    }

    QTimer steps;
    enum { Idle, TitleClicked, ItemClicked } step = Idle;
};

// Chosen from the menu inside a motion test's capture, which reads on this
// thread: the cutter has sent its data without the end line, and the
// capture waits out its quiet time in reads of 2 s. The stop is the next
// thing sent once the read in flight ends; the capture reads on and ends by
// its own rule.
TEST_F(StopDiagnostic, EndToEndChosenDuringAnEngineeringCaptureGoesOutNext) {
    Start();
    EngineeringFrm->show();
    EngineeringFrm->StartEngineeringDiagnosticClick();
    ASSERT_EQ(sim->Control("capture lines 60 series 2"), "ok");
    ASSERT_EQ(sim->Control("capture no-eof"), "ok");
    const size_t from = sim->Messages().size();
    const size_t logFrom = LogText().size();
    // Once the data is in: the click falls inside the first quiet read.
    ChooseWhen(
        [this] { return EngineeringFrm->behind->text() == "xshoot 4 60" && !port->may_talk(); });
    dialogs->ExpectMessage("No eof seen.  Try again");
    EngineeringFrm->MotionTest(0);
    ASSERT_TRUE(Chosen());
    EXPECT_EQ(MessagesFrom(from), (std::vector<std::string>{"S 0 4 60 ", stop}));
    // What the link did, in its order: the read in flight, the stop, and
    // the capture's next read.
    const std::vector<std::string> log = LogLinesFrom(logFrom);
    const auto queued = std::find(log.begin(), log.end(), "stop queued>S #3  S 23 ");
    ASSERT_NE(queued, log.end()) << "chosen inside the capture's wait";
    ASSERT_GE(log.end() - queued, 4);
    EXPECT_EQ(*(queued + 1), ":Timeout<") << "the read in flight ends";
    EXPECT_EQ(*(queued + 2), ">S #3  S 23 ") << "then the stop, before anything else";
    EXPECT_EQ(*(queued + 3), ":Timeout<") << "the capture still ran, and read on";
    EXPECT_EQ(dialogs->Pending(), 0u) << "the capture ended by its quiet time";
    EXPECT_FALSE(LinkTalk().InConversation());
    EXPECT_EQ(LinkTalk().QueuedStops(), 0u);
    EngineeringFrm->hide();
}

// Chosen while a motor-position capture's reader holds the stream: the
// stop's bytes go out at once, and the capture keeps every record.
TEST_F(StopDiagnostic, EndToEndChosenWhileAStreamsReaderHoldsThePortGoesOutAtOnce) {
    Start();
    EngineeringFrm->show();
    const int records = 1500;
    StartCapture(records);
    const size_t from = sim->Messages().size();
    ChooseWhen([] { return true; });
    EXPECT_TRUE(Until([&] { return StopSent(from); }, 5s));
    EXPECT_TRUE(motorposForm->Collecting());
    StopCaptureAndCompare(records);
    EXPECT_EQ(MessagesFrom(from), (std::vector<std::string>{stop, "ec32771"}));
    EngineeringFrm->hide();
}

// ---- where the refusal shows, and input that always gets through

// Save Setup clicked again inside its own wait, by a press held back and by
// a click that reaches its handler: either way the modal page itself says
// what runs.
TEST_F(ConversationE2e, EndToEndARefusedClickInAModalPageSaysBusyInThatPage) {
    Start({"--slow", "2"});
    TSetupForm& page = *SetupForm;
    for (const bool real : {true, false}) {
        SCOPED_TRACE(real ? "a real click, held back" : "a click reaching the handler");
        std::string shown;
        const std::string speed = real ? "70" : "71";
        IntrudeAfter(sim->Messages().size(), ".wupspeed;" + speed + ":", [&] {
            if (real)
                WindowClick(page.SaveSetupButton, page.SaveSetupButton->rect().center());
            else
                page.SaveSetupButton->click();
            const QLabel* notice = NoticeOver(&page);
            if (notice && notice->isVisible()) shown = notice->text().toStdString();
        });
        RunPage(main->SettingsMenu, page, page.OKButton, [&] {
            page.MoveSpeed->setText(QString::fromStdString(speed));
            page.MoveSpeed->setModified(true);
            page.SaveSetupButton->click();
        });
        ASSERT_TRUE(intruded);
        EXPECT_EQ(shown, "Busy: Save Setup");
        EXPECT_THAT(status, Contains("Busy: Save Setup"));
    }
    EXPECT_FALSE(LinkTalk().InConversation());
}

// Keys typed into the setup page's move speed while its load reads the next
// row: the edit takes them, and OK writes them.
TEST_F(ConversationE2e, EndToEndKeysTypedIntoASettingsPageDuringItsLoadAreWrittenOnOk) {
    Start({"--slow", "2"});
    TSetupForm& page = *SetupForm;
    std::string shown;
    IntrudeAfter(sim->Messages().size(), ".vforce:", [&] {
        page.MoveSpeed->selectAll();
        QTest::keyClicks(page.MoveSpeed, "73");
    });
    RunPage(main->SettingsMenu, page, page.OKButton,
            [&] { shown = page.MoveSpeed->text().toStdString(); });
    ASSERT_TRUE(intruded);
    EXPECT_EQ(shown, "73");
    ASSERT_TRUE(WireSettled());
    EXPECT_EQ(sim->Control("get upspeed"), "73");
    EXPECT_FALSE(LinkTalk().InConversation());
}

// Typing into the Memory window's edits while the sensor loop talks: every
// key arrives, none is held back.
TEST_F(ConversationE2e, EndToEndKeysTypedIntoTheMemoryWindowDuringTheSensorLoopAllArrive) {
    Start();
    MemoryForm->show();
    MemoryForm->StartAddress->clear();
    const int dropped = DroppedInputEvents();
    IntrudeAfter(sim->Messages().size(), ".vinterline:", [&] {
        QTest::keyClicks(MemoryForm->StartAddress, "1a2b");
        QTest::keyClicks(MemoryForm->NumberOfWords, "7");
        // As the window system delivers them, to the window's focus widget.
        WindowKey(MemoryForm->StartAddress, Qt::Key_C);
        WindowKey(MemoryForm->StartAddress, Qt::Key_3);
        GrvSensorForm->hide();
    });
    main->ReadLoopSensors->trigger();
    ASSERT_TRUE(intruded);
    EXPECT_EQ(MemoryForm->StartAddress->text().toStdString(), "1a2bc3");
    EXPECT_THAT(MemoryForm->NumberOfWords->text().toStdString(), testing::EndsWith("7"));
    EXPECT_EQ(DroppedInputEvents() - dropped, 0);
    MemoryForm->hide();
    EXPECT_FALSE(LinkTalk().InConversation());
}

// ---- no idle close under a conversation

struct TDumpRow {
    const char* name;
    std::vector<std::string> options; // cutter-sim's
    TTransport transport;
};

void PrintTo(const TDumpRow& row, std::ostream* out) {
    *out << row.name;
}

const TDumpRow dumpRows[] = {
    {"PtySlow1", {"--slow", "1"}, TTransport::Pty},
    {"Network", {}, TTransport::Lan},
};

class RepeatedDumps : public ConversationE2e, public testing::WithParamInterface<TDumpRow> {};

// The engineering window's first show prepares the port: a 2 s reply
// time-out, and so a 2 s idle interval. Each dump's fixed wait before it
// reads the answer is jumped over once the simulator has the command, past
// that interval too: the idle close must not empty the input queue that
// holds the answer. Eight dumps, every one complete.
TEST_P(RepeatedDumps, EndToEndEightMemoryDumpsAfterTheEngineeringWindowAreAllComplete) {
    Start(GetParam().options, GetParam().transport);
    main->TuningMenu->trigger();
    ASSERT_TRUE(EngineeringFrm->isVisible());
    EngineeringFrm->hide();
    EXPECT_EQ(port->reply_timeout.load(), 2 * OneSecond);
    MemoryForm->show();
    const std::string path = dir / "memdump.xls";
    std::string first;
    for (int dump = 0; dump < 8; ++dump) {
        SCOPED_TRACE("dump " + std::to_string(dump + 1));
        std::remove(path.c_str());
        const size_t sent = sim->Messages().size();
        QTimer jump;
        jump.setInterval(5);
        QObject::connect(&jump, &QTimer::timeout, [&] {
            if (sim->Messages().size() == sent) return;
            jump.stop();
            clock.clock.Jump(TMemoryForm::CommandWait);
        });
        jump.start();
        MemoryForm->StartAddress->setText("0");
        MemoryForm->NumberOfWords->setText("200");
        dialogs->ExpectSaveFile("Save As", path);
        dialogs->ExpectMessage("dump complete");
        MemoryForm->StartButton->click();
        ASSERT_EQ(dialogs->Pending(), 0u);
        // The memory does not change: every dump writes the same file.
        const std::string written = ReadWholeFile(path);
        if (dump == 0) first = written;
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 100);
        EXPECT_EQ(written, first);
        EXPECT_TRUE(port->is_open.load());
    }
    MemoryForm->hide();
    EXPECT_FALSE(LinkTalk().InConversation());
}

INSTANTIATE_TEST_SUITE_P(Table, RepeatedDumps, testing::ValuesIn(dumpRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the sensor loop keeps what is chosen inside its rounds

struct TSensorLoopRow {
    const char* name;
    std::vector<std::string> options; // cutter-sim's
    bool portClosed;                  // the loop opens the port itself
};

void PrintTo(const TSensorLoopRow& row, std::ostream* out) {
    *out << row.name;
}

const TSensorLoopRow sensorLoopRows[] = {
    {"FullSpeed", {}, false},
    {"Slow3", {"--slow", "3"}, false},
    {"Slow2WithNoPort", {"--slow", "2"}, true},
};

void ChooseItem(QMenu* menu, QAction* item);

class SensorLoopAndSupplyMotorOn : public ConversationE2e,
                                   public testing::WithParamInterface<TSensorLoopRow> {};

// Supply Motor On is chosen from its menu five times at random moments,
// inside rounds and between them: every choice reaches the cutter, each
// between the last request of one round and the first of the next. The
// rounds follow each other without a pause of their own.
TEST_P(SensorLoopAndSupplyMotorOn, EndToEndEveryChoiceGoesOutBetweenTwoRounds) {
    const TSensorLoopRow& row = GetParam();
    Start(row.options);
    if (row.portClosed) main->CloseMenu->trigger();
    const size_t from = sim->Messages().size();
    const std::string motor = "\\x1b.wintersupply;1:";
    std::mt19937 random(20261217);
    QElapsedTimer since;
    since.start();
    int chosen = 0;
    int insideRounds = 0;
    QTimer choose;
    choose.setInterval(3);
    QObject::connect(&choose, &QTimer::timeout, [&] {
        if (!GrvSensorForm->isVisible() || random() % 8 != 0) return;
        // Once every choice reached the cutter, the loop ends; a choice
        // lost ends it after a bound.
        if (chosen == 5) {
            const std::vector<std::string> sent = MessagesFrom(from);
            if (std::count(sent.begin(), sent.end(), motor) == 5 || since.elapsed() > 20000)
                GrvSensorForm->hide();
            return;
        }
        // Inside a round or between two; not inside the wait of a choice
        // that runs, where a command is refused as ever.
        const bool inRound = LinkTalk().KeepsChoices() && !LinkTalk().MayTalk();
        if (LinkTalk().InConversation() && !inRound) return;
        ++chosen;
        if (inRound) ++insideRounds;
        ChooseItem(main->LabelInterconnectMenu, main->SupplyMotorOn);
    });
    choose.start();
    main->ReadLoopSensors->trigger();
    choose.stop();
    ASSERT_EQ(chosen, 5);
    EXPECT_GT(insideRounds, 0) << "no choice came inside a round";
    const std::vector<std::string> wire = MessagesFrom(from);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), motor), 5);
    for (auto at = std::find(wire.begin(), wire.end(), motor); at != wire.end();
         at = std::find(at + 1, wire.end(), motor)) {
        ASSERT_NE(at, wire.begin());
        const std::string before = *(at - 1);
        EXPECT_TRUE(before == "\\x1b.vinterreed:" || before == motor)
            << "after " << before << ", not the end of a round";
        if (at + 1 != wire.end()) {
            EXPECT_TRUE(*(at + 1) == "\\x1b.vintertop:" || *(at + 1) == motor)
                << "before " << *(at + 1) << ", not the start of a round";
        }
    }
    EXPECT_THAT(status, Not(Contains("Busy: Read All Sensors Continuously")));
    EXPECT_FALSE(LinkTalk().InConversation());
}

INSTANTIATE_TEST_SUITE_P(Table, SensorLoopAndSupplyMotorOn, testing::ValuesIn(sensorLoopRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what is asked for inside another's wait is kept for its end

// Keys typed into the terminal while the jog window's poll waits on a
// cutter that does not answer reach the cutter after the poll, in order:
// 256 of them are kept, the 257th is refused with the busy text.
TEST_F(ConversationE2e, EndToEndKeysTypedIntoTheTerminalDuringTheJogPollGoOutAfterIt) {
    Start();
    GetOption().JogSlew = true;
    main->JoyStickMenu->trigger();
    ASSERT_TRUE(JoystickFrm->isVisible());
    ASSERT_EQ(sim->Control("silence position 1"), "ok");
    const size_t from = sim->Messages().size();
    size_t typedAt = 0;
    const int dropped = DroppedInputEvents();
    const std::string line(252, 'k'); // with "ab" and two Returns, 256 keys
    IntrudeAfter(from, ".vposition:", [&] {
        EXPECT_EQ(LinkTalk().Name(), "jog position");
        typedAt = MessagesFrom(from).size();
        QTest::keyClicks(main->Memo, "ab");
        QTest::keyClick(main->Memo, Qt::Key_Return);
        QTest::keyClicks(main->Memo, QString::fromStdString(line));
        QTest::keyClick(main->Memo, Qt::Key_Return);
        QTest::keyClick(main->Memo, 'z');
        // The simulator never answers this poll: its 5 s time-out is
        // jumped over rather than waited out.
        clock.clock.Jump(5s);
    });
    EXPECT_TRUE(Until(
        [&] {
            const std::vector<std::string> sent = MessagesFrom(from);
            return std::find(sent.begin(), sent.end(), line) != sent.end();
        },
        20s));
    JoystickFrm->hide();
    ASSERT_TRUE(intruded);
    EXPECT_THAT(status, Contains("Busy: jog position")) << "the 257th key";
    // A Return typed now ends whatever else went out after the kept keys.
    const size_t before = sim->Messages().size();
    QTest::keyClick(main->Memo, Qt::Key_Return);
    EXPECT_TRUE(Until([&] { return sim->Messages().size() > before; }));
    const std::vector<std::string> sent = MessagesFrom(from);
    const auto typed = std::find(sent.begin(), sent.end(), "ab");
    ASSERT_NE(typed, sent.end());
    EXPECT_GT(size_t(typed - sent.begin()), typedAt) << "after the poll's request";
    ASSERT_NE(typed + 1, sent.end());
    EXPECT_EQ(*(typed + 1), line);
    EXPECT_THAT(sent, Not(Contains(HasSubstr("z")))) << "the refused key never goes";
    EXPECT_EQ(DroppedInputEvents() - dropped, 0);
}

// The line test's reading falls due 2 s after the intensity was typed,
// inside a backup's wait: it is taken once the backup ends.
TEST_F(ConversationE2e, EndToEndTheLineTestsReadingDueDuringABackupIsTakenAfterIt) {
    Start();
    main->LineSensorTestMenu->trigger();
    TLineTestForm& test = *LineTestForm;
    ASSERT_TRUE(test.isVisible());
    const auto backup = [&](bool type) {
        const size_t from = sim->Messages().size();
        if (type) IntrudeInsideTheWait([&] { test.IntensityEB->setText("300"); });
        dialogs->ExpectSaveFile("Save Settings from Cutter to File", dir / "settings.ini");
        main->SaveSettingsfromCuttertoFile1->trigger();
        return from;
    };
    const size_t aloneFrom = backup(false);
    const std::vector<std::string> alone = MessagesFrom(aloneFrom);
    // Replies byte by byte, the backup lasts some 3.5 s from its first
    // wait: the reading, due 2 s after it was typed there, falls inside.
    ASSERT_EQ(sim->Control("slow 5"), "ok");
    const size_t from = backup(true);
    ASSERT_TRUE(intruded);
    EXPECT_TRUE(
        Until([&] { return test.Memo->toPlainText().contains("reflectivity for 300 is"); }, 5s));
    std::vector<std::string> sent = MessagesFrom(from);
    const auto reading = std::find(sent.begin(), sent.end(), "\\x1b.winterline;300:");
    ASSERT_NE(reading, sent.end());
    EXPECT_EQ(size_t(reading - sent.begin()), alone.size()) << "after the backup, whole";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "\\x1b.winterline;300:"), 1);
    sent.erase(std::find(sent.begin(), sent.end(), "\\x1b.winterline;300:"));
    EXPECT_EQ(sent, alone) << "the backup as alone";
    test.hide();
}

// ---- controls inside a wait: those that never talk to the cutter act, the
// others say what runs

// A real click on the control.
void ClickOn(QWidget* control) {
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
}

// A real click on the box's mark (its caption may end short of its width).
void Tick(QAbstractButton* box) {
    const int middle = box->height() / 2;
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(middle, middle));
}

// The group's item, a real click on it.
void ClickItem(TRadioGroup* group, int index) {
    Tick(group->findChildren<QRadioButton*>().at(index));
}

// The menu popped up and its item clicked, then closed as the user would.
void ChooseItem(QMenu* menu, QAction* item) {
    menu->popup(QPoint(0, 0));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
    menu->hide();
}

template <class T> std::string Checked(const T* control) {
    return control->isChecked() ? "checked" : "unchecked";
}

struct THeldControlRow {
    const char* name;
    QAction* TMainFrm::*opens; // the window's item, or null
    TSettingsPage* (*page)();  // the modal page the item opens, or null
    std::function<void(TMainFrm&)> click;
    std::function<std::string(TMainFrm&)> state;
    bool acts; // else refused with what runs, its state unchanged
};

void PrintTo(const THeldControlRow& row, std::ostream* out) {
    *out << row.name;
}

TSettingsPage* Options() {
    return OptionForm;
}

const THeldControlRow heldControlRows[] = {
    {"SpareOutputTicked", &TMainFrm::SpareOutMenu, nullptr,
     [](TMainFrm&) { Tick(SpareForm->MuxAmpCB); },
     [](TMainFrm&) {
         return Checked(SpareForm->MuxAmpCB) + " " + SpareForm->OutputEB->text().toStdString();
     },
     true},
    {"SpareAutoEnableTicked", &TMainFrm::SpareOutMenu, nullptr,
     [](TMainFrm&) { Tick(SpareForm->DisableCB); },
     [](TMainFrm&) {
         return Checked(SpareForm->DisableCB) + " " +
                (SpareForm->SupplyMotorCB->isEnabled() ? "outputs enabled" : "");
     },
     true},
    {"JogModeTicked", &TMainFrm::JoyStickMenu, nullptr,
     [](TMainFrm&) { Tick(JoystickFrm->JogSlewCheckBox); },
     [](TMainFrm&) {
         return Checked(JoystickFrm->JogSlewCheckBox) + " " +
                JoystickFrm->JogSlewCheckBox->text().toStdString();
     },
     true},
    {"UnitsChosen", &TMainFrm::OptionsMenu, Options,
     [](TMainFrm&) { ClickItem(OptionForm->Units, 1 - OptionForm->Units->ItemIndex()); },
     [](TMainFrm&) { return std::to_string(OptionForm->Units->ItemIndex()); }, true},
    {"AboutClosed", &TMainFrm::AboutMenu, nullptr, [](TMainFrm&) { ClickOn(AboutFrm->OKButton); },
     [](TMainFrm&) { return std::string(AboutFrm->isVisible() ? "shown" : "hidden"); }, true},
    {"TuningEquationShown", &TMainFrm::TuningMenu, nullptr,
     [](TMainFrm&) { ClickOn(EngineeringFrm->TuningEquationButton); },
     [](TMainFrm&) { return std::string(TuningForm->isVisible() ? "shown" : "hidden"); }, true},
    {"LocalEchoChosen", nullptr, nullptr,
     [](TMainFrm& m) { ChooseItem(m.ComPortMenu, m.LocalEchoMenu); },
     [](TMainFrm& m) {
         return Checked(m.LocalEchoMenu) + " " + (m.ComPort()->local_echo.load() ? "echo" : "");
     },
     true},
    {"ChartChosen", nullptr, nullptr, [](TMainFrm& m) { ChooseItem(m.WindowMenu, m.ChartMenu); },
     [](TMainFrm& m) { return Checked(m.ChartMenu) + " " + (m.Memo->isVisible() ? "memo" : ""); },
     true},
    {"DebugLogChosen", nullptr, nullptr,
     [](TMainFrm& m) { ChooseItem(m.HelpMenu, m.EnableDebugLogMenu); },
     [](TMainFrm& m) { return Checked(m.EnableDebugLogMenu); }, true},
    {"LineTestDirectionRefused", &TMainFrm::LineSensorTestMenu, nullptr,
     [](TMainFrm&) { ClickItem(LineTestForm->DirectionRG, 2); },
     [](TMainFrm&) { return std::to_string(LineTestForm->DirectionRG->ItemIndex()); }, false},
    {"CutterLanguageRefused", &TMainFrm::OptionsMenu, Options,
     [](TMainFrm&) { ClickItem(OptionForm->Language, 2 - OptionForm->Language->ItemIndex()); },
     [](TMainFrm&) { return std::to_string(OptionForm->Language->ItemIndex()); }, false},
    {"TerminalModeRefused", nullptr, nullptr,
     [](TMainFrm& m) { ChooseItem(m.ComPortMenu, m.TerminalModeMenu); },
     [](TMainFrm& m) { return Checked(m.TerminalModeMenu); }, false},
    // Windows with a control marked as never talking: their other controls
    // are held all the same.
    {"SpareDoIORefused", &TMainFrm::SpareOutMenu, nullptr,
     [](TMainFrm&) { ClickOn(SpareForm->DoIOButton); },
     [](TMainFrm&) { return SpareForm->InputEB->text().toStdString(); }, false},
    {"EngineeringGetGainsRefused", &TMainFrm::TuningMenu, nullptr,
     [](TMainFrm&) {
         const auto [menu, item] =
             MenuItem(EngineeringFrm->MainMenu, "Gains", "Get gains and Periods");
         ChooseItem(menu, item);
     },
     [](TMainFrm&) { return EngineeringFrm->ValueEdits.front()->text().toStdString(); }, false},
};

class HeldControls : public ConversationE2e, public testing::WithParamInterface<THeldControlRow> {};

// Each control is clicked, as a user does, inside the wait of a backup.
TEST_P(HeldControls, EndToEndInsideAWaitAControlThatNeverTalksActsAndOneThatTalksSaysWhatRuns) {
    const THeldControlRow& row = GetParam();
    Start();
    GetOption().Advanced = true; // every menu item shown
    main->ApplyAdvancedMode();
    std::string before, after, running;
    int dropped = -1;
    const auto backup = [&] {
        const int droppedBefore = DroppedInputEvents();
        IntrudeAfter(sim->Messages().size(), ".cloadsetup;2:", [&] {
            running = LinkTalk().Name();
            before = row.state(*main);
            row.click(*main);
            after = row.state(*main);
            dropped = DroppedInputEvents() - droppedBefore;
        });
        dialogs->ExpectSaveFile("Save Settings from Cutter to File", dir / "settings.ini");
        main->SaveSettingsfromCuttertoFile1->trigger();
    };
    if (row.page) {
        TSettingsPage& page = *row.page();
        RunPage(main->*row.opens, page, page.CancelButton, backup);
    } else {
        if (row.opens) (main->*row.opens)->trigger();
        backup();
    }
    ASSERT_TRUE(intruded);
    if (row.acts) {
        EXPECT_NE(after, before);
        EXPECT_EQ(dropped, 0);
        EXPECT_THAT(status, Not(Contains("Busy: " + running)));
    } else {
        EXPECT_EQ(after, before);
        EXPECT_GT(dropped, 0);
        EXPECT_THAT(status, Contains("Busy: " + running));
    }
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != main) window->hide();
    EXPECT_FALSE(LinkTalk().InConversation());
}

INSTANTIATE_TEST_SUITE_P(Table, HeldControls, testing::ValuesIn(heldControlRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- keys in a menu inside a wait: those that move through it get
// through, one that chooses an item is taken as a click on it

// A real key press and release, on the open menu's window if one is open.
void Key(TMainFrm& m, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* popup = QApplication::activePopupWidget();
    QTest::keyClick((popup ? popup : &m)->windowHandle(), key, modifiers);
}

// The main window made the active one, as a click on it does: the send's
// progress window took that.
void Front(TMainFrm& m) {
    m.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&m));
}

// Down, until the item is the open menu's active one.
void DownTo(TMainFrm& m, QMenu* menu, QAction* item) {
    for (qsizetype i = 0; i < menu->actions().size() && menu->activeAction() != item; ++i)
        Key(m, Qt::Key_Down);
    EXPECT_EQ(menu->activeAction(), item) << "Down moves through the menu";
}

// The menu popped up, the item reached with Down and chosen with the key.
void ChooseByKey(TMainFrm& m, QMenu* menu, QAction* item, Qt::Key key) {
    menu->popup(QPoint(0, 0));
    DownTo(m, menu, item);
    Key(m, key);
}

struct THeldMenuKeyRow {
    const char* name;
    std::function<void(TMainFrm&)> keys;
    QAction* TMainFrm::*item;   // the item the keys choose, or null
    bool acts;                  // else refused with what runs
    const char* wire = nullptr; // the item's bytes, which reach the cutter
};

void PrintTo(const THeldMenuKeyRow& row, std::ostream* out) {
    *out << row.name;
}

const THeldMenuKeyRow heldMenuKeyRows[] = {
    {"PauseJobByReturn",
     [](TMainFrm& m) { ChooseByKey(m, m.ActionMenu, m.PauseMenu, Qt::Key_Return); },
     &TMainFrm::PauseMenu, true, "\\x1b.wstate;pause:"},
    {"ActionMenuByAltAThenPauseJob",
     [](TMainFrm& m) {
         Front(m);
         Key(m, Qt::Key_A, Qt::AltModifier);
         EXPECT_EQ(QApplication::activePopupWidget(), m.ActionMenu);
         DownTo(m, m.ActionMenu, m.PauseMenu);
         Key(m, Qt::Key_Return);
     },
     &TMainFrm::PauseMenu, true, "\\x1b.wstate;pause:"},
    {"LocalEchoInASubmenuByMnemonics",
     [](TMainFrm& m) {
         m.SetupMenu->popup(QPoint(0, 0));
         Key(m, Qt::Key_P);
         EXPECT_EQ(QApplication::activePopupWidget(), m.ComPortMenu) << "the submenu opens";
         Key(m, Qt::Key_E);
     },
     &TMainFrm::LocalEchoMenu, true},
    {"EscapeCloses",
     [](TMainFrm& m) { ChooseByKey(m, m.ActionMenu, m.SaveEEROM1, Qt::Key_Escape); }, nullptr,
     true},
    {"SaveNvromByReturnRefused",
     [](TMainFrm& m) { ChooseByKey(m, m.ActionMenu, m.SaveEEROM1, Qt::Key_Return); },
     &TMainFrm::SaveEEROM1, false},
    {"MainMenuByMnemonicRefused",
     [](TMainFrm& m) {
         m.SetupMenu->popup(QPoint(0, 0));
         Key(m, Qt::Key_M);
     },
     &TMainFrm::MainMenuMenu, false},
    // The menu bar's own item, which opens no menu.
    {"JoyStickClickRefused",
     [](TMainFrm& m) {
         QMenuBar* bar = m.menuBar();
         WindowClick(bar, bar->actionGeometry(m.JoyStickMenu).center());
     },
     &TMainFrm::JoyStickMenu, false},
    {"JoyStickByAltJRefused",
     [](TMainFrm& m) {
         Front(m);
         Key(m, Qt::Key_J, Qt::AltModifier);
     },
     &TMainFrm::JoyStickMenu, false},
};

class HeldMenuKeys : public ConversationE2e, public testing::WithParamInterface<THeldMenuKeyRow> {};

// The keys are pressed, as a user does, inside the wait of a send once its
// first copy is out; the rest of the send is not needed.
TEST_P(HeldMenuKeys, EndToEndInsideASendKeysMoveThroughMenusAndChooseAsAClickWould) {
    const THeldMenuKeyRow& row = GetParam();
    Start();
    GetOption().Advanced = true; // every menu item shown
    main->ApplyAdvancedMode();
    // Shown wide enough for every title of its menu bar, its start-up
    // behind it.
    main->FirstActivate = false;
    main->resize(1200, 600);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    std::string cut;
    while (cut.size() < 20000)
        cut += "PU0,0;PD40,40;";
    std::ofstream(dir / "cut.plt", std::ios::binary) << cut + "\r";
    dialogs->ExpectOpenFile("Open", dir / "cut.plt");
    dialogs->ExpectInput("Copy Count", "1000");
    const QObject watch;
    int triggered = 0;
    if (row.item)
        QObject::connect(main->*row.item, &QAction::triggered, &watch, [&] { ++triggered; });
    bool open = false;
    int dropped = -1;
    const size_t from = sim->Messages().size();
    IntrudeAfter(from, "PU0,0;PD40,40;", [&] {
        const int droppedBefore = DroppedInputEvents();
        row.keys(*main);
        dropped = DroppedInputEvents() - droppedBefore;
        open = QApplication::activePopupWidget();
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        main->CancelRequested = true;
    });
    main->SendFileMenu->trigger();
    main->CancelRequested = false;
    ASSERT_TRUE(intruded);
    EXPECT_EQ(triggered, row.item && row.acts ? 1 : 0);
    if (row.wire) {
        EXPECT_TRUE(Until(
            [&] { return testing::Value(MessagesFrom(from), Contains(HasSubstr(row.wire))); }, 5s))
            << "the item's bytes reach the cutter";
    }
    if (row.acts) {
        EXPECT_FALSE(open) << "chosen or closed, the menu goes";
        EXPECT_EQ(dropped, 0);
        EXPECT_THAT(status, Not(Contains("Busy: Send File")));
    } else {
        EXPECT_EQ(dropped, 1) << "the press that chooses, alone";
        EXPECT_THAT(status, Contains("Busy: Send File"));
        EXPECT_THAT(MessagesFrom(from), testing::Each(testing::StartsWith("PU0,0;PD40,40;")))
            << "nothing but the file's copies sent";
    }
    EXPECT_FALSE(LinkTalk().InConversation());
}

INSTANTIATE_TEST_SUITE_P(Table, HeldMenuKeys, testing::ValuesIn(heldMenuKeyRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
