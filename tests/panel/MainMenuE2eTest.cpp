// End to end: the main window's "&Main Menu" item opens the Main Menu page
// against cutter-sim on a pty, and OK writes back what was changed.
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/usbdevs.h"
#include "panel/settings/MainMenu.h"
#include "shared/Option.h"
#include "shared/ui/RadioGroup.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>

using testing::Contains;

TEST_F(TPanelTest, EndToEndMainMenuFromTheMenuAgainstTheSimulator) {
    TSimProcess sim({}, dir / "sim.log");
    ASSERT_TRUE(MakeWindowsOnSimulator(sim));
    ASSERT_NE(MainMenuFrm, nullptr);
    TMainMenuFrm& page = *MainMenuFrm;
    std::string version;
    QTimer press;
    press.setSingleShot(true);
    press.setInterval(10);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!page.isVisible() || !page.isModal()) return press.start();
        version = page.Version->text().toStdString();
        page.KnifeOffset->setText("0.050");
        page.OKButton->click();
    });
    press.start();
    main->MainMenuMenu->trigger();
    EXPECT_EQ(version, "cutter-sim 1.0");
    EXPECT_EQ(page.OldKnifeOffset, "0.050");
    EXPECT_THAT(sim.Messages(), Contains("\\x1b.woffset;51:"));
    EXPECT_EQ(sim.Control("get offset"), "51");
    EXPECT_THAT(LogText(), testing::HasSubstr("Main Menu Click"));
}
