// The calibration dialog offscreen against the simulator's settings and
// memory, with scripted dialogs and positions.
#include "panel/diagnostics/Calibrate.h"

#include "PageFixture.h"
#include "ScriptedDialogs.h"
#include "TestLog.h"
#include "panel/diagnostics/CalToPrint.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using testing::HasSubstr;

namespace {

struct TScaleCase {
    long double a, b;
    bool ok;
    long double wantA, wantB;
};

class ScaleToIntegersTable : public testing::TestWithParam<TScaleCase> {};

TEST_P(ScaleToIntegersTable, ScalesBothTogether) {
    const TScaleCase& c = GetParam();
    long double a = c.a, b = c.b;
    ASSERT_EQ(ScaleToIntegers(a, b), c.ok);
    if (!c.ok) return;
    EXPECT_NEAR(double(a), double(c.wantA), 1e-6);
    EXPECT_NEAR(double(b), double(c.wantB), 1e-6);
}

constexpr long double NaN = std::numeric_limits<long double>::quiet_NaN();
constexpr long double Inf = std::numeric_limits<long double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleToIntegersTable,
    testing::Values(TScaleCase{20, 20.5L, true, 200, 205}, TScaleCase{20, 20, true, 20, 20},
                    TScaleCase{19, 18.995L, true, 19000, 18995}, TScaleCase{19, -19, true, 19, -19},
                    TScaleCase{19, -0.5L, true, 190, -5}, TScaleCase{NaN, 1, false, 0, 0},
                    TScaleCase{1, Inf, false, 0, 0},
                    // up to 0.01 above and up to 0.0000001 below count as whole
                    TScaleCase{19.01L, 19, true, 19.01L, 19},
                    TScaleCase{18.9999999L, 19, true, 18.9999999L, 19},
                    TScaleCase{19.02L, 19, true, 1902, 1900},
                    // never whole within 20 rounds
                    TScaleCase{1, 1.0L / 30, false, 0, 0}));

// Every digitized corner is answered with the position the test sets at
// the prompt before it.
class PositionDialogs : public TScriptedDialogs {
public:
    std::function<void(const std::string&)> onMessage;
    void ShowMessage(const std::string& text, TDialogKind kind) override {
        TScriptedDialogs::ShowMessage(text, kind);
        if (onMessage) onMessage(text);
    }
};

class CalibrateTest : public TPageTest<TCalibrateFrm> {
protected:
    void SetUp() override {
        UseTestLog();
        TPageTest::SetUp();
        // Plotter texts and commands sent without a reply reach the
        // cutter in front of the next request: answer its last command.
        cutter->answer = [this](TScriptedCutter& c, const std::string& message) {
            const size_t esc = message.rfind('\x1b');
            if (esc == std::string::npos) return; // plotter text: no reply
            const std::string last = message.substr(esc);
            if (last == "\x1b.vposition:" && failPosition) {
                if (!positionReply.empty()) c.Say(positionReply + "\r");
                return;
            } else if (last == "\x1b.vposition:") {
                c.Say(std::to_string(position.X) + "," + std::to_string(position.Y) + "\r");
            } else if (!replies.empty()) {
                c.Say(replies.front() + "\r");
                replies.pop_front();
            } else if (std::optional<std::string> reply = sim.Answer(last)) {
                c.Say(*reply + "\r");
            }
        };
    }
    void ShowPage() override { page.Calibrate(); }
    static std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }
    // Bytes the port wrote (the last ones were sent without a reply).
    std::string Sent() { return cutter->Written(); }

    TPoint position;
    bool failPosition = false;
    std::string positionReply; // when failing: "" says nothing
    PositionDialogs dialogs;
    TCalToPrintForm picture;
};

const char* const CornerPrompts[3] = {
    "Load media with printed form and move joystick to lower right corner\r\nof printed "
    "square and click ok (min x, min y)",
    "Move joystick to upper right corner\r\nof printed square and click ok (max x, min y)",
    "Move joystick to upper left corner\r\nof printed square and click ok (max x, max y)"};

