// End to end against cutter-sim on a pty: the motor-position capture, the
// memory dump, the line-sensor test and the spare output window (their
// pictures are taken under Xvfb with the panel's others).
#include "JumpClock.h"
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/usbdevs.h"
#include "panel/diagnostics/LineTest.h"
#include "panel/diagnostics/Memory.h"
#include "panel/diagnostics/motorpos.h"
#include "panel/diagnostics/spare.h"
#include "shared/Option.h"
#include "shared/ui/RadioGroup.h"
#include "shared/utils.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>

#include <thread>

using testing::Contains;
using namespace std::chrono_literals;

namespace {

class DiagnosticsE2e : public TPanelTest {
protected:
    void Start(const std::vector<std::string>& options = {}) {
        sim = std::make_unique<TSimProcess>(options, dir / "sim.log");
        ASSERT_FALSE(sim->Path().empty());
        DeclareComPort({30, sim->Path(), "XOLM cutter-sim"});
        GetOption().Port = "";
        GetOption().Directory = dir.Path() + "/";
        realPorts = true;
        MakeWindows();
        Activate();
    }
    void TearDown() override {
        RemoveDeclaredComPort(30);
        TPanelTest::TearDown();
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
    // Outlives the windows, which may still read it as they go.
    TScopedJumpClock clock;
    std::unique_ptr<TSimProcess> sim;
};

// The dump word rule of cutter-sim --help, written here apart.
uint32_t DumpWord(uint32_t address, bool xonxoff) {
    uint32_t v = address * 2654435761u;
    if (xonxoff) return (v & 0xFF0000FFu) | 0x00111300u;
    for (int i = 0; i < 32; i += 8)
        if (((v >> i) & 0xFF) == 0x11 || ((v >> i) & 0xFF) == 0x13)
            v = (v & ~(0xFFu << i)) | (0x12u << i);
    return v;
}

std::string DumpFile(uint32_t start, int words, bool xonxoff) {
    std::string out;
    for (int w = 0; w < words; w += 2)
        out += std::to_string(int32_t(DumpWord(start + 4 * w, xonxoff))) + "\t" +
               std::to_string(int32_t(DumpWord(start + 4 * (w + 1), xonxoff))) + "\r\n";
    return out;
}

} // namespace

TEST_F(DiagnosticsE2e, EndToEndCaptureOfAStreamWithFaultsAgainstTheSimulator) {
    Start();
    main->CollectMotorPosition1->trigger();
    ASSERT_NE(motorposForm, nullptr);
    TmotorposForm& form = *motorposForm;
    EXPECT_TRUE(form.isVisible());
    dialogs->ExpectSaveFile("Save As", dir / "motorpos.xls");
    form.Start->click();
    ASSERT_TRUE(form.Collecting());
    ASSERT_EQ(sim->Control("stream records 1000 nocr 10 limit 20 garbage 5"), "ok");

    // A settings page meanwhile gets the link's busy refusal.
    std::shared_ptr<TSerial> port = main->ComPort();
    ASSERT_NE(port, nullptr);
    std::string reply = "x";
    port->send_and_read_retry("\x1b.vforce:", 80, reply);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(port->error_flag);

    // The last records wait in a read of 500 bytes that Stop ends.
    ASSERT_TRUE(Until([&] { return form.Decoder.PointsCollected.load() >= 950; }));
    std::this_thread::sleep_for(300ms);
    form.TimerTimer();
    dialogs->ExpectMessage("collection complete.  Open file with exec and scatter plot");
    form.StopSave->click();

    const std::string expected = sim->Control("stream expect " + (dir / "expected.xls"));
    EXPECT_EQ(expected.substr(0, 21), "lines 995 points 995 ") << expected;
    const std::string file = ReadWholeFile(dir / "motorpos.xls");
    EXPECT_EQ(file, ReadWholeFile(dir / "expected.xls"));
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 996);
    const TPositionDecoder& d = form.Decoder;
    EXPECT_EQ(expected, "lines 995 points " + std::to_string(d.PointsCollected) + " outofsync " +
                            std::to_string(d.OutOfSyncCount) + " lf " +
                            std::to_string(d.NoLineFeedCount) + " cr " +
                            std::to_string(d.NoReturnCount) + " bad " +
                            std::to_string(d.OutOfLimitCount));
    ASSERT_FALSE(sim->Messages().empty());
    EXPECT_EQ(sim->Messages().back(), "ec32771");
    EXPECT_FALSE(port->binary_mode);
    EXPECT_FALSE(port->stream_busy);
}

