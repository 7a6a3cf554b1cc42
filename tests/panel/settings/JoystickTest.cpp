// The jog window offscreen, over a recording port whose cutter answers
// from the simulator in process.
#include "panel/settings/joystick.h"
#include "PageFixture.h"
#include "ScriptedDialogs.h"
#include "link/Conversation.h"
#include "panel/settings/MainMenu.h"
#include "shared/Option.h"
#include "shared/ScreenPosition.h"
#include "shared/ui/ScreenPositionForm.h"
#include "shared/utils.h"
#include "sim/SimCutter.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <functional>
#include <optional>

using testing::Contains;

namespace {

class JoystickTest : public TSimPortTest {
protected:
    // Fixed separators keep the expected texts such as "0.010" and "-0.01" independent of the
    // system locale. Units 0 gives the inch labels, and JogSlew false leaves the check clear,
    // which makes the arrows slew.
    void SetUp() override {
        SetLocaleSeparators('.', '-');
        GetOption().Units = 0;
        GetOption().JogSlew = false;
        form.FormCreate();
        TSimPortTest::SetUp();
    }
    // The window is hidden while the port and simulator still exist, because hiding talks to the
    // cutter (it sends "ton").
    void TearDown() override {
        form.hide();
        TSimPortTest::TearDown();
    }
    // Settings already read: the window as after its first check.
    void Ready(const char* slew, const char* jog) {
        // ReloadSettings false keeps the apply from reading the cutter first. The Last values are
        // what the apply compares the edits against, so "24" sends nothing while "96" goes out.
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

// Rejected texts are 0 and 97 (out of range), a word, a prefixed text, a leading space and a
// trailing ':'. Each one shows the message and sends nothing. Of the accepted texts only "96",
// which differs from the last speed of 24, is written, and no conversation is left open after any
// case.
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
        EXPECT_FALSE(LinkTalk().InConversation());
    }
    // After the loop the simulator still holds 96, because the later accepted texts, empty and 24,
    // wrote nothing over it.
    EXPECT_EQ(sim.settings.Read("joyslew"), "96");
}

// 0.01 inch goes out as 10 and 0.01 cm as 4, so a centimetre is 400 units. 0.0025 cm is exactly 1
// unit, and the edit then shows the value back at three decimals as 0.003. Refused distances (0, a
// sub-unit 0.0004 inch, a negative) stay in the edit as typed.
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
        // "x" equals no distance, so every accepted one differs from the last and is sent.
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
    // FormCreate runs again so the check picks up JogSlew true, which was set after SetUp had
    // already created the window.
    form.FormCreate();
    Mark();
    form.show();
    // Showing switches the joystick setting to "toff" and reads the slew speed and jog distance
    // before any user action.
    EXPECT_EQ(Sent(), (Texts{".wjoystick;toff:", ".vjoyslew:", ".vjog:"}));
    EXPECT_EQ(form.SlewSpeed->text().toStdString(), "24");
    EXPECT_EQ(form.JogDistance->text().toStdString(), "0.010");
    EXPECT_EQ(form.JogSlewCheckBox->text().toStdString(), "Jog/Slew = Jog");
    EXPECT_EQ(sim.settings.Read("joystick"), "toff");
    Mark();
    form.UpButton->click();
    form.RightButton->click();
    // Up jogs +1 on the cutter's x, and Right jogs -1 on its y.
    EXPECT_EQ(Sent(), (Texts{".wjogx;1:", ".wjogy;-1:"}));
    // The last jog request waited with a reply limit of 10.
    EXPECT_EQ(port->requests.back().limit, 10);
    // After 10 simulated ms the head stands at 10,-10, one jog distance of 0.010 inch along each
    // axis.
    clock.clock.Advance(std::chrono::milliseconds(10));
    EXPECT_EQ(sim.ReadSetting("position"), "10,-10");
    // The poll copies the page's position texts.
    form.TimerTimer();
    // The page's 10 units show as 0.01 in the window.
    EXPECT_EQ(form.PositionXInch->text().toStdString(), "0.01");
    Mark();
    form.hide();
    // Hiding hands the joystick back: "ton" goes out, and the simulator then holds it.
    EXPECT_THAT(Sent(), Contains(".wjoystick;ton:"));
    EXPECT_EQ(sim.settings.Read("joystick"), "ton");
}

