// The line-sensor test window offscreen: the scan's counts, moves and
// labels, Stop and hiding, the sweep, the single reading and the intensity
// check.
#include "panel/diagnostics/LineTest.h"

#include "DiagnosticsFixture.h"
#include "shared/ui/RadioGroup.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

class LineTestTest : public TDiagnosticsTest {
protected:
    // The base SetUp installs an answer hook that reads reply on every message, so reply may be
    // set afterwards and swapped within a test.
    void SetUp() override {
        TDiagnosticsTest::SetUp();
        // A reading answers 100 + the intensity; the jog distance is the
        // user's 25; every move an empty line.
        reply = [](const std::string& message) -> std::string {
            // Messages arrive here with the raw ESC byte, unlike Messages(); for the reading at
            // 512, stoi stops at the colon and the answer is "612\r".
            const std::string head = "\x1b.winterline;";
            if (message.rfind(head, 0) == 0)
                return std::to_string(100 + std::stoi(message.substr(head.size()))) + "\r";
            // This 25 is what each scan must write back as "^.wjog;25:" at its end.
            if (message == "\x1b.vjog:") return "25\r";
            return "\r";
        };
        // Hiding the window also ends a scan, so tests start from a shown one.
        form.show();
    }
    // The click runs the whole scan before returning, so callers read the memo and the messages
    // right after it.
    void Scan(const char* length, const char* step = "1", int direction = 0) {
        form.MoveLengthEB->setText(length);
        form.StepSizeEB->setText(step);
        form.DirectionRG->SetItemIndex(direction);
        form.StartB->click();
    }
    QStringList Lines() { return form.Memo->toPlainText().split('\n'); }
    // Counts over the whole test, not per scan or sweep.
    int Readings() {
        int n = 0;
        for (const std::string& m : Messages())
            n += m.rfind("^.winterline;", 0) == 0;
        return n;
    }
    TLineTestForm form;
};

// Typed length and step, radio index, expected readings, the first move back, and the move sent
// after the first reading.
struct TScanCase {
    const char* length;
    const char* step;
    int direction;
    int readings;
    const char* back;
    const char* forward;
};

// Index 0 and 1 move on the first axis with the back move negative and positive, 2 and 3 on the
// second; a step of 2.5 rounds to 3 and 0.4 to 0.
const TScanCase scanCases[] = {
    {"0.4", "1", 0, 406, "pr-203,0wa;", "pr1,0wa;"},
    {"0.001", "1", 1, 2, "pr1,0wa;", "pr-1,0wa;"},
    {"0.002", "2.5", 2, 2, "pr0,-1wa;", "pr0,3wa;"},
    {"0.002", "0.4", 3, 2, "pr0,1wa;", "pr0,0wa;"},
};

// Each case checks only what it added: three set-up messages, a reading and a move per reading,
// then the return home and the jog restored, so 0.4 inch sends 5 + 812 = 817.
TEST_F(LineTestTest, TheScanTable) {
    for (const TScanCase& c : scanCases) {
        SCOPED_TRACE(std::string(c.length) + " step " + c.step);
        const size_t before = Messages().size();
        Scan(c.length, c.step, c.direction);
        const std::vector<std::string> all = Messages();
        const std::vector<std::string> sent(all.begin() + long(before), all.end());
        ASSERT_EQ(sent.size(), size_t(5 + 2 * c.readings));
        EXPECT_EQ(sent[0], c.back);
        EXPECT_EQ(sent[1], "^.vjog:");
        EXPECT_EQ(sent[2], "^.wjog;1:");
        EXPECT_EQ(sent[3], "^.winterline;512:");
        EXPECT_EQ(sent[4], c.forward);
        EXPECT_EQ(sent[sent.size() - 2], "pa0,0;");
        EXPECT_EQ(sent.back(), "^.wjog;25:") << "the distance found goes back";
        // Each scan rewrites the memo, so every case sees a single header.
        EXPECT_EQ(Lines().size(), 1 + c.readings);
    }
}

TEST_F(LineTestTest, ZeroPointFourInchIs406ReadingsLabelledFromMinus202To203) {
    Scan("0.4");
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 407);
    EXPECT_EQ(lines[0], "Distance\tReflectance i=512");
    EXPECT_EQ(lines[1], "-202\t612");
    EXPECT_EQ(lines[203], "0\t612");
    EXPECT_EQ(lines[406], "203\t612");
    EXPECT_EQ(LineScanCount("0.4"), 406);
    EXPECT_EQ(LineScanCount("0.001"), 2);
    EXPECT_EQ(LineScanStep("2.5"), 3);
    EXPECT_EQ(LineScanStep("0.4"), 0);
}

// Both results are past 2147483647, so the count and step need 64-bit arithmetic.
TEST_F(LineTestTest, CountHalfAndStepDoNotOverflowThirtyTwoBits) {
    EXPECT_EQ(LineScanCount("3000000"), 3048000000LL);
    EXPECT_EQ(LineScanStep("2000000000.5"), 2000000001LL);
}

