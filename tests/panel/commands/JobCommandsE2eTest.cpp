// End to end against cutter-sim on a pty: a numbered diagnostic and an
// interconnect request, the calibration square, sending a cut file, the
// firmware upload through the simulator's loader and the sensor loop.
#include "JumpClock.h"
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/usbdevs.h"
#include "panel/diagnostics/grvsensor.h"
#include "shared/Option.h"
#include "shared/ui/progress.h"
#include "shared/utils.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <clocale>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;

namespace {

// Polls done every 20 ms through QTest::qWait, which runs the event loop, so the panel's timers
// and signals go on meanwhile. done is tried before the clock, so a condition already true returns
// at once; the result is false only when the deadline passes with done still false.
template <typename Done> bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QTest::qWait(20);
    }
    return true;
}

// Always adds at least one pad byte: the size is rounded up to the next whole block beyond it. A
// 9000-byte image with blocks of 3968 becomes (2 + 1) × 3968 = 11904 bytes; one of exactly 7936
// also becomes 11904 rather than staying at 7936.
std::string Padded(const std::string& image, size_t block) {
    std::string padded = image;
    padded.resize((image.size() / block + 1) * block, '\x7e');
    return padded;
}

// Scripted dialogs that run a step of the test when a question comes.
class THookedDialogs : public TScriptedDialogs {
public:
    std::function<void(const std::string&)> onAsk;
    TDialogButton Ask(const std::string& text, TDialogKind kind,
                      const std::vector<TDialogButton>& buttons) override {
        // Runs before the scripted answer is returned, so the test can change the simulator while
        // the panel waits on the question.
        if (onAsk) onAsk(text);
        return TScriptedDialogs::Ask(text, kind, buttons);
    }
};

class EndToEndJobs : public TPanelTest {
protected:
    // The simulator's pty is declared as COM30 before the windows are made and the stored port is
    // emptied, so activation has to settle on COM30; the port is then opened from the menu and
    // must report itself open.
    void Start(const std::vector<std::string>& options = {}) {
        sim = std::make_unique<TSimProcess>(options, dir / "sim.log");
        ASSERT_FALSE(sim->Path().empty());
        DeclareComPort({30, sim->Path(), "XOLM cutter-sim"});
        GetOption().Port = "";
        GetOption().Advanced = true;
        realPorts = true;
        MakeWindows();
        Activate();
        ASSERT_EQ(GetOption().Port, "COM30");
        main->OpenMenu->trigger();
        ASSERT_NE(main->ComPort(), nullptr);
        ASSERT_TRUE(main->ComPort()->is_open.load());
    }
    void TearDown() override {
        // The windows are destroyed before the declared port is removed and before the fixture's
        // own TearDown runs.
        windows.reset();
        RemoveDeclaredComPort(30);
        TPanelTest::TearDown();
    }
    std::string Line(size_t index) {
        // TerminalLines is read under TerminalLock; an index past the end gives an empty string,
        // so a wait for a line not yet written just polls again.
        std::lock_guard lock(main->TerminalLock);
        return index < main->TerminalLines.size() ? main->TerminalLines[index] : std::string();
    }
    long Count(const std::string& message) {
        const auto messages = sim->Messages();
        return long(std::count(messages.begin(), messages.end(), message));
    }
    std::unique_ptr<TSimProcess> sim;
};

// 1. A diagnostic's screen runs into the terminal; the interconnect answers.
TEST_F(EndToEndJobs, ConfidenceTestScreenThenBoardRevision) {
    Start();
    main->ConfidenceTest02Menu->trigger();
    EXPECT_TRUE(WaitFor([&] { return Line(2) == "diagnostic 2"; }, 5s)) << Line(2);
    EXPECT_EQ(Line(0), "Confidence Test");
    EXPECT_THAT(sim->Messages(), Contains("\\x1b.cdiag_run;2:"));
    dialogs->ExpectMessage("Board Rev = interconnect rev C");
    main->GetBoardRev1->trigger();
    EXPECT_THAT(sim->Messages(), Contains("\\x1b.vrev2get:"));
}

