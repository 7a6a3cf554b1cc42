// End to end: both calibration paths against cutter-sim on a pty. The
// manual path sends the scaled drawn and measured lengths; the printer path
// moves over the printed square, reads the corners where the test puts the
// head, and sends the fitted sides. The simulator's constants follow.
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/usbdevs.h"
#include "panel/diagnostics/Calibrate.h"
#include "panel/settings/joystick.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <sstream>

using namespace std::chrono_literals;

namespace {

long long SimLong(TSimProcess& sim, long long address) {
    long long value = 0;
    for (int i = 0; i < 4; ++i)
        value = value * 256 + std::stoll(sim.Control("cell " + std::to_string(address + 2 * i)));
    return value;
}

template <typename Done> bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QTest::qWait(20);
    }
    return true;
}

// Scripted dialogs that run a step of the test when a message comes.
class TMessageHookDialogs : public TScriptedDialogs {
public:
    std::function<void(const std::string&)> onMessage;
    void ShowMessage(const std::string& text, TDialogKind kind) override {
        if (onMessage) onMessage(text);
        TScriptedDialogs::ShowMessage(text, kind);
    }
};

// The numeric locale for one scope, the panel's separators with it.
class TScopedNumericLocale {
public:
    TScopedNumericLocale(const char* name, char decimal) : before(setlocale(LC_ALL, nullptr)) {
        ok = setlocale(LC_ALL, name) != nullptr;
        if (ok) SetLocaleSeparators(decimal, '-');
    }
    ~TScopedNumericLocale() {
        setlocale(LC_ALL, before.c_str());
        SetLocaleSeparators('.', '-');
    }
    bool ok = false;

private:
    std::string before;
};

class EndToEndCalibrate : public TPanelTest {
protected:
    void Start() {
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, dir / "sim.log");
        dialogs.reset(); // restores the headless dialogs: before the new ones
        auto hooked = std::make_unique<TMessageHookDialogs>();
        hookedDialogs = hooked.get();
        dialogs = std::move(hooked);
        ASSERT_TRUE(MakeWindowsOnSimulator(*sim));
        ASSERT_NE(CalibrateFrm, nullptr);
    }
    long Count(const std::string& message) {
        const auto messages = sim->Messages();
        return long(std::count(messages.begin(), messages.end(), message));
    }
    // The constants as the simulator holds them.
    std::pair<long long, long long> Constants() {
        std::istringstream in(sim->Control("constants"));
        std::pair<long long, long long> xy;
        in >> xy.first >> xy.second;
        return xy;
    }
    std::unique_ptr<TSimProcess> sim;
    TMessageHookDialogs* hookedDialogs = nullptr;
};

const char* const CornerPrompts[3] = {
    "Load media with printed form and move joystick to lower right corner\r\nof printed "
    "square and click ok (min x, min y)",
    "Move joystick to upper right corner\r\nof printed square and click ok (max x, min y)",
    "Move joystick to upper left corner\r\nof printed square and click ok (max x, max y)"};

// The corners of a printed square of 6000 units, 0.5 % long in X, turned
// 1 degree about its origin at (1000, 2000), as whole cutter units.
std::vector<std::string> TurnedSquare() {
    const double turn = M_PI / 180, c = std::cos(turn), s = std::sin(turn);
    const double x = 6030, y = 6000;
    const double corners[3][2] = {{0, 0}, {x * c, x * s}, {x * c - y * s, x * s + y * c}};
    std::vector<std::string> texts;
    for (const auto& p : corners)
        texts.push_back(std::to_string(1000 + std::lround(p[0])) + "," +
                        std::to_string(2000 + std::lround(p[1])));
    return texts;
}

// Whether the texts come in this order among the messages.
testing::AssertionResult InOrder(const std::vector<std::string>& messages,
                                 const std::vector<std::string>& texts) {
    auto at = messages.begin();
    for (const std::string& text : texts) {
        at = std::find(at, messages.end(), text);
        if (at == messages.end()) return testing::AssertionFailure() << "missing " << text;
        ++at;
    }
    return testing::AssertionSuccess();
}

} // namespace

