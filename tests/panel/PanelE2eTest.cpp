// End to end against cutter-sim on a pty: the panel opens the COM port
// declared for it, and a typed line is answered in the terminal.
#include "PanelFixture.h"
#include "SimProcess.h"
#include "TestChild.h"
#include "TestPeers.h"

#include "link/usbdevs.h"
#include "shared/Option.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <gmock/gmock.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;

namespace {

bool TerminalHolds(TMainFrm& main, const std::string& text) {
    std::lock_guard lock(main.TerminalLock);
    for (const std::string& line : main.TerminalLines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

template <typename Done> bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QTest::qWait(20);
    }
    return true;
}

// Reads the display number that Xvfb writes to its -displayfd.
std::string ReadDisplay(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[32];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, size_t(n));
    }
    if (text.empty() || text.back() != '\n') return {};
    text.pop_back();
    return text;
}

} // namespace

TEST_F(TPanelTest, EndToEndTypedLineAnsweredBySimulator) {
    TSimProcess sim({}, dir / "sim.log");
    ASSERT_TRUE(MakeWindowsOnSimulator(sim));
    ASSERT_EQ(GetOption().Port, "COM30");
    main->OpenMenu->trigger();
    ASSERT_NE(main->ComPort(), nullptr);
    ASSERT_TRUE(main->ComPort()->is_open.load());
    QTest::keyClicks(main->Memo, "hello");
    QTest::keyClick(main->Memo, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return TerminalHolds(*main, "cutter-sim>"); }, 5s));
    EXPECT_THAT(sim.Messages(), Contains("hello"));
    EXPECT_TRUE(WaitFor(
        [&] {
            return main->Memo->toPlainText().toStdString().find("cutter-sim>") != std::string::npos;
        },
        2s));
    EXPECT_EQ(main->windowTitle().toStdString(), "Sorvan Remote Panel COM30");
}

TEST_F(TPanelTest, EndToEndTheFirstFailedWriteToTheSerialPortReachesTheTerminal) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    DeclareComPort({29, name, "XOLM dead line"});
    GetOption().Port = "";
    realPorts = true;
    MakeWindows();
    Activate();
    ASSERT_EQ(GetOption().Port, "COM29");
    main->OpenMenu->trigger();
    ASSERT_NE(main->ComPort(), nullptr);
    ASSERT_TRUE(main->ComPort()->is_open.load());
    // The line goes dead before anything was written: the first byte fails.
    close(master);
    QTest::keyClick(main->Memo, Qt::Key_A);
    EXPECT_TRUE(main->ComPort()->error_flag);
    EXPECT_TRUE(WaitFor(
        [&] {
            return TerminalHolds(*main, "Exception in routine TSerial.write_comm") &&
                   TerminalHolds(*main, "Error writing to serial port");
        },
        5s));
    main->CloseMenu->trigger();
    RemoveDeclaredComPort(29);
}

namespace {

// The folder of the test artefacts beside the programs; empty without
// GRV_BIN_DIR.
std::string ArtefactsFolder() {
    const char* bin = std::getenv("GRV_BIN_DIR");
    if (!bin) return "";
    const std::string artefacts = std::string(bin) + "/../artefacts";
    std::filesystem::create_directories(artefacts);
    return artefacts;
}

// Runs the screenshot program in a panel under Xvfb against cutter-sim,
// with the registry and the simulator's log in folder, and returns the
// picture saved as the artefact file; null when it could not be made.
// What it shows is the window of that object name, "sensors" (the filled
// sensor window) or, given a folder, the main window and the settings
// pages saved there.
QImage ShootWindow(const std::string& folder, const std::string& window, const std::string& file,
                   std::vector<std::string>& messages,
                   const std::vector<std::string>& simControls = {}) {
    const char* bin = std::getenv("GRV_BIN_DIR");
    const std::string artefacts = ArtefactsFolder();
    if (!bin || artefacts.empty()) {
        ADD_FAILURE() << "GRV_BIN_DIR is not set";
        return {};
    }
    const std::string png = artefacts + "/" + file;
    std::filesystem::remove(png);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    TChild xvfb({PeerPath(EPeer::Xvfb), "-displayfd", "3", "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp", "-nolisten", "unix", "-listen", "local"},
                {}, pipeFds[1]);
    close(pipeFds[1]);
    const std::string display = ReadDisplay(pipeFds[0], 10s);
    close(pipeFds[0]);
    if (display.empty()) {
        ADD_FAILURE() << "Xvfb did not start";
        return {};
    }
    std::filesystem::create_directories(folder);
    TSimProcess sim({}, folder + "/sim.log");
    if (sim.Path().empty()) return {};
    for (const std::string& line : simControls)
        EXPECT_EQ(sim.Control(line), "ok") << line;
    TChild panel({std::string(bin) + "/panel_screenshot", sim.Path(), png, window},
                 {"DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb", "GRV_REGISTRY_ROOT=" + folder});
    EXPECT_EQ(panel.Wait(30s), 0);
    messages = sim.Messages();
    return QImage(QString::fromStdString(png));
}

// The pixels of the picture within a few steps of colour.
int Pixels(const QImage& picture, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) < 24 &&
                 std::abs(c.green() - colour.green()) < 24 &&
                 std::abs(c.blue() - colour.blue()) < 24;
        }
    return n;
}

} // namespace