// 2. The square as plotter text, its numbers in the "." forms.
TEST_F(EndToEndJobs, CalibrationSquareInInchesAndInCentimetresUnderAGermanLocale) {
    Start();
    dialogs->ExpectInput("X (media movement) size in inches", "10");
    dialogs->ExpectInput("Y (knife movement) size in inches", "10");
    main->CalibrationSquareOutput1->trigger();
    // Waits for exactly one such message, so a square sent twice would keep this wait from
    // succeeding.
    EXPECT_TRUE(WaitFor([&] { return Count("PRPU10287,0;") == 1; }, 5s));
    EXPECT_THAT(sim->Messages(), Contains("PUPA0,0PRPD10160,0 0,10160 -10160,0PA0,0;"));
    EXPECT_THAT(sim->Messages(), Contains("BJ5;"));

    // The locale name is copied before setlocale changes it; only EXPECTs lie between here and the
    // restore, so the locale and separators are always put back.
    const std::string before = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "de_DE.UTF-8");
    SetLocaleSeparators(',', '-');
    GetOption().Units = 1;
    // The comma is the decimal separator here, yet the plotter text below still carries 10049.2
    // with a point.
    dialogs->ExpectInput("X (media movement) size in cm", "25,123");
    dialogs->ExpectInput("Y (knife movement) size in cm", "25");
    main->CalibrationSquareOutput1->trigger();
    EXPECT_TRUE(WaitFor([&] { return Count("PRPU10176,0;") == 1; }, 5s));
    EXPECT_THAT(sim->Messages(), Contains("PUPA0,0PRPD10049.2,0 0,10000 -10049,0PA0,0;"));
    setlocale(LC_ALL, before.c_str());
    SetLocaleSeparators('.', '-');
    GetOption().Units = 0;
}

// 3. Copies of a cut file, each with its rate; a vanished device stops it.
TEST_F(EndToEndJobs, SendFileThreeCopiesAndADeviceThatGoesAway) {
    Start();
    // The presence slot 29 belongs to the port declared as 30: it turns false once that
    // declaration is removed below.
    ASSERT_TRUE(ComPresent[29].load());
    std::vector<std::string> status;
    QObject::connect(main->StatusBar, &QStatusBar::messageChanged,
                     [&](const QString& text) { status.push_back(text.toStdString()); });
    // One file under and one over the 5000-byte threshold used in the expected count.
    for (size_t size : {size_t(1000), size_t(200000)}) {
        SCOPED_TRACE(size);
        status.clear();
        std::string data(size, 'x');
        for (size_t i = 0; i < size; i += 80)
            data[i] = '\n';
        std::ofstream(dir / "cut.plt", std::ios::binary) << data;
        sim->Control("received"); // counts from here
        dialogs->ExpectOpenFile("Open", dir / "cut.plt");
        dialogs->ExpectInput("Copy Count", "3");
        main->SendFileMenu->trigger();
        // Three copies, and a file under 5000 bytes counts one extra byte per copy: 1000 gives 3 ×
        // 1001 = 3003, while 200000 gives 600000.
        const size_t expected = 3 * (size + (size < 5000 ? 1 : 0));
        // Each ask counts from the one before.
        size_t received = 0;
        EXPECT_TRUE(WaitFor(
            [&] {
                // Each reading counts only what arrived since the one before, so the readings are
                // summed.
                received += std::stoull(sim->Control("received"));
                return received >= expected;
            },
            10s));
        EXPECT_EQ(received, expected);
        long complete = 0;
        // One status message of this form is expected for each finished copy.
        for (const std::string& text : status)
            if (text.rfind("Copy ", 0) == 0 &&
                text.find(" complete.  Bytes per Second ") != std::string::npos)
                ++complete;
        EXPECT_EQ(complete, 3);
    }

    // A device that goes away in the middle of a send stops it silently.
    // Large enough that no copy can be through before the device goes.
    const size_t bigSize = 20000000;
    std::string big(bigSize, 'y');
    std::ofstream(dir / "big.plt", std::ios::binary) << big;
    sim->Control("received");
    dialogs->ExpectOpenFile("Open", dir / "big.plt");
    dialogs->ExpectInput("Copy Count", "3");
    // SendFileMenu->trigger() does not return until the send ends, so this timer fires from the
    // event loop inside the send, about 300 ms in, removing the port and running the rescan.
    QTimer::singleShot(300, [this] {
        RemoveDeclaredComPort(30);
        main->WMDeviceChange(); // the device rescan
    });
    const auto start = std::chrono::steady_clock::now();
    main->SendFileMenu->trigger();
    // Under 5 s: the vanished device ended the send early.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(ComPresent[29].load());
    QTest::qWait(200);
    // After a further 200 ms the simulator has still taken less than one whole copy.
    EXPECT_LT(std::stoull(sim->Control("received")), bigSize);
    // Cancel is disabled again once the stopped send returns.
    EXPECT_FALSE(main->CancelMenu->isEnabled());
}

