// End to end: the main window's "Dynamic Force Adjust" item shows the
// dynamic force window against cutter-sim on a pty; an added point goes
// to the cutter and into its current setup.
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/usbdevs.h"
#include "panel/settings/Dynamic.h"
#include "panel/settings/MainMenu.h"
#include "shared/Option.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gmock/gmock.h>

using testing::Contains;

namespace {

// Fixture whose member sim starts a cutter-sim process for each test; Start builds the windows on
// it and opens the dynamic force window from the main menu, as a user would.
class DynamicE2e : public TPanelTest {
protected:
    void Start() {
        GetOption().Directory = dir / "forces/";
        ASSERT_TRUE(MakeWindowsOnSimulator(sim));
        ASSERT_NE(DynamicForm, nullptr);
        main->DynamicPowerAdjustMenu->trigger();
        ASSERT_TRUE(DynamicForm->isVisible());
    }
    void TearDown() override {
        if (DynamicForm) DynamicForm->hide();
        TPanelTest::TearDown();
    }
    // Fills both edits and clicks Add; the click asks whether to save in eerom, so each caller
    // queues its answer with ExpectAsk first.
    void Add(const char* velocity, const char* power) {
        DynamicForm->Velocity->setText(velocity);
        DynamicForm->Power->setText(power);
        DynamicForm->AddButton->click();
    }
    int Lines() const { return DynamicForm->Points->count(); }

    // Built after the base-class part, so dir already names this test's directory when the log
    // path is formed.
    TSimProcess sim{{}, dir / "sim.log"};
};

} // namespace

TEST_F(DynamicE2e, EndToEndAPointAddedOnCutterIsKeptInTheCurrentSetup) {
    Start();
    EXPECT_EQ(Lines(), 2);
    EXPECT_THAT(LogText(), testing::HasSubstr("Dynamic Power Adjust Menu Click"));
    dialogs->ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::Yes);
    Add("50", "20.0");
    // The table reads as a count, then velocity,power pairs: the point entered as 50 and 20.0
    // appears as 50,200 after the two stored ones.
    EXPECT_EQ(sim.Control("get dynamicforce"), "3,1,500,30,450,50,200");
    EXPECT_EQ(Lines(), 3);
    EXPECT_THAT(sim.Messages(), Contains("\\x1b.wsetting;1:"));
    // Another setup, then the current one back.
    MainMenuFrm->LoadSetup("2");
    EXPECT_EQ(sim.Control("get dynamicforce"), "2,1,500,30,450");
    MainMenuFrm->LoadSetup("1");
    EXPECT_EQ(sim.Control("get dynamicforce"), "3,1,500,30,450,50,200");
}

TEST_F(DynamicE2e, EndToEndATableOfTwentyPointsIsReadWholeAndSentBackWhole) {
    // With i = 4 the velocity is 20, the one Add uses below, so the expected command keeps 20
    // points and carries 333 where the table had 995.
    std::string table = "20", command = "\\x1b.wdynamicforce;20;";
    for (int i = 1; i <= 20; ++i) {
        table += "," + std::to_string(i * 5) + "," + std::to_string(999 - i);
        command += std::to_string(i * 5) + ";" + std::to_string(i == 4 ? 333 : 999 - i) + ";";
    }
    ASSERT_EQ(sim.Control("set dynamicforce " + table), "ok");
    Start();
    EXPECT_EQ(Lines(), 20);
    dialogs->ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::No);
    Add("20", "33.3");
    EXPECT_THAT(sim.Messages(), Contains(command + ":"));
    EXPECT_EQ(Lines(), 20);
}