TEST_F(TPanelTest, EndToEndScreenshotOfTheMainWindowUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    const std::string artefacts = ArtefactsFolder();
    ASSERT_FALSE(artefacts.empty());
    // The settings pages and the model change dialog, in the same run.
    const char* const pages[] = {"line-sensor-page.png", "setup-page.png", "options-page.png",
                                 "model-change.png"};
    for (const char* page : pages)
        std::filesystem::remove(artefacts + "/" + page);
    std::vector<std::string> messages;
    const QImage shot =
        ShootWindow(dir / "shot", artefacts, "main-window-after-open.png", messages);
    ASSERT_FALSE(shot.isNull());
    // A first start: the window's own 794 x 400.
    EXPECT_EQ(shot.size(), QSize(794, 400));
    EXPECT_THAT(messages, Contains("hello"));
    for (const char* page : pages) {
        QImage picture(QString::fromStdString(artefacts + "/" + page));
        ASSERT_FALSE(picture.isNull()) << page;
        EXPECT_GE(picture.width(), 300) << page;
        EXPECT_GE(picture.height(), 200) << page;
    }
    EXPECT_THAT(messages, Contains("\\x1b.vscansensorxoffset:"));
}

namespace {
// The share of the picture's pixels that are black (an unpainted window).
int BlackPercent(const QImage& picture) {
    int black = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            black += c.red() + c.green() + c.blue() < 30;
        }
    return picture.isNull() ? 100 : 100 * black / (picture.width() * picture.height());
}
} // namespace

// A first start as the run script makes it: the main window at its own
// 794 x 400, not the stored position's default 640 x 480.
TEST_F(TPanelTest, EndToEndScreenshotOfTheMainWindowAtItsFirstShowingUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage shot =
        ShootWindow(dir / "shot", "first", "main-window-first-showing.png", messages);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(794, 400));
}

// Window > Chart before any capture: the axis titles whole, no numbers.
TEST_F(TPanelTest, EndToEndScreenshotOfTheEmptyChartUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage shot = ShootWindow(dir / "shot", "chart", "empty-chart.png", messages);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(794, 400));
    // The horizontal title's dark text under the plot, not a lone ellipsis.
    int dark = 0;
    for (int y = shot.height() / 2; y < shot.height() - 40; ++y)
        for (int x = shot.width() / 3; x < 2 * shot.width() / 3; ++x)
            dark += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(dark, 150) << "\"Servo Units\" under the plot";
}

// Send Force Setup to Cutter with its question up: the window painted
// beneath the box, its point list filled.
TEST_F(TPanelTest, EndToEndScreenshotOfDynamicForceAdjustAskingUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage screen =
        ShootWindow(dir / "shot", "dynamic-ask", "dynamic-force-asking.png", messages);
    ASSERT_FALSE(screen.isNull());
    const QImage window(
        QString::fromStdString(ArtefactsFolder() + "/dynamic-force-asking-window.png"));
    ASSERT_FALSE(window.isNull());
    EXPECT_GE(window.width(), 500);
    EXPECT_LT(BlackPercent(window), 5);
    // The list's first lines, top left: dark text on white.
    int dark = 0;
    for (int y = 30; y < 80; ++y)
        for (int x = 20; x < 160; ++x)
            dark += qGray(window.pixel(x, y)) < 100;
    EXPECT_GT(dark, 50) << "the point list painted";
    EXPECT_THAT(messages, Contains(testing::StartsWith("\\x1b.wdynamicforce")));
}

