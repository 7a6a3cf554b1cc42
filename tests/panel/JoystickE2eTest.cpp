// End to end: the main window's "&Joy Stick" item shows the jog window
// against cutter-sim on a pty; slews and jogs move the simulator's head.
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/usbdevs.h"
#include "panel/settings/joystick.h"
#include "shared/Option.h"
#include "shared/StringUtils.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>

namespace {

TPoint Position(TSimProcess& sim) {
    TPoint point;
    const std::string text = sim.Control("get position");
    const size_t comma = text.find(',');
    point.X = std::stoll(text.substr(0, comma));
    point.Y = std::stoll(text.substr(comma + 1));
    return point;
}

} // namespace

TEST_F(TPanelTest, EndToEndTheJogWindowSlewsAndJogsTheSimulatorsHead) {
    TSimProcess sim({}, dir / "sim.log");
    GetOption().JogSlew = false;
    ASSERT_TRUE(MakeWindowsOnSimulator(sim));
    ASSERT_NE(JoystickFrm, nullptr);
    TJoystickFrm& jog = *JoystickFrm;
    main->JoyStickMenu->trigger();
    ASSERT_TRUE(jog.isVisible());
    EXPECT_THAT(LogText(), testing::HasSubstr("Joystick Menu Click"));
    EXPECT_EQ(sim.Control("get joystick"), "toff");
    ASSERT_FALSE(jog.JogSlewCheckBox->isChecked());

    // Slew: held for 200 ms.
    const TPoint start = Position(sim);
    QTest::mousePress(jog.UpButton, Qt::LeftButton);
    EXPECT_EQ(sim.Control("slewing"), "x");
    QTest::qWait(200);
    QTest::mouseRelease(jog.UpButton, Qt::LeftButton);
    EXPECT_EQ(sim.Control("slewing"), "");
    const TPoint slewed = Position(sim);
    EXPECT_GT(slewed.X, start.X);

    // Jog: one click, one jog distance.
    jog.JogSlewCheckBox->click();
    ASSERT_TRUE(jog.JogSlewCheckBox->isChecked());
    QTest::mouseClick(jog.LeftButton, Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_EQ(Position(sim).Y, slewed.Y + std::stoll(sim.Control("get jog")));

    // A slew speed made invalid while the button is held still stops.
    jog.JogSlewCheckBox->click();
    QTest::mousePress(jog.DownButton, Qt::LeftButton);
    EXPECT_EQ(sim.Control("slewing"), "x");
    jog.SlewSpeed->setText("abc");
    dialogs->ExpectMessage("Joystick Slew Speed is invalid");
    QTest::mouseRelease(jog.DownButton, Qt::LeftButton);
    EXPECT_EQ(sim.Control("slewing"), "");
    jog.SlewSpeed->setText("24");

    jog.hide();
    EXPECT_EQ(sim.Control("get joystick"), "ton");
}