TEST_F(LineTestTest, LengthZeroMovesBackJogsAndReturnsWithoutAReading) {
    Scan("0");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"pr0,0wa;", "^.vjog:", "^.wjog;1:", "pa0,0;",
                                                    "^.wjog;25:"}));
    EXPECT_EQ(Lines().size(), 1);
}

// pumps is reset so the hook fires at the 40th event pump of this scan; under 60 messages against
// the full 817 shows it stopped early.
TEST_F(LineTestTest, StopOrHidingEndsTheScanAndTheHeadStillReturns) {
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "Stop");
        form.show();
        link().pumps = 0;
        link().at_pump[40] = [&] {
            if (hide)
                form.hide();
            else
                form.StopB->click();
        };
        const size_t before = Messages().size();
        Scan("0.4");
        link().at_pump.clear();
        EXPECT_LT(Messages().size() - before, 60u);
        const std::vector<std::string> sent = Messages();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2], "pa0,0;");
        EXPECT_EQ(sent.back(), "^.wjog;25:");
    }
}

// Unanswered, refused or no distance: nothing read is nothing written back.
TEST_F(LineTestTest, AJogDistanceNotReadIsNotWrittenBack) {
    // Captured by reference, which stays valid for the whole test.
    const auto plain = reply;
    for (const char* answer : {"", "error: bad argument", "0", "x"}) {
        SCOPED_TRACE(answer);
        reply = [&plain, answer](const std::string& message) -> std::string {
            if (message != "\x1b.vjog:") return plain(message);
            // The empty case says nothing at all, not even a CR.
            return *answer ? std::string(answer) + "\r" : "";
        };
        const size_t before = Messages().size();
        Scan("0");
        const std::vector<std::string> all = Messages();
        EXPECT_EQ(all.back(), "pa0,0;");
        for (size_t i = before; i < all.size(); ++i)
            EXPECT_NE(all[i].rfind("^.wjog;", 0) == 0 && all[i] != "^.wjog;1:", true) << all[i];
    }
}

// Intensities step by 4 from 0 to 320, so 320 / 4 + 1 = 81 readings, each answered 100 +
// intensity.
TEST_F(LineTestTest, TheSweepTakes81ReadingsFromZeroTo320) {
    form.SweepIntensityButton->click();
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 82);
    EXPECT_EQ(lines[0], "intensity\tReflectance");
    EXPECT_EQ(lines[1], "0\t100");
    EXPECT_EQ(lines[81], "320\t420");
    EXPECT_EQ(Readings(), 81);
}

// Stop pressed while the reading at 20 is under way: that reading is still
// written, no further intensity is asked; the next sweep starts afresh.
TEST_F(LineTestTest, StopDuringASweepEndsItBeforeTheNextIntensity) {
    const auto plain = reply;
    reply = [&](const std::string& message) {
        // Stop is clicked inside the wait for the reading at 20.
        if (message == "\x1b.winterline;20:") form.StopB->click();
        return plain(message);
    };
    form.SweepIntensityButton->click();
    EXPECT_EQ(Lines(), (QStringList{"intensity\tReflectance", "0\t100", "4\t104", "8\t108",
                                    "12\t112", "16\t116", "20\t120"}));
    EXPECT_EQ(Messages().back(), "^.winterline;20:");
    EXPECT_EQ(Readings(), 6);
    reply = plain;
    form.SweepIntensityButton->click();
    EXPECT_EQ(Lines().size(), 82);
    // The earlier 6 readings stay in the count; the new sweep adds its full 81.
    EXPECT_EQ(Readings(), 6 + 81);
}

TEST_F(LineTestTest, AnIntensityThatWouldEndTheCommandIsRefusedBeforeAnythingIsSent) {
    form.IntensityEB->setText("5:");
    // A colon would end the command, so "5:" is refused by Start and the sweep, and below by the
    // timer's single reading.
    dialogs.ExpectMessage("Invalid value").ExpectMessage("Invalid value");
    form.StartB->click();
    form.SweepIntensityButton->click();
    dialogs.ExpectMessage("Invalid value");
    form.TimerTimer();
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// Each change restarts a 2000 ms timer that fires once, so only the last value, 600, is read, and
// it is answered 700.
TEST_F(LineTestTest, TheSingleReadingComesFromTheTimerRestartedByEachChange) {
    EXPECT_FALSE(form.Timer->isActive());
    form.IntensityEB->setText("60");
    form.IntensityEB->setText("600");
    EXPECT_TRUE(form.Timer->isActive());
    EXPECT_EQ(form.Timer->interval(), 2000);
    QMetaObject::invokeMethod(form.Timer, "timeout");
    EXPECT_FALSE(form.Timer->isActive()) << "once per change";
    EXPECT_EQ(Lines().back(), "reflectivity for 600 is 700");
    EXPECT_EQ(Messages(), std::vector<std::string>{"^.winterline;600:"});
}

TEST_F(LineTestTest, WithoutAPortNothingIsSentAndNothingBreaks) {
    // With the port gone the scan still writes a line per reading, 10 for 0.01, and nothing
    // reaches the cutter.
    link().SetComPort(nullptr);
    Scan("0.01");
    EXPECT_EQ(Lines().size(), 1 + 10);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

} // namespace
