// End to end: "Tegrion Setup" against cutter-sim on a pty. The simulator
// scans the rectangle with a spot of 20 by 15 units; the test moves its head
// while the joystick message is up. OK leaves the found values in the
// simulator, Cancel after a search the opening ones.
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/Conversation.h"
#include "link/usbdevs.h"
#include "panel/settings/Tegrion.h"
#include "panel/settings/joystick.h"
#include "shared/EventNesting.h"
#include "shared/Option.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <functional>

namespace {

// Scripted dialogs that run a step of the test when a message comes.
class TMessageStepDialogs : public TScriptedDialogs {
public:
    std::function<void(const std::string&)> onMessage;
    void ShowMessage(const std::string& text, TDialogKind kind) override {
        if (onMessage) onMessage(text);
        TScriptedDialogs::ShowMessage(text, kind);
    }
};

using Texts = std::vector<std::string>;

class EndToEndTegrion : public TPanelTest {
protected:
    void Start() {
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, dir / "sim.log");
        dialogs.reset(); // restores the headless dialogs: before the new ones
        auto stepped = std::make_unique<TMessageStepDialogs>();
        stepDialogs = stepped.get();
        dialogs = std::move(stepped);
        ASSERT_TRUE(MakeWindowsOnSimulator(*sim));
        ASSERT_NE(TegrionForm, nullptr);
        for (const char* line : {"spot 20 15", "set position 1000,2000", "set scansensorxoffset 32",
                                 "set scansensoryoffset 32", "set sensorsize 32,32"})
            ASSERT_EQ(sim->Control(line), "ok") << line;
    }
    // Runs the dialog from the menu: a search, then OK or Cancel. The
    // edits as they were at the opening and after the search.
    std::pair<Texts, Texts> Run(bool ok) {
        TTegrionForm& form = *TegrionForm;
        const auto edits = [&] {
            Texts texts;
            for (QLineEdit* edit : {form.FindSensorOffsetX, form.FindSensorOffsetY, form.SensorSize,
                                    form.YSensorSize})
                texts.push_back(edit->text().toStdString());
            return texts;
        };
        std::pair<Texts, Texts> shown;
        QTimer press;
        press.setSingleShot(true);
        press.setInterval(10);
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (!form.isVisible() || !form.isModal()) return press.start();
            shown.first = edits();
            form.FindSensorSizeButton->click();
            shown.second = edits();
            (ok ? form.OKButton : form.CancelButton)->click();
        });
        press.start();
        main->TegrionSetup1->trigger();
        return shown;
    }
    std::string Get(const std::string& name) { return sim->Control("get " + name); }

    std::unique_ptr<TSimProcess> sim;
    TMessageStepDialogs* stepDialogs = nullptr;
};

const std::string JoystickMessage =
    "Origin.x,Origin.y, Skew.x,Skew.y, Scale.x, Scale.y\r\n0,0,0,6126,3088,0\r\n\r\nUse "
    "joystick and bomb site to move carriage to lower right corner and click OK";

} // namespace

TEST_F(EndToEndTegrion, SearchFindsTheSpotAndOffsetAndOkLeavesThemInTheCutter) {
    Start();
    stepDialogs->ExpectMessage(JoystickMessage, TDialogKind::Information);
    stepDialogs->onMessage = [&](const std::string& text) {
        if (text == JoystickMessage) sim->Control("set position 1200,1900");
    };
    const auto [opening, found] = Run(true);
    EXPECT_EQ(opening, (Texts{"0.031", "0.031", "0.031", "0.031"}));
    EXPECT_EQ(found, (Texts{"-0.177", "0.113", "0.020", "0.015"}));
    EXPECT_EQ(Get("scansensorxoffset"), "-180");
    EXPECT_EQ(Get("scansensoryoffset"), "115");
    EXPECT_EQ(Get("sensorsize"), "20,15");
    EXPECT_THAT(sim->Messages(), testing::Contains("bj1;;fo3048,6096;"));
    EXPECT_THAT(LogText(), testing::HasSubstr("Tegrion Setup"));
}

TEST_F(EndToEndTegrion, CancelAfterASearchLeavesTheOpeningValuesInTheCutter) {
    Start();
    stepDialogs->ExpectMessage(JoystickMessage, TDialogKind::Information);
    const auto [opening, found] = Run(false);
    EXPECT_EQ(found[2], "0.020");
    EXPECT_EQ(TegrionForm->FindSensorOffsetX->text().toStdString(), "0.031");
    EXPECT_EQ(Get("scansensorxoffset"), "32");
    EXPECT_EQ(Get("scansensoryoffset"), "32");
    EXPECT_EQ(Get("sensorsize"), "32,32");
}

// The joystick message as the Qt dialogs show it, modal over the modal
// setup dialog: the jog window shows and an arrow clicked in it as the
// window system delivers a click moves the head; OK records the place the
// head was moved to.
TEST_F(EndToEndTegrion, TheJogWindowMovesTheHeadWhileTheJoystickMessageIsUp) {
    GetOption().JogSlew = true; // jog mode: a click jogs
    Start();
    stepDialogs->ExpectMessage(JoystickMessage, TDialogKind::Information);
    std::string before, after;
    bool jogVisible = false;
    stepDialogs->onMessage = [&](const std::string& text) {
        if (text != JoystickMessage) return;
        before = Get("position");
        jogVisible = JogDuringAPrompt(JoystickFrm->LeftButton, [&] {
            const std::vector<std::string> sent = sim->Messages();
            return std::count(sent.begin(), sent.end(), "\\x1b.wjogy;1:") > 0;
        });
        after = Get("position");
    };
    const auto [opening, found] = Run(true);
    EXPECT_TRUE(jogVisible);
    EXPECT_THAT(sim->Messages(), testing::Contains("\\x1b.wjogy;1:"));
    ASSERT_NE(before, after) << "the head did not move";
    const size_t comma = before.find(',');
    EXPECT_EQ(after,
              before.substr(0, comma) + "," +
                  std::to_string(std::stoi(before.substr(comma + 1)) + 1)); // the search's jog of 1
    // The offset is taken from where the head was moved to.
    EXPECT_EQ(Get("scansensoryoffset"), std::to_string(std::stoi(before.substr(comma + 1)) -
                                                       std::stoi(after.substr(comma + 1)) + 15));
    JoystickFrm->hide();
}