TEST_F(TPanelTest, EndToEndScreenshotOfTheFilledSensorWindowUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage shot = ShootWindow(dir / "shot", "sensors", "sensor-window-filled.png", messages);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 400);
    EXPECT_GE(shot.height(), 250);
    EXPECT_THAT(messages, Contains("\\x1b.vinterreed:"));
}

TEST_F(TPanelTest, EndToEndScreenshotOfTheDynamicForceWindowUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage shot =
        ShootWindow(dir / "shot", "DynamicForm", "dynamic-force-window.png", messages);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 400);
    EXPECT_GE(shot.height(), 250);
    EXPECT_THAT(messages, Contains("\\x1b.vdynamicforce:"));
}

TEST_F(TPanelTest, EndToEndScreenshotOfTheJoyStickWindowUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage shot = ShootWindow(dir / "shot", "JoystickFrm", "joy-stick-window.png", messages);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 250);
    EXPECT_GE(shot.height(), 120);
    EXPECT_THAT(messages, Contains("\\x1b.wjoystick;toff:"));
    EXPECT_THAT(messages, Contains("\\x1b.vjog:"));
}

// As the menu item shows it after the first activation, in inches and in
// cm: the stored position's size may not clip a text.
TEST_F(TPanelTest, EndToEndScreenshotsOfTheJoyStickWindowInBothUnitSystemsUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    for (const char* units : {"inch", "cm"}) {
        SCOPED_TRACE(units);
        std::vector<std::string> messages;
        const QImage shot =
            ShootWindow(dir / units, std::string("joystick-") + units,
                        std::string("joy-stick-window-") + units + ".png", messages);
        ASSERT_FALSE(shot.isNull());
        EXPECT_GE(shot.width(), 384);
        EXPECT_GE(shot.height(), 150);
        EXPECT_THAT(messages, Contains("\\x1b.vjog:"));
    }
}

TEST_F(TPanelTest, EndToEndScreenshotsOfTheCalibrationWindowsUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage dialog =
        ShootWindow(dir / "shot", "CalibrateFrm", "calibrate-window.png", messages);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_GE(dialog.width(), 300);
    EXPECT_GE(dialog.height(), 200);
    const QImage picture =
        ShootWindow(dir / "shot2", "CalToPrintForm", "cal-to-print-window.png", messages);
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), 500);
    EXPECT_GE(picture.height(), 600);
}

// The windows whose commands wait are painted while they show: the
// engineering window's menus, the memory dump window, and the progress
// window in the middle of an NVROM save over the network, grabbed from
// inside the save's own wait.
TEST_F(TPanelTest, EndToEndWindowsOfWaitingCommandsArePaintedUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    const std::string artefacts = ArtefactsFolder();
    const char* const files[] = {"gains-menu.png", "axis-select-menu.png", "memory-dump-window.png",
                                 "progress-during-nvrom-save.png"};
    for (const char* file : files)
        std::filesystem::remove(artefacts + "/" + file);
    std::filesystem::create_directories(dir / "lan");
    TSimProcess lan({"--listen", OwnLoopbackAddress()}, dir / "lan/sim.log");
    ASSERT_FALSE(lan.Path().empty());
    std::vector<std::string> messages;
    const QImage screen = ShootWindow(dir / "shot", "waiting:lan" + OwnLoopbackAddress(),
                                      "waiting-commands-screen.png", messages);
    ASSERT_FALSE(screen.isNull());
    for (const char* file : files) {
        const QImage picture(QString::fromStdString(artefacts + "/" + file));
        ASSERT_FALSE(picture.isNull()) << file;
        EXPECT_LT(BlackPercent(picture), 5) << file;
    }
    EXPECT_GE(lan.Messages().size(), 3000u) << "the whole NVROM read";
}

// "Calibrate 07" after "Calibrate To Printer 07": the rows of the printer
// path hidden, no blank band left where they were.
TEST_F(TPanelTest, EndToEndScreenshotOfCalibrate07AfterCalibrateToPrinterUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage shot =
        ShootWindow(dir / "shot", "calibrate", "calibrate-07-after-printer.png", messages);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 300);
    EXPECT_GE(shot.height(), 120);
    EXPECT_LT(shot.height(), 190) << "the printer rows' height is gone";
    EXPECT_THAT(messages, Contains("pr-6096,-6096,-100,0;"));
}