TEST_F(CalibrateTest, ManualPathSendsTheScaledLengthsAndRestarts) {
    dialogs.ExpectAsk("0.26 % change in x and -0.11 % change in y.  Continue?", TDialogButton::Yes);
    Run([this] {
        EXPECT_EQ(page.curcal->text().toStdString(), "1.000, 1.000");
        EXPECT_FALSE(page.Xentered->isVisibleTo(&page));
        page.XMeasured->setText("19.05");
        page.YMeasured->setText("18.98");
    });
    EXPECT_THAT(Sent(), HasSubstr("\x1b.ccalibrate;1900;1905;1900;1898:\r\x1b.r:"));
    // The texts stay for the next run.
    EXPECT_EQ(Text(page.XMeasured), "19.05");
}

// A decimal comma shows in the question, never in the command.
TEST_F(CalibrateTest, DecimalCommaStaysOutOfTheCommand) {
    SetLocaleSeparators(',', '-');
    dialogs.ExpectAsk("0,26 % change in x and -0,11 % change in y.  Continue?", TDialogButton::Yes);
    Run([this] {
        page.XMeasured->setText("19,05");
        page.YMeasured->setText("18,98");
    });
    SetLocaleSeparators('.', '-');
    EXPECT_THAT(Sent(), HasSubstr("\x1b.ccalibrate;1900;1905;1900;1898:"));
}

TEST_F(CalibrateTest, ShortDrawnLengthCountsAsNoChange) {
    dialogs.ExpectAsk("0.00 % change in x and 0.00 % change in y.  Continue?", TDialogButton::No);
    Run([this] {
        page.XDrawn->setText("0.1");
        page.XMeasured->setText("5");
    });
    EXPECT_THAT(Sent(), testing::Not(HasSubstr("ccalibrate")));
}

TEST_F(CalibrateTest, CancelAndUnknownModelSendNothing) {
    replies = {"<b>x</b>"};
    Run({}, false);
    EXPECT_EQ(page.curcal->text().toStdString(), "no info *<b>x</b>*");
    EXPECT_EQ(page.curcal->textFormat(), Qt::PlainText);
    EXPECT_THAT(Sent(), testing::Not(HasSubstr("ccalibrate")));
    for (const std::string& text : Since(0))
        EXPECT_THAT(text, testing::Not(HasSubstr(".cd;"))); // memory not read
}

TEST_F(CalibrateTest, PrinterPathMovesOverTheSquareAndSendsTheFittedRatio) {
    page.DigitizeMode = true;
    // A 6000-unit square 0.5 % long in X, from (1000, 2000).
    const TPoint corners[3] = {{1000, 2000}, {7030, 2000}, {7030, 8000}};
    int prompt = 0;
    dialogs.ExpectInput("Enter units of measure (inch, mm)", "Inch")
        .ExpectInput("Enter units of measure (inch, mm)", "mm")
        .ExpectInput("X size of printed square", "0.5")
        .ExpectInput("X size of printed square", "100000000") // beyond 32 bits in mm
        .ExpectInput("X size of printed square", "150")
        .ExpectInput("Y size of printed square", "150")
        .ExpectMessage(CornerPrompts[0])
        .ExpectMessage(CornerPrompts[1])
        .ExpectMessage(CornerPrompts[2])
        .ExpectAsk("Preview calibration numbers?", TDialogButton::No)
        .ExpectAsk("-0.48 % change in x and 0.00 % change in y.  Continue?", TDialogButton::Yes);
    // The corner is where the head is when the prompt closes.
    dialogs.onMessage = [&](const std::string&) { position = corners[prompt++]; };
    sim.ForceSetting("jog", "25");
    page.Calibrate();
    EXPECT_EQ(Text(page.XMeasured), "6000");
    EXPECT_EQ(Text(page.YMeasured), "6000");
    EXPECT_EQ(Text(page.Xentered), "150");
    // The side is truncated: the polar round trip lands a hair below 6030.
    EXPECT_EQ(Text(page.XDrawn), "6029");
    EXPECT_EQ(Text(page.YDrawn), "6000");
    EXPECT_EQ(Text(page.Rotation), "0.000000");
    const std::string sent = Sent();
    size_t at = 0;
    // The jog distance read first goes back once the corners are taken.
    for (const char* part :
         {"\x1b.vjog:\r", "\x1b.wmode;draw:\r\x1b.wjog;1:\rap0pg0pd;", "pg0pr6000,0;", "pr0,6000;",
          "pr-6000,-6000,-100,0;", "\x1b.wjog;25:\r",
          "\x1b.ccalibrate;6029;6000;6000;6000:", "\x1b.r:"}) {
        at = sent.find(part, at);
        EXPECT_NE(at, std::string::npos) << part;
    }
    EXPECT_FALSE(picture.isVisible());
}

