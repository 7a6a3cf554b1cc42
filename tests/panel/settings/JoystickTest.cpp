// The jog window offscreen, over a recording port whose cutter answers
// from the simulator in process.
#include "panel/settings/joystick.h"
#include "PageFixture.h"
#include "ScriptedDialogs.h"
#include "panel/settings/MainMenu.h"
#include "shared/Option.h"
#include "shared/utils.h"
#include "sim/SimCutter.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>

#include <gmock/gmock.h>

using testing::Contains;

namespace {

class JoystickTest : public TSimPortTest {
protected:
    void SetUp() override {
        SetLocaleSeparators('.', '-');
        GetOption().Units = 0;
        GetOption().JogSlew = false;
        form.FormCreate();
        TSimPortTest::SetUp();
    }
    void TearDown() override {
        form.hide();
        TSimPortTest::TearDown();
    }
    // Settings already read: the window as after its first check.
    void Ready(const char* slew, const char* jog) {
        form.ReloadSettings = false;
        form.LastSlewSpeed = "24";
        form.LastJogDistance = "0.010";
        form.SlewSpeed->setText(slew);
        form.JogDistance->setText(jog);
    }

    TScriptedDialogs dialogs;
    TMainMenuFrm page;
    TJoystickFrm form;
};

} // namespace

TEST_F(JoystickTest, TheSlewSpeedIsAWholeNumberFromOneTo96OrEmpty) {
    struct TCase {
        const char* slew;
        bool valid;
        Texts sent;
    };
    const TCase cases[] = {
        {"0", false, {}},
        {"97", false, {}},
        {"fast", false, {}},
        {"$1F", false, {}},
        {" 5", false, {}},
        {"5:", false, {}},
        {"96", true, {".wjoyslew;96:"}},
        {"", true, {}},
        {"24", true, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.slew);
        Ready(c.slew, "0.010");
        if (!c.valid) dialogs.ExpectMessage("Joystick Slew Speed is invalid");
        Mark();
        EXPECT_EQ(form.ApplyJogSettings(), c.valid);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_FALSE(MainComPort()->in_conversation());
    }
    EXPECT_EQ(sim.settings.Read("joyslew"), "96");
}

TEST_F(JoystickTest, TheJogDistanceGoesInCutterUnitsAndShowsTheReply) {
    struct TCase {
        uint8_t units;
        const char* jog;
        bool valid;
        Texts sent;
        const char* shown;
    };
    const TCase cases[] = {
        {0, "0", false, {}, "0"},
        {0, "0.0004", false, {}, "0.0004"},
        {0, "-0.01", false, {}, "-0.01"},
        {0, "0.01", true, {".wjog;10:"}, "0.010"},
        {1, "0.01", true, {".wjog;4:"}, "0.010"},
        {1, "0.0025", true, {".wjog;1:"}, "0.003"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.jog);
        GetOption().Units = c.units;
        Ready("24", c.jog);
        form.LastJogDistance = "x";
        if (!c.valid) dialogs.ExpectMessage("Jog Distance is invalid");
        Mark();
        EXPECT_EQ(form.ApplyJogSettings(), c.valid);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(form.JogDistance->text().toStdString(), c.shown);
    }
}

TEST_F(JoystickTest, ShowingReadsTheCuttersSettingsAndAJogClickMovesTheHead) {
    GetOption().JogSlew = true;
    form.FormCreate();
    Mark();
    form.show();
    EXPECT_EQ(Sent(), (Texts{".wjoystick;toff:", ".vjoyslew:", ".vjog:"}));
    EXPECT_EQ(form.SlewSpeed->text().toStdString(), "24");
    EXPECT_EQ(form.JogDistance->text().toStdString(), "0.010");
    EXPECT_EQ(form.JogSlewCheckBox->text().toStdString(), "Jog/Slew = Jog");
    EXPECT_EQ(sim.settings.Read("joystick"), "toff");
    Mark();
    form.UpButton->click();
    form.RightButton->click();
    EXPECT_EQ(Sent(), (Texts{".wjogx;1:", ".wjogy;-1:"}));
    EXPECT_EQ(port->requests.back().limit, 10);
    clock.clock.Advance(std::chrono::milliseconds(10));
    EXPECT_EQ(sim.ReadSetting("position"), "10,-10");
    // The poll copies the page's position texts.
    form.TimerTimer();
    EXPECT_EQ(form.PositionXInch->text().toStdString(), "0.01");
    Mark();
    form.hide();
    EXPECT_THAT(Sent(), Contains(".wjoystick;ton:"));
    EXPECT_EQ(sim.settings.Read("joystick"), "ton");
}