// The dialog as its menu item opens it, and the screen with the picture
// window and the main window beside it.
TEST_F(TPanelTest, EndToEndScreenshotOfTheTegrionSetupUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage dialog = ShootWindow(dir / "shot", "TegrionForm", "tegrion-setup.png", messages);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_GE(dialog.width(), 500);
    EXPECT_GE(dialog.height(), 400);
    const QImage screen(QString(std::getenv("GRV_BIN_DIR")) +
                        "/../artefacts/tegrion-setup-screen.png");
    EXPECT_GE(screen.width(), 555); // the picture window at least
    EXPECT_GE(screen.height(), 600);
    EXPECT_THAT(messages, Contains("\\x1b.vscansensorxoffset:"));
    EXPECT_THAT(messages, Contains("\\x1b.vsensorsize:"));
}

// The sensor and Joy Stick windows, which stay on top, opened over the main
// window and then over Tegrion Setup: every window wholly on the screen,
// neither over the main window's menu bar nor over OK and Cancel (the
// screenshot program checks each and says so).
TEST_F(TPanelTest, EndToEndScreenshotsOfTheWindowsThatStayOnTopOpenedClearUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage overMain =
        ShootWindow(dir / "shot", "placement", "top-windows-over-main.png", messages);
    ASSERT_FALSE(overMain.isNull());
    const QImage overTegrion(
        QString::fromStdString(ArtefactsFolder() + "/top-windows-over-main-tegrion.png"));
    ASSERT_FALSE(overTegrion.isNull());
    EXPECT_GE(overTegrion.width(), 555); // the picture window at least
    EXPECT_THAT(messages, Contains("\\x1b.vsensorsize:"));
}

// The chart view with the plot's two point series.
TEST_F(TPanelTest, EndToEndScreenshotOfTheMotorPositionPlotUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage shot = ShootWindow(dir / "shot", "plot", "motor-position-plot.png", messages);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 600);
    EXPECT_GE(shot.height(), 350);
    // The actual positions lie within a few units of the requested ones:
    // the requested, drawn larger beneath, still show around them.
    EXPECT_GT(Pixels(shot, QColor(255, 140, 0)), 2000) << "Reference";
    EXPECT_GT(Pixels(shot, QColor(0, 128, 0)), 2000) << "Motor";
    EXPECT_EQ(Pixels(shot, Qt::red) + Pixels(shot, Qt::blue), 0) << "the capture's colours";
    EXPECT_THAT(messages, Contains("ec32767;"));
}

// The chart view after an engineering capture of four series: each in its
// own colour.
TEST_F(TPanelTest, EndToEndScreenshotOfTheEngineeringChartAfterACaptureUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage shot = ShootWindow(dir / "shot", "capture", "engineering-chart-xvfb.png", messages,
                                    {"capture lines 400 series 4"});
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 600);
    EXPECT_GE(shot.height(), 350);
    EXPECT_THAT(messages, Contains("S 0 4 60 "));
    const QColor colours[] = {Qt::red, Qt::blue, Qt::darkCyan, QColor(173, 216, 230)};
    for (const QColor& colour : colours)
        EXPECT_GT(Pixels(shot, colour), 100) << colour.name().toStdString();
}

TEST_F(TPanelTest, EndToEndScreenshotOfTheEngineeringWindowUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    std::vector<std::string> messages;
    const QImage shot =
        ShootWindow(dir / "shot", "EngineeringFrm", "engineering-window-xvfb.png", messages);
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 700);
    EXPECT_GE(shot.height(), 550);
}

TEST_F(TPanelTest, EndToEndScreenshotsOfTheCaptureDumpLineTestAndSpareWindowsUnderXvfb) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    struct TShot {
        const char* window;
        const char* file;
        int width;
        int height;
    };
    const TShot shots[] = {
        {"motorposForm", "motorpos-window.png", 300, 250},
        {"MemoryForm", "memory-window.png", 250, 150},
        {"LineTestForm", "line-test-window.png", 400, 500},
        {"SpareForm", "spare-window.png", 600, 420},
    };
    for (const TShot& s : shots) {
        SCOPED_TRACE(s.window);
        std::vector<std::string> messages;
        const QImage shot = ShootWindow(dir / s.window, s.window, s.file, messages);
        ASSERT_FALSE(shot.isNull());
        EXPECT_GE(shot.width(), s.width);
        EXPECT_GE(shot.height(), s.height);
    }
}