TEST_F(DiagnosticsE2e, EndToEndMemoryDumpAgainstTheSimulator) {
    Start();
    main->OpenMenu->trigger();
    main->SetTerminalMode(false);
    ASSERT_NE(MemoryForm, nullptr);
    TMemoryForm& form = *MemoryForm;
    form.show();
    // The dump's fixed wait before it reads the answer is jumped over once
    // the simulator has the command; shorter than the wait for each record,
    // the jump cannot end a read of the answer early.
    static_assert(TMemoryForm::CommandWait < TMemoryForm::ByteWait);
    auto dump = [&](const char* address, const char* count, const char* timeout = nullptr) {
        const size_t sent = sim->Messages().size();
        QTimer jump;
        jump.setInterval(5);
        QObject::connect(&jump, &QTimer::timeout, [&] {
            if (sim->Messages().size() == sent) return;
            jump.stop();
            clock.clock.Jump(TMemoryForm::CommandWait);
        });
        jump.start();
        form.StartAddress->setText(address);
        form.NumberOfWords->setText(count);
        dialogs->ExpectSaveFile("Save As", dir / "memdump.xls");
        if (timeout) dialogs->ExpectMessage(timeout);
        dialogs->ExpectMessage("dump complete");
        form.StartButton->click();
    };
    dump("1A2b", "5");
    EXPECT_EQ(form.StartAddress->text(), "00001A2B");
    EXPECT_EQ(form.NumberOfWords->text(), "8");
    EXPECT_THAT(sim->Messages(), Contains("\\x1b.cdump_mem;6699;8:"));
    EXPECT_EQ(ReadWholeFile(dir / "memdump.xls"), DumpFile(6699, 8, false));

    ASSERT_EQ(sim->Control("dump xonxoff on"), "ok");
    dump("100", "16");
    EXPECT_EQ(ReadWholeFile(dir / "memdump.xls"), DumpFile(0x100, 16, true))
        << "XON and XOFF bytes arrive in binary mode";

    ASSERT_EQ(sim->Control("dump stop-after 3"), "ok");
    dump("0", "16", "timeout receiving characters.  Words left 4");
    EXPECT_EQ(ReadWholeFile(dir / "memdump.xls"), DumpFile(0, 12, true));
}

// The first dump after the port opens, with the terminal still on as the
// open leaves it: the answer is the dump's, not the terminal's.
TEST_F(DiagnosticsE2e, EndToEndFirstMemoryDumpAfterOpenWithTheTerminalOn) {
    Start();
    main->OpenMenu->trigger();
    ASSERT_TRUE(main->TerminalModeMenu->isChecked());
    ASSERT_NE(MemoryForm, nullptr);
    TMemoryForm& form = *MemoryForm;
    form.show();
    form.StartAddress->setText("0");
    form.NumberOfWords->setText("200");
    dialogs->ExpectSaveFile("Save As", dir / "memdump.xls");
    dialogs->ExpectMessage("dump complete");
    form.StartButton->click();
    EXPECT_EQ(ReadWholeFile(dir / "memdump.xls"), DumpFile(0, 200, false));
}