TEST_F(JoystickTest, TheWindowOpensAtItsStoredPlaceAndTheFirstActivationMovesItNot) {
    // The global option is saved here and restored at the end, so the stored place does not carry
    // over into later tests.
    const TScreenPosition saved = GetOption().JoyPosition;
    GetOption().JoyPosition = MakeScreenPosition(100, 120, 384, 190);
    form.show();
    EXPECT_EQ(form.pos(), QPoint(100, 120)) << "placed before it appears";
    form.move(300, 200); // where the user has it when the first click comes
    // The first activation, as the first click into the window brings it.
    ASSERT_TRUE(form.FirstActivate);
    // A WindowActivate event sent by hand stands in for the first click. It must clear
    // FirstActivate without moving the window back to 100,120.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&form, &activate);
    EXPECT_FALSE(form.FirstActivate);
    EXPECT_EQ(form.pos(), QPoint(300, 200)) << "the click moved the window";
    form.hide();
    GetOption().JoyPosition = saved;
}

TEST_F(JoystickTest, AStartedSlewIsStoppedWhateverTheCheckSays) {
    form.show();
    ASSERT_FALSE(form.JogSlewCheckBox->isChecked());
    Mark();
    // With the check clear, pressing Up starts a slew on x at the 24 in the speed edit, and the
    // release sends speed 0.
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
    // A valid speed is restored so that the next presses start slews again.
    form.SlewSpeed->setText("24");
    // Down then a deactivation; Left then hiding.
    form.DownButtonMouseDown();
    EXPECT_EQ(sim.jog.Slewing(), "x");
    // Deactivation alone stops the Down slew on x.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&form, &deactivate);
    EXPECT_EQ(sim.jog.Slewing(), "");
    Mark();
    // Left slews y. Hiding stops that slew before handing the joystick back, so the first three
    // sends are start, stop and "ton".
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
    // With the speed empty, Down sends a bare "-". Releasing Up, a button on the same axis, still
    // stops x with 0.
    form.DownButtonMouseDown();
    form.UpButtonMouseUp();
    EXPECT_EQ(Sent(), (Texts{".wjoyx;-:", ".wjoyx;0:"}));
}

// Enter in an edit clicked the first arrow: the head jogged.
TEST_F(JoystickTest, EnterInAnEditSendsNothing) {
    // The check is set so that the arrows jog, and the poll timer is stopped so that position
    // reads cannot appear in Sent.
    form.JogSlewCheckBox->setChecked(true);
    form.show();
    form.Timer->stop();
    Mark();
    const QList<QLineEdit*> edits = form.findChildren<QLineEdit*>();
    ASSERT_GE(edits.size(), 4) << "jog distance, slew speed and the position";
    for (QLineEdit* edit : edits) {
        SCOPED_TRACE(edit->objectName().toStdString());
        // Both Return and Enter are pressed in each edit, and neither may reach an arrow button.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            edit->setFocus();
            QTest::keyClick(edit, key);
        }
        EXPECT_EQ(Sent(), Texts{});
    }
}

// A slew in progress: the poll copies the page's texts without a read.
TEST_F(JoystickTest, NoPositionIsReadWhileSlewing) {
    form.show();
    form.UpButtonMouseDown();
    ASSERT_TRUE(form.Slewing);
    page.PositionXInch->setText("1.23");
    page.PositionYInch->setText("4.56");
    Mark();
    // While slewing, the poll sends nothing and only copies the page's 1.23 and 4.56.
    form.TimerTimer();
    EXPECT_EQ(Sent(), Texts{});
    EXPECT_EQ(form.PositionXInch->text().toStdString(), "1.23");
    EXPECT_EQ(form.PositionYInch->text().toStdString(), "4.56");
    form.UpButtonMouseUp();
    Mark();
    // Once the slew stops, the poll reads the position itself.
    form.TimerTimer();
    EXPECT_EQ(Sent(), Texts{".vposition:"});
    EXPECT_TRUE(form.Timer->isActive()) << "polling on while the window shows";
}