namespace {

// The first line of a file once it has one; empty when none came in time.
std::string FirstLineOf(const std::string& file, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        const std::string text = ReadWholeFile(file);
        const size_t end = text.find('\n');
        if (end != std::string::npos) return text.substr(0, end);
        usleep(50000);
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

// True once any file below folder holds text.
bool SomeFileHolds(const std::string& folder, const std::string& text,
                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
            if (entry.is_regular_file() &&
                ReadWholeFile(entry.path().string()).find(text) != std::string::npos)
                return true;
        usleep(100000);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace

// Two runs of the script at once, as newcomers start them, in a network
// namespace of their own (shared with nobody) and without a display, so each
// starts its own Xvfb. The first network cutter takes 127.0.0.2:23, the
// other the next free loopback address, and each run says which. The runs
// are one process group: after it is stopped, none of what they started
// may be left.
TEST(RunScript, EndToEndTwoRunsAtOnceEachStartItsSimulatorsAndPanel) {
    ASSERT_TRUE(PeerPresent(EPeer::Xvfb));
    const char* source = std::getenv("GRV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(std::getenv("GRV_BIN_DIR"), nullptr);
    TTempDir run;
    const std::string runs[] = {run / "a", run / "b"};
    for (const std::string& folder : runs)
        std::filesystem::create_directories(folder);
    const std::string both = "ip link set lo up && "
                             "GRV_RUN_DIR=\"$1\" \"$0\" >\"$1/run.out\" 2>&1 & "
                             "GRV_RUN_DIR=\"$2\" \"$0\" >\"$2/run.out\" 2>&1 & wait";
    TChild script({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                   "QT_QPA_PLATFORM", "/usr/bin/setsid", "unshare", "-rn", "bash", "-c", both,
                   std::string(source) + "/scripts/run", runs[0], runs[1]},
                  {});
    ASSERT_GT(script.pid, 0);
    std::vector<std::string> lans;
    for (const std::string& folder : runs) {
        SCOPED_TRACE(folder);
        EXPECT_THAT(FirstLineOf(folder + "/sim.out", 30s), testing::StartsWith("/dev/pts/"));
        // A run that found its first address taken tries the next one:
        // its simulator's output is final once the run names the address.
        EXPECT_TRUE(SomeFileHolds(folder, "run: the network cutter answers on ", 30s));
        lans.push_back(FirstLineOf(folder + "/sim-lan.out", 5s));
        EXPECT_THAT(lans.back(), testing::MatchesRegex("127\\.0\\.0\\.[0-9]+:23"));
        EXPECT_TRUE(SomeFileHolds(
            folder + "/data", "Sorvan Remote Panel Version TR-61-27-904 Build 12-s 10-5-11 Started",
            30s))
            << "the panel wrote no start banner to its log";
    }
    EXPECT_EQ(kill(-script.pid, 0), 0) << "the scripts' group ended early";
    ASSERT_EQ(lans.size(), 2u);
    EXPECT_NE(lans[0], lans[1]);
    EXPECT_THAT(lans, testing::Contains("127.0.0.2:23"));
    for (size_t i = 0; i < 2; ++i) {
        const std::string said = ReadWholeFile(runs[i] + "/run.out");
        EXPECT_THAT(said, HasSubstr("run: the network cutter answers on " + lans[i]));
        EXPECT_THAT(said, HasSubstr("the panel runs under Xvfb"));
        if (lans[i] != "127.0.0.2:23") {
            EXPECT_THAT(said, HasSubstr("run: 127.0.0.2 is taken (another run?); the network "
                                        "cutter takes " +
                                        lans[i].substr(0, lans[i].find(':'))));
        }
    }

    // Each script stops what it started when it is stopped.
    const pid_t group = script.pid;
    kill(-group, SIGTERM);
    script.Stop();
    // The scripts wait for each process they stopped; a moment for the last ones.
    for (int i = 0; i < 100 && kill(-group, 0) == 0; ++i)
        usleep(100000);
    EXPECT_NE(kill(-group, 0), 0) << "the scripts left processes behind";
    if (kill(-group, 0) == 0) kill(-group, SIGKILL);
}