TEST_F(DiagnosticsE2e, EndToEndSpareOutputsAgainstTheSimulator) {
    Start();
    main->SpareOutMenu->trigger();
    ASSERT_NE(SpareForm, nullptr);
    TSpareForm& form = *SpareForm;
    EXPECT_TRUE(form.isVisible());
    form.DynamicSelCB->setChecked(true);
    form.InputMux1CB->setChecked(true);
    form.DoIOButton->click();
    EXPECT_THAT(sim->Messages(), Contains("\\x1b.wspareout;53248:"));
    EXPECT_EQ(form.InputEB->text(), "98") << "the sim's byte for InputMux1";

    ASSERT_EQ(sim->Control("spare answer 152"), "ok");
    form.InputMux1CB->setChecked(false);
    form.DoIOButton->click();
    EXPECT_THAT(sim->Messages(), Contains("\\x1b.wspareout;49152:"));
    EXPECT_EQ(form.InputEB->text(), "98");
    for (QCheckBox* box : {form.SupplyTopSensorCB, form.SupplyMiddleSensorCB,
                           form.SupplyBottomSensorCB, form.YOverTempCB})
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    for (QCheckBox* box : {form.Rev2StatusCB, form.ReedSwitchCB, form.YOverCurrentCB})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
}

TEST_F(DiagnosticsE2e, EndToEndLineSensorTestAgainstTheSimulator) {
    Start();
    ASSERT_EQ(sim->Control("line 0 5000 20"), "ok");
    main->LineSensorTestMenu->trigger();
    EXPECT_THAT(LogText(), testing::HasSubstr("Line Sensor Test Click"));
    ASSERT_NE(LineTestForm, nullptr);
    TLineTestForm& form = *LineTestForm;
    ASSERT_TRUE(form.isVisible());
    ASSERT_NE(main->ComPort(), nullptr) << "the menu item opens the port";
    // "pa0,0;" gets no answer: its wait is the window's own time-out, and
    // the port's is given back.
    main->ComPort()->set_timeout(TimeTextToDays("00:00:00.5"));
    form.StartB->click();
    EXPECT_NEAR(main->ComPort()->reply_timeout.load() * 86400, 0.5, 1e-6);
    const QStringList lines = form.Memo->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 407);
    EXPECT_EQ(lines[1].section('\t', 0, 0), "-202");
    EXPECT_EQ(lines[406].section('\t', 0, 0), "203");
    // The head is at -203 + (k - 1) for the reading labelled k - 203: within
    // 10 units of the line at x = 0 for the labels -9 to 11.
    QStringList dark;
    for (int k = 1; k <= 406; ++k)
        if (lines[k].section('\t', 1) == "20") dark << lines[k].section('\t', 0, 0);
    EXPECT_EQ(dark.size(), 21);
    ASSERT_FALSE(dark.empty());
    EXPECT_EQ(dark.front(), "-9");
    EXPECT_EQ(dark.back(), "11");
    // The head goes home, then the jog distance the scan found goes back.
    const auto lastTwo = [&] {
        const std::vector<std::string> all = sim->Messages();
        return std::vector<std::string>(all.end() - std::min<long>(2, long(all.size())), all.end());
    };
    EXPECT_EQ(lastTwo(), (std::vector<std::string>{"pa0,0;", "\\x1b.wjog;10:"}));
    EXPECT_EQ(sim->Control("get position"), "0,0");
    EXPECT_EQ(sim->Control("get jog"), "10");

    // Stop comes once ten readings are shown: a stop at a fixed time came
    // after the whole scan when the simulator answered quickly.
    QTimer stopper;
    stopper.setInterval(1);
    QObject::connect(&stopper, &QTimer::timeout, &form, [&] {
        if (form.Memo->blockCount() <= 10) return;
        stopper.stop();
        form.StopB->click();
    });
    stopper.start();
    form.StartB->click();
    stopper.stop();
    const qsizetype stoppedAt = form.Memo->toPlainText().split('\n').size();
    EXPECT_GT(stoppedAt, 10);
    EXPECT_LT(stoppedAt, 407);
    EXPECT_EQ(lastTwo(), (std::vector<std::string>{"pa0,0;", "\\x1b.wjog;10:"}));

    form.SweepIntensityButton->click();
    EXPECT_EQ(form.Memo->toPlainText().split('\n').size(), 82);
}