TEST_F(JoystickTest, AStartedSlewIsStoppedWhateverTheCheckSays) {
    form.show();
    ASSERT_FALSE(form.JogSlewCheckBox->isChecked());
    Mark();
    form.UpButtonMouseDown();
    EXPECT_EQ(Sent(), Texts{".wjoyx;24:"});
    EXPECT_EQ(sim.jog.Slewing(), "x");
    // The speed edited meanwhile to something invalid: the stop still goes.
    form.SlewSpeed->setText("abc");
    dialogs.ExpectMessage("Joystick Slew Speed is invalid");
    Mark();
    form.UpButtonMouseUp();
    EXPECT_EQ(Sent(), Texts{".wjoyx;0:"});
    EXPECT_EQ(sim.jog.Slewing(), "");
    EXPECT_FALSE(form.Slewing);
    form.SlewSpeed->setText("24");
    // Down then a deactivation; Left then hiding.
    form.DownButtonMouseDown();
    EXPECT_EQ(sim.jog.Slewing(), "x");
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&form, &deactivate);
    EXPECT_EQ(sim.jog.Slewing(), "");
    Mark();
    form.LeftButtonMouseDown();
    EXPECT_EQ(sim.jog.Slewing(), "y");
    form.hide();
    const Texts sent = Sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(Texts(sent.begin(), sent.begin() + 3),
              (Texts{".wjoyy;24:", ".wjoyy;0:", ".wjoystick;ton:"}));
    EXPECT_EQ(sim.jog.Slewing(), "");
}

TEST_F(JoystickTest, AnEmptySlewSpeedStartsASlewWithNoNumber) {
    form.show();
    form.SlewSpeed->setText("");
    Mark();
    form.DownButtonMouseDown();
    form.UpButtonMouseUp();
    EXPECT_EQ(Sent(), (Texts{".wjoyx;-:", ".wjoyx;0:"}));
}

// In both unit systems, after the first activation has applied the stored
// position (384 x 190 by default): every text shows whole, and the two
// position fields are alike.
TEST_F(JoystickTest, EveryTextShowsWholeAndThePositionFieldsAreAlike) {
    for (uint8_t units : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(units ? "cm" : "inch");
        GetOption().Units = units;
        form.FirstActivate = true;
        form.show();
        form.FormActivate();
        QCoreApplication::processEvents();
        EXPECT_EQ(form.Label1->text().endsWith(units ? " cm" : " inch"), true);
        for (QWidget* text : std::initializer_list<QWidget*>{
                 form.JogSlewCheckBox, form.Label1, form.Label2, form.Label3, form.Label4}) {
            SCOPED_TRACE(text->metaObject()->className());
            EXPECT_GE(text->width(), text->sizeHint().width());
            EXPECT_GE(text->height(), text->sizeHint().height());
            EXPECT_TRUE(form.rect().contains(text->geometry()));
        }
        EXPECT_EQ(form.PositionXInch->width(), form.PositionYInch->width());
        EXPECT_EQ(form.PositionXInch->y(), form.PositionYInch->y());
        // "-0.0000" fits the jog distance (cm shows four decimals).
        const int digits = form.JogDistance->fontMetrics().horizontalAdvance("-0.0000");
        EXPECT_GT(form.JogDistance->width(), digits);
        EXPECT_GT(form.PositionXInch->width(), digits);
        form.hide();
    }
}