TEST_F(EndToEndCalibrate, Calibrate07ManualPathChangesTheConstants) {
    Start();
    TCalibrateFrm& page = *CalibrateFrm;
    std::string current;
    QTimer press;
    press.setSingleShot(true);
    press.setInterval(10);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!page.isVisible() || !page.isModal()) return press.start();
        current = page.curcal->text().toStdString();
        page.XMeasured->setText("19.05");
        page.YMeasured->setText("18.98");
        page.OKButton->click();
    });
    press.start();
    dialogs->ExpectAsk("0.26 % change in x and -0.11 % change in y.  Continue?",
                       TDialogButton::Yes);
    main->Calibrate07Menu->trigger();
    EXPECT_EQ(current, "1.000, 1.000");
    EXPECT_THAT(sim->Messages(), testing::Contains("\\x1b.ccalibrate;1900;1905;1900;1898:"));
    EXPECT_EQ(SimLong(*sim, 0x6000001C), 269591); // round(270300 x 1900 / 1905)
    EXPECT_EQ(SimLong(*sim, 0x60000004), 176185); // round(176000 x 1900 / 1898)
    EXPECT_THAT(LogText(), testing::HasSubstr("Calibrate 07 Menu Click"));
}

// The same run in the C locale and in German: the texts shown take the
// locale's decimal comma, the cutter never sees one.
TEST_F(EndToEndCalibrate, CalibrateToPrinterFitsTheTurnedSquareAndChangesTheConstants) {
    Start();
    TCalibrateFrm& page = *CalibrateFrm;
    const std::vector<std::string> corners = TurnedSquare();
    const char* const moves[3] = {"ap0pg0pd;", "pg0pr6000,0;", "pr0,6000;"};
    struct TCase {
        const char* locale;
        char decimal;
        const char* xSize; // as typed
        const char* question;
        const char* rotation;
    };
    const TCase cases[] = {
        {"C", '.', "150", "-0.48 % change in x and 0.02 % change in y.  Continue?", "1.0"},
        {"de_DE.UTF-8", ',', "150,0", "-0,48 % change in x and 0,02 % change in y.  Continue?",
         "1,0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.locale);
        TScopedNumericLocale locale(c.locale, c.decimal);
        ASSERT_TRUE(locale.ok) << c.locale << " is missing: scripts/setup generates it";
        const long run = Count(moves[1]);
        const size_t start = sim->Messages().size();
        const auto before = Constants();
        int prompt = 0;
        // The user jogs the head to the corner while the prompt is up: once
        // the move before the prompt is done, the corner is where it rests.
        hookedDialogs->onMessage = [&](const std::string& text) {
            if (prompt >= 3 || text != CornerPrompts[prompt]) return;
            EXPECT_TRUE(WaitFor(
                [&] { return Count(moves[prompt]) > run && sim->Control("moving") == "no"; }, 5s))
                << moves[prompt];
            EXPECT_EQ(sim->Control("set position " + corners[prompt]), "ok");
            ++prompt;
        };
        dialogs->ExpectInput("Enter units of measure (inch, mm)", "mm")
            .ExpectInput("X size of printed square", c.xSize)
            .ExpectInput("Y size of printed square", "150")
            .ExpectMessage(CornerPrompts[0])
            .ExpectMessage(CornerPrompts[1])
            .ExpectMessage(CornerPrompts[2])
            .ExpectAsk("Preview calibration numbers?", TDialogButton::No)
            .ExpectAsk(c.question, TDialogButton::Yes);
        main->CalibrateToPrinter071->trigger();
        hookedDialogs->onMessage = nullptr;
        EXPECT_EQ(prompt, 3);
        EXPECT_EQ(page.XMeasured->text().toStdString(), "6000");
        EXPECT_EQ(page.YMeasured->text().toStdString(), "6000");
        // Truncated: the turned sides of whole-unit corners come back a hair
        // short of 6030 and 6000.
        EXPECT_EQ(page.XDrawn->text().toStdString(), "6029");
        EXPECT_EQ(page.YDrawn->text().toStdString(), "5999");
        EXPECT_THAT(page.Rotation->text().toStdString(), testing::StartsWith(c.rotation));
        const std::string command = "\\x1b.ccalibrate;6029;6000;5999;6000:";
        ASSERT_TRUE(WaitFor([&] { return Count("\\x1b.r:") > run; }, 5s));
        const auto messages = sim->Messages();
        EXPECT_TRUE(InOrder({messages.begin() + long(start), messages.end()},
                            {"\\x1b.wmode;draw:", "\\x1b.wjog;1:", moves[0],
                             "\\x1b.vposition:", moves[1], "\\x1b.vposition:", moves[2],
                             "\\x1b.vposition:", "pr-6000,-6000,-100,0;", command, "\\x1b.r:"}));
        const auto after = Constants();
        EXPECT_EQ(after.first, std::llround(before.first * 6029.0L / 6000));
        EXPECT_EQ(after.second, std::llround(before.second * 5999.0L / 6000));
    }
}

// The first corner's prompt as the Qt dialogs show it, modal: the jog
// window shows, an arrow clicked in it as the window system delivers a
// click moves the head one jog, and OK then records the corner the head
// was moved to; the fit is the one of the square's own corners.
TEST_F(EndToEndCalibrate, TheJogWindowMovesTheHeadWhileACornerPromptIsUp) {
    GetOption().JogSlew = true; // jog mode: a click jogs
    Start();
    TCalibrateFrm& page = *CalibrateFrm;
    const std::vector<std::string> corners = TurnedSquare();
    // One jog (of the 1 the calibration sets) short of the first corner.
    const std::string shortOfIt = "1000,1999";
    const char* const jog = "\\x1b.wjogy;1:";
    const char* const moves[3] = {"ap0pg0pd;", "pg0pr6000,0;", "pr0,6000;"};
    int prompt = 0;
    bool jogVisible = false;
    std::string atOk;
    hookedDialogs->onMessage = [&](const std::string& text) {
        if (prompt >= 3 || text != CornerPrompts[prompt]) return;
        EXPECT_TRUE(WaitFor(
            [&] { return Count(moves[prompt]) > 0 && sim->Control("moving") == "no"; }, 5s));
        if (prompt > 0) {
            EXPECT_EQ(sim->Control("set position " + corners[prompt++]), "ok");
            return;
        }
        ++prompt;
        EXPECT_EQ(sim->Control("set position " + shortOfIt), "ok");
        jogVisible = JogDuringAPrompt(JoystickFrm->LeftButton, [&] {
            return Count(jog) > 0 && sim->Control("moving") == "no";
        });
        atOk = sim->Control("get position");
    };
    dialogs->ExpectInput("Enter units of measure (inch, mm)", "mm")
        .ExpectInput("X size of printed square", "150")
        .ExpectInput("Y size of printed square", "150")
        .ExpectMessage(CornerPrompts[0])
        .ExpectMessage(CornerPrompts[1])
        .ExpectMessage(CornerPrompts[2])
        .ExpectAsk("Preview calibration numbers?", TDialogButton::No)
        .ExpectAsk("-0.48 % change in x and 0.02 % change in y.  Continue?", TDialogButton::No);
    main->CalibrateToPrinter071->trigger();
    hookedDialogs->onMessage = nullptr;
    EXPECT_EQ(prompt, 3);
    EXPECT_TRUE(jogVisible);
    EXPECT_EQ(atOk, corners[0]) << "the head did not move one jog";
    // The corner is read once OK was pressed, after the jog.
    const auto messages = sim->Messages();
    EXPECT_TRUE(InOrder(messages, {"\\x1b.wmode;draw:", "\\x1b.wjog;1:", "ap0pg0pd;", jog,
                                   "\\x1b.vposition:", "pg0pr6000,0;"}));
    EXPECT_EQ(page.XDrawn->text().toStdString(), "6029");
    EXPECT_EQ(page.YDrawn->text().toStdString(), "5999");
    EXPECT_EQ(page.Rotation->text().toStdString(), "1.001394");
    JoystickFrm->hide();
}