// The space below the lowest control shown, beyond the layout's margin.
int BlankBand(const QDialog& dialog) {
    int bottom = 0;
    for (const QWidget* child : dialog.findChildren<QWidget*>())
        if (child->isVisible()) bottom = std::max(bottom, child->geometry().bottom() + 1);
    return dialog.height() - bottom - dialog.layout()->contentsMargins().bottom();
}

// The manual dialog fits its rows, also after the printer path showed
// them all.
TEST_F(CalibrateTest, TheManualDialogKeepsNoBlankBandAfterThePrinterPath) {
    Run([this] { EXPECT_LE(BlankBand(page), 1) << "before"; }, false);
    page.DigitizeMode = true;
    dialogs.ExpectInput("Enter units of measure (inch, mm)", "inch")
        .ExpectInput("X size of printed square", "6")
        .ExpectInput("Y size of printed square", "6")
        .ExpectMessage(CornerPrompts[0])
        .ExpectMessage(CornerPrompts[1])
        .ExpectMessage(CornerPrompts[2])
        .ExpectAsk("Preview calibration numbers?", TDialogButton::Yes);
    int fullHeight = 0;
    Run(
        [&] {
            EXPECT_TRUE(page.Rotation->isVisible());
            fullHeight = page.height();
        },
        false);
    page.DigitizeMode = false;
    int manualHeight = 0;
    Run(
        [&] {
            EXPECT_FALSE(page.Rotation->isVisible());
            manualHeight = page.height();
            EXPECT_LE(BlankBand(page), 1) << "after";
        },
        false);
    EXPECT_LT(manualHeight, fullHeight);
}

TEST_F(CalibrateTest, FailedCornerReadEndsTheRunAndCancelGivesTheDefaultSize) {
    // Silence, and an answer that is no position.
    for (const char* reply : {"", "error: bad argument"}) {
        SCOPED_TRACE(reply);
        const size_t before = Sent().size();
        failPosition = false;
        positionReply = reply;
        page.DigitizeMode = true;
        dialogs.ExpectInput("Enter units of measure (inch, mm)", "mm")
            .ExpectInput("X size of printed square", std::nullopt)
            .ExpectInput("Y size of printed square", "150")
            .ExpectMessage(CornerPrompts[0])
            .ExpectMessage(LostCommunicationText);
        dialogs.onMessage = [&](const std::string&) { failPosition = true; };
        page.Calibrate();
        EXPECT_EQ(Text(page.XMeasured), "240");
        EXPECT_THAT(Sent().substr(before), testing::Not(HasSubstr("pg0pr")));
        EXPECT_THAT(Sent().substr(before), testing::Not(HasSubstr(".ccalibrate")));
        EXPECT_THAT(Sent().substr(before), testing::EndsWith("\x1b.wjog;10:\r"))
            << "the jog distance goes back when the run ends early too";
    }
}

// The third corner taken at the upper left: the fit keeps to the rotation
// and the question shows no change, not a wild angle and thousands of %.
TEST_F(CalibrateTest, WrongThirdCornerAsksAboutNoChange) {
    page.DigitizeMode = true;
    const TPoint corners[3] = {{1000, 2000}, {7000, 2000}, {1000, 8000}};
    int prompt = 0;
    dialogs.ExpectInput("Enter units of measure (inch, mm)", "mm")
        .ExpectInput("X size of printed square", "150")
        .ExpectInput("Y size of printed square", "150")
        .ExpectMessage(CornerPrompts[0])
        .ExpectMessage(CornerPrompts[1])
        .ExpectMessage(CornerPrompts[2])
        .ExpectAsk("Preview calibration numbers?", TDialogButton::No)
        .ExpectAsk("0.00 % change in x and 0.00 % change in y.  Continue?", TDialogButton::No);
    dialogs.onMessage = [&](const std::string&) { position = corners[prompt++]; };
    page.Calibrate();
    EXPECT_EQ(Text(page.Rotation), "0.000000");
    EXPECT_EQ(Text(page.YDrawn), "6000");
    EXPECT_THAT(Sent(), testing::Not(HasSubstr("ccalibrate")));
}

} // namespace