// 3b. Send File on the network link: a copy whose frames the cutter refused,
// or never acknowledged, is a failed copy, not a complete one.
struct TLanRefusal {
    const char* name;
    const char* fault;
    size_t size;        // of the file
    const char* failed; // the message, a pattern
    // The bytes the cutter took; -1 unchecked.
    long received;
};

// gtest prints each row by its name instead of its bytes.
void PrintTo(const TLanRefusal& row, std::ostream* out) {
    *out << row.name;
}

// Messages taken as they come, the other dialogs scripted.
class TMessagesTaken : public TScriptedDialogs {
public:
    std::vector<std::string> messages;
    // Messages are collected, not scripted, so the test can check afterwards that exactly one came
    // and what it said.
    void ShowMessage(const std::string& text, TDialogKind) override { messages.push_back(text); }
};

class EndToEndLanSend : public TPanelTest, public testing::WithParamInterface<TLanRefusal> {
protected:
    void TearDown() override {
        windows.reset();
        TPanelTest::TearDown();
    }
    std::unique_ptr<TSimProcess> sim;
};

TEST_P(EndToEndLanSend, ACopyTheCutterDidNotAcknowledgeFails) {
    const std::string address = OwnLoopbackAddress();
    sim = std::make_unique<TSimProcess>(
        std::vector<std::string>{"--listen", address, "--net", GetParam().fault}, dir / "sim.log");
    // Path() reports the listening address with port 23 once the simulator is up.
    ASSERT_EQ(address + ":23", sim->Path()) << "cutter-sim did not listen";
    dialogs.reset();
    auto taken = std::make_unique<TMessagesTaken>();
    // A reference taken before the pointer is moved into dialogs, which then owns the object for
    // the rest of the test.
    TMessagesTaken& shown = *taken;
    dialogs = std::move(taken);
    GetOption().Advanced = true;
    ASSERT_TRUE(MakeWindowsOnNetworkSimulator(address));
    main->OpenMenu->trigger();
    ASSERT_NE(main->ComPort(), nullptr);
    ASSERT_TRUE(main->ComPort()->is_open.load());
    std::vector<std::string> status;
    QObject::connect(main->StatusBar, &QStatusBar::messageChanged,
                     [&](const QString& text) { status.push_back(text.toStdString()); });
    std::ofstream(dir / "cut.plt", std::ios::binary) << std::string(GetParam().size, 'x');
    dialogs->ExpectOpenFile("Open", dir / "cut.plt");
    dialogs->ExpectInput("Copy Count", "1");
    sim->Control("received"); // counts from here
    // A full frame's 21 tries take 34 s: the clock jumps over them.
    TScopedJumpClock clock;
    QTimer jumps;
    // Every 10 ms of real time the clock jumps 500 ms, so the 34 s of tries pass in about 68
    // ticks, some 0.7 s of real time, well inside the 15 s limit below.
    QObject::connect(&jumps, &QTimer::timeout, [&] { clock.clock.Jump(500ms); });
    jumps.start(10);
    const auto start = std::chrono::steady_clock::now();
    main->SendFileMenu->trigger();
    jumps.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    const auto failed = testing::MatchesRegex(GetParam().failed);
    // Exactly one message, matching the row's pattern, and the status bar showed it too.
    EXPECT_THAT(shown.messages, testing::ElementsAre(failed));
    EXPECT_THAT(status, Contains(failed));
    // No status may mention "complete": a failed copy is never reported as finished.
    for (const std::string& text : status)
        EXPECT_EQ(text.find("complete"), std::string::npos) << text;
    ASSERT_NE(main->ComPort(), nullptr);
    EXPECT_TRUE(main->ComPort()->error_flag.load());
    // A row with -1 leaves the count unchecked.
    if (GetParam().received >= 0) {
        EXPECT_EQ(sim->Control("received"), std::to_string(GetParam().received))
            << "nothing goes after a frame given up";
    }
}