// Each check that passes stores the jog/slew choice in the registry; one
// that fails stores nothing.
TEST_F(JoystickTest, EachSuccessfulCheckStoresTheChoiceAndSavesTheSettings) {
    form.show();
    const struct {
        const char* name;
        bool jog;
        const char* slew;
        std::function<void()> act;
        bool stored;
    } rows[] = {
        {"jog click", true, "24", [this] { form.UpButton->click(); }, true},
        {"second jog click", true, "24", [this] { form.LeftButton->click(); }, true},
        {"slew start", false, "24", [this] { form.DownButtonMouseDown(); }, true},
        {"slew stop", false, "24", [this] { form.UpButtonMouseUp(); }, true},
        {"invalid speed", true, "0", [this] { form.RightButton->click(); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The widgets are set for the row before its event fires.
        form.JogSlewCheckBox->setChecked(row.jog);
        form.SlewSpeed->setText(row.slew);
        // The registry holds the other choice before the event.
        GetOption().JogSlew = !row.jog;
        // Save must succeed so that the Load below reads this opposite value back.
        ASSERT_TRUE(GetOption().Save());
        if (!row.stored) dialogs.ExpectMessage("Joystick Slew Speed is invalid");
        row.act();
        // Memory is set to the checked choice first, so Load can return the opposite only when the
        // event stored nothing, which is what the failing row expects.
        GetOption().JogSlew = row.jog;
        GetOption().Load();
        EXPECT_EQ(GetOption().JogSlew, row.stored ? row.jog : !row.jog);
        // No expected message is left over: the invalid row used its one, and the other rows
        // showed none.
        EXPECT_EQ(dialogs.Pending(), 0u);
    }
    form.SlewSpeed->setText("24"); // hiding checks again
}

TEST_F(JoystickTest, HidingSendsTheNewSpeedBeforeTheWindowPositionIsStored) {
    form.show();
    form.SlewSpeed->setText("50");
    const TScreenPosition before{1, 2, 3, 4};
    GetOption().JoyPosition = before;
    std::optional<TScreenPosition> atWrite;
    // This captures JoyPosition at the moment the new speed is written to the cutter.
    onMessage = [&](const std::string& message) {
        if (message.find(".wjoyslew;50:") != std::string::npos) atWrite = GetOption().JoyPosition;
    };
    Mark();
    form.hide();
    const Texts sent = Sent();
    ASSERT_GE(sent.size(), 2u);
    // "ton" goes first, then the new speed of 50.
    EXPECT_EQ(Texts(sent.begin(), sent.begin() + 2), (Texts{".wjoystick;ton:", ".wjoyslew;50:"}));
    ASSERT_TRUE(atWrite);
    EXPECT_EQ(*atWrite, before) << "the position was stored before the speed went out";
    // After hiding, the stored place matches the window's geometry.
    EXPECT_EQ(GetOption().JoyPosition, GetScreenPosition(form));
    EXPECT_EQ(sim.settings.Read("joyslew"), "50");
}

// Two seconds after the last change the distance shows whole cutter units.
TEST_F(JoystickTest, TheJogDistanceIsShownInWholeCutterUnitsAfterTwoSeconds) {
    // Inch 0.0126 is shown as 0.013 and 0.0004 as 0.000. Cm 0.0124 is 4.96 of the 400-per-cm
    // units, which rounds to 5, that is 0.0125, shown as 0.013.
    const struct {
        uint8_t units;
        const char* typed;
        const char* shown;
    } rows[] = {
        {0, "0.0126", "0.013"}, {0, "0.25", "0.250"},   {0, "0.0004", "0.000"},
        {1, "0.01", "0.010"},   {1, "0.0025", "0.003"}, {1, "0.0124", "0.013"},
    };
    Mark();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        GetOption().Units = row.units;
        form.JogDistance->setText(row.typed);
        // Each setText restarts the 2000 ms Timer1; the test calls its handler directly instead of
        // waiting.
        EXPECT_TRUE(form.Timer1->isActive());
        EXPECT_EQ(form.Timer1->interval(), 2000);
        form.Timer1Timer();
        EXPECT_EQ(form.JogDistance->text().toStdString(), row.shown);
        // Its own change starts it once more, which changes nothing.
        form.Timer1Timer();
        EXPECT_EQ(form.JogDistance->text().toStdString(), row.shown);
        EXPECT_FALSE(form.Timer1->isActive());
    }
    // No row sent anything, because the rewrite happens only in the edit.
    EXPECT_EQ(Sent(), Texts{});
}

TEST_F(JoystickTest, TheLabelsFollowTheUnits) {
    const struct {
        uint8_t units;
        const char* label4;
        const char* label1;
    } rows[] = {
        {1, "cm", "Jog Distance 0.0025 - 0.637 cm"},
        {0, "Inches", "Jog Distance 0.001 - 0.250 inch"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label4);
        GetOption().Units = row.units;
        form.show();
        EXPECT_EQ(form.Label4->text().toStdString(), row.label4);
        EXPECT_EQ(form.Label1->text().toStdString(), row.label1);
        form.hide();
    }
}

TEST_F(JoystickTest, WithoutAPortNothingMoves) {
    // With make_port null a new port cannot be opened, and the current port is dropped.
    main.link.make_port = nullptr;
    main.link.SetComPort(nullptr);
    // The open count is taken first so the check below can see that the actions tried to open a
    // port.
    const int opens = main.link.opens;
    Mark();
    Ready("24", "0.010");
    form.JogSlewCheckBox->setChecked(true);
    // The apply reports failure when no port is there.
    EXPECT_FALSE(form.ApplyJogSettings());
    form.UpButton->click();
    form.JogSlewCheckBox->setChecked(false);
    form.DownButtonMouseDown();
    form.UpButtonMouseUp();
    // Jog, slew, stop and poll all run here, yet the simulator head stays at 0,0.
    form.TimerTimer();
    EXPECT_GT(main.link.opens, opens) << "the open command ran";
    EXPECT_EQ(Sent(), Texts{});
    EXPECT_EQ(sim.jog.Slewing(), "");
    EXPECT_EQ(sim.ReadSetting("position"), "0,0");
}

// In both unit systems, after the first activation has applied the stored
// position (384 x 190 by default): every text shows whole, and the two
// position fields are alike.
TEST_F(JoystickTest, EveryTextShowsWholeAndThePositionFieldsAreAlike) {
    for (uint8_t units : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(units ? "cm" : "inch");
        GetOption().Units = units;
        // FirstActivate is reset so that FormActivate applies the stored place again in each pass.
        // processEvents lets the geometry and layout settle before anything is measured.
        form.FirstActivate = true;
        form.show();
        form.FormActivate();
        QCoreApplication::processEvents();
        EXPECT_EQ(form.Label1->text().endsWith(units ? " cm" : " inch"), true);
        for (QWidget* text : std::initializer_list<QWidget*>{
                 form.JogSlewCheckBox, form.Label1, form.Label2, form.Label3, form.Label4}) {
            SCOPED_TRACE(text->metaObject()->className());
            // Each text must be at least its size hint and must lie inside the window.
            EXPECT_GE(text->width(), text->sizeHint().width());
            EXPECT_GE(text->height(), text->sizeHint().height());
            EXPECT_TRUE(form.rect().contains(text->geometry()));
        }
        // Both position fields have the same width and share one row.
        EXPECT_EQ(form.PositionXInch->width(), form.PositionYInch->width());
        EXPECT_EQ(form.PositionXInch->y(), form.PositionYInch->y());
        // "-0.0000" fits the jog distance (cm shows four decimals).
        const int digits = form.JogDistance->fontMetrics().horizontalAdvance("-0.0000");
        EXPECT_GT(form.JogDistance->width(), digits);
        EXPECT_GT(form.PositionXInch->width(), digits);
        form.hide();
    }
}