// The one-frame file's frame is given up; its CR may go in a frame of its
// own, which the cutter's prompt then answers, as the protocol has it. In
// the longer files the cutter never hears the second frame, though it
// would take the frames after it: the copy ends there, and counts its first
// frame alone as sent.
INSTANTIATE_TEST_SUITE_P(
    Peers, EndToEndLanSend,
    testing::Values(TLanRefusal{"refuses_every_frame", "refuse:1", 60,
                                "Copy 1 failed\\.  [01] of 60 bytes sent", -1},
                    TLanRefusal{"drops_every_ack", "dropack:1", 60,
                                "Copy 1 failed\\.  [01] of 60 bytes sent", -1},
                    TLanRefusal{"misses_a_frame_inside_the_copy", "mute:2", 16000,
                                "Copy 1 failed\\.  4000 of 16000 bytes sent", 4000},
                    TLanRefusal{"misses_the_copys_last_frame", "mute:2", 8000,
                                "Copy 1 failed\\.  4000 of 8000 bytes sent", 4000}),
    [](const auto& info) { return std::string(info.param.name); });

// 4. The firmware images through the simulator's loader.
class EndToEndUpload : public EndToEndJobs {
protected:
    void SetUp() override {
        EndToEndJobs::SetUp();
        std::filesystem::create_directories(dir / "fw");
        // Each file's bytes are (i × 31 + size) mod 251, so every image is fixed; images keeps
        // them in this order, so indices 0 to 3 in ImagesText are dspic, pic18app, usbapp and
        // pic32rel.
        const struct {
            const char* name;
            size_t size;
        } files[] = {{"dspic.hex", 9000},
                     {"pic18app.hex", 3000},
                     {"usbapp.hex", 5000},
                     {"pic32rel.hex", 12000}};
        for (const auto& f : files) {
            std::string data;
            for (size_t i = 0; i < f.size; ++i)
                data += char((i * 31 + f.size) % 251);
            std::ofstream(dir / "fw" + "/" + f.name, std::ios::binary) << data;
            images.push_back(data);
        }
        GetOption().FirmwareDirectory = dir / "fw/";
        dialogs.reset(); // restores the headless dialogs: before the new ones
        auto hooked = std::make_unique<THookedDialogs>();
        hookedDialogs = hooked.get();
        dialogs = std::move(hooked);
    }
    // The two expectations are queued before more() adds any of its own, and then the upload
    // starts from the menu.
    void Upload(const std::function<void()>& more = {}) {
        dialogs->ExpectMessage("select the pic32rel.hex file and click open");
        dialogs->ExpectOpenFile("Open", dir / "fw/pic32rel.hex");
        if (more) more();
        main->UploadFirmwareMenu->trigger();
    }
    // Builds the loader's expected report, one entry per (code, index) pair: the code as two hex
    // digits, the padded size, its CRC and its count of 3968-byte blocks. pic32rel's 12000 bytes
    // pad to 4 × 3968 = 15872, so 4 blocks.
    std::string ImagesText(const std::vector<std::pair<int, int>>& order) {
        std::string text;
        for (auto [code, index] : order) {
            const std::string padded = Padded(images[size_t(index)], 3968);
            char head[16];
            snprintf(head, sizeof head, "image %02x ", code);
            text += head + std::to_string(padded.size()) + " bytes crc " +
                    std::to_string(GetCrc().Calculate(padded)) + " blocks " +
                    std::to_string(padded.size() / 3968) + "; ";
        }
        return text;
    }
    std::vector<std::string> images;
    THookedDialogs* hookedDialogs = nullptr;
};

std::string Tail(const std::string& text) {
    // The last 3000 characters of the log, shown when a check fails.
    return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
}

std::string RetryText(int attempt, const std::string& reason, int resends) {
    return "Firmware load try " + std::to_string(attempt) + " failed. Reason " + reason +
           "\r\n1) Power off cutter.\r\n2) Wait 3 seconds.\r\n"
           "3) Hold Load button on front panel for 5 seconds while turning on power.\r\n"
           "Click on Retry to try load firmware again and cancel to abort firmware upload.\r\n"
           "\r\nresend count " +
           std::to_string(resends);
}

TEST_F(EndToEndUpload, FourImagesInTheirOrderOnAComPort) {
    Start();
    Upload();
    // The four images reach the loader in the order 0x0E, 0x0F, 0x14, 0x12, with no block refused.
    EXPECT_EQ(sim->Control("loader images"),
              ImagesText({{0x0E, 0}, {0x0F, 1}, {0x14, 2}, {0x12, 3}}) + "refused 0")
        << Tail(LogText());
    // The end sequence reaches the simulator, and the link is then back in terminal mode with
    // binary mode off.
    EXPECT_TRUE(WaitFor([&] { return Count("\\x1f\\x1f") >= 1; }, 3s));
    EXPECT_TRUE(main->ComPort()->terminal_mode.load());
    EXPECT_FALSE(main->ComPort()->binary_mode.load());
    EXPECT_FALSE(GetProgressFrm()->isVisible()) << "the block transfer left its window";
}

TEST_F(EndToEndUpload, RefusedBlocksThenRetryAfterTheLoaderIsMended) {
    Start();
    ASSERT_EQ(sim->Control("loader nak 1 10"), "ok");
    // With three images gone, only pic32rel is sent, which the check below looks for.
    std::filesystem::remove(dir / "fw/dspic.hex");
    std::filesystem::remove(dir / "fw/pic18app.hex");
    std::filesystem::remove(dir / "fw/usbapp.hex");
    // When the retry question comes, the loader's fault is turned off, so the Retry answered below
    // succeeds.
    hookedDialogs->onAsk = [&](const std::string&) { sim->Control("loader off"); };
    Upload([&] { dialogs->ExpectAsk(RetryText(1, "No Ack at EOF", 10), TDialogButton::Retry); });
    EXPECT_THAT(sim->Control("loader images"), HasSubstr(ImagesText({{0x12, 3}})));
}

TEST_F(EndToEndUpload, CancelLeavesTheLoaderWithoutTheEndSequence) {
    Start();
    ASSERT_EQ(sim->Control("loader nak 1 10"), "ok");
    Upload([&] { dialogs->ExpectAsk(RetryText(1, "No Ack at EOF", 10), TDialogButton::Cancel); });
    // Gives a late end sequence 300 ms to arrive before checking that it never came.
    QTest::qWait(300);
    EXPECT_THAT(sim->Messages(), testing::Not(Contains("\\x1f\\x1f")));
    ASSERT_NE(main->ComPort(), nullptr);
    EXPECT_TRUE(main->ComPort()->terminal_mode.load());
}

TEST_F(EndToEndUpload, ChattyLoaderGivesNoEnqWithinSeconds) {
    Start();
    ASSERT_EQ(sim->Control("loader chatty"), "ok");
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration asked{};
    hookedDialogs->onAsk = [&](const std::string&) {
        // Taken when the question shows, before the scripted Cancel answers it.
        asked = std::chrono::steady_clock::now() - start;
    };
    Upload([&] { dialogs->ExpectAsk(RetryText(1, "No Enq received", 0), TDialogButton::Cancel); });
    EXPECT_LT(asked, 20s);
    EXPECT_GT(asked, 0s);
}

// 5. The sensor loop runs its rounds at the link's pace and ends when its
// window is hidden.
TEST_F(EndToEndJobs, SensorLoopForOneSecond) {
    Start();
    // The Button1 click comes from the event loop running inside the sensor loop started below, a
    // second after it begins.
    QTimer::singleShot(1000, [] { GrvSensorForm->Button1->click(); });
    const auto start = std::chrono::steady_clock::now();
    main->ReadLoopSensors->trigger();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    const long rounds = Count("\\x1b.vintertop:");
    // At least two rounds ran in that second.
    EXPECT_GE(rounds, 2);
    EXPECT_FALSE(GrvSensorForm->isVisible());
    EXPECT_THAT(GrvSensorForm->Label1->text().toStdString(),
                testing::MatchesRegex("Top sensor [0-9]+"));
    EXPECT_THAT(GrvSensorForm->Label8->text().toStdString(),
                testing::MatchesRegex("Reed Switch [0-9]+"));
    QTest::qWait(300);
    // 300 ms later the count is unchanged: no round runs after the window was hidden.
    EXPECT_EQ(Count("\\x1b.vintertop:"), rounds);
}

} // namespace
