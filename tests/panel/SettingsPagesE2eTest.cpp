// End to end: the Setup menu's line sensor, setup and options pages against
// cutter-sim on a pty, each opened from its menu item.
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/usbdevs.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/Model.h"
#include "panel/settings/Options.h"
#include "panel/settings/Setup.h"
#include "platform/Registry.h"
#include "shared/Option.h"
#include "shared/ui/RadioGroup.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

class SettingsPagesE2e : public TPanelTest {
protected:
    void SetUp() override {
        TPanelTest::SetUp();
        // The simulator starts with no arguments and logs to sim.log in the test directory, which
        // SimLog reads back.
        sim = std::make_unique<TSimProcess>(std::vector<std::string>{}, dir / "sim.log");
        // Set before the windows are made on the simulator, so every page starts from the same
        // units setting.
        GetOption().Units = 0;
        ASSERT_TRUE(MakeWindowsOnSimulator(*sim));
    }
    void TearDown() override {
        // Destroyed first, reversing SetUp, so the simulator goes away before the base fixture
        // tears down.
        sim.reset();
        TPanelTest::TearDown();
    }

    // Triggers the menu item; once the page is open modally, `edit` runs
    // and OK (or Cancel) is pressed.
    void Show(QAction* item, QDialog& page, QPushButton* ok, QPushButton* cancel,
              std::function<void()> edit, bool pressOk = true) {
        // If trigger opens the page modally it returns only once the page closes, so this timer is
        // started beforehand and fires from inside the page's own event loop.
        QTimer press;
        press.setSingleShot(true);
        press.setInterval(10);
        bool opened = false;
        QObject::connect(&press, &QTimer::timeout, [&] {
            // Single shot, so it restarts itself every 10 ms until the page is both shown and
            // modal.
            if (!page.isVisible() || !page.isModal()) return press.start();
            opened = true;
            if (edit) edit();
            // The edit may already have closed the page, so a button is clicked only while the
            // page is still visible.
            if (page.isVisible()) (pressOk ? ok : cancel)->click();
        });
        press.start();
        item->trigger();
        // Stays false if trigger returned without the page ever becoming visible and modal.
        EXPECT_TRUE(opened);
    }
    // The simulator's messages from the index on that write a setting.
    std::vector<std::string> WritesSince(size_t first) const {
        std::vector<std::string> writes;
        const std::vector<std::string> messages = sim->Messages();
        for (size_t i = first; i < messages.size(); ++i)
            if (messages[i].find(".w") != std::string::npos) writes.push_back(messages[i]);
        return writes;
    }
    std::string SimLog() const {
        std::ifstream file(dir / "sim.log");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::unique_ptr<TSimProcess> sim;
};

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

} // namespace

TEST_F(SettingsPagesE2e, EndToEndLineSensorPageAgainstTheSimulator) {
    ASSERT_NE(LineMenuFrm, nullptr);
    TLineMenuFrm& page = *LineMenuFrm;
    const auto show = [&](std::function<void()> edit, bool ok = true) {
        Show(main->LineSensorMenu1, page, page.OKButton, page.CancelButton, std::move(edit), ok);
    };
    // Typing 5 and pressing OK must reach the simulator, read back as 4064 and shown as 4.000 on
    // the next showing.
    show([&] { page.FindSensorOffsetX->setText("5"); });
    EXPECT_EQ(sim->Control("get scansensorxoffset"), "4064");
    std::string shown;
    show([&] { shown = Text(page.FindSensorOffsetX); }, false);
    EXPECT_EQ(shown, "4.000");

    // Values whose inch text does not convert back to the same units.
    for (const char* name : {"scansensoryoffset", "scanxoffset", "scanlength",
                             "skewytargetlocation", "scalextargetlocation", "sensorsize"})
        ASSERT_EQ(sim->Control(std::string("set ") + name + " " +
                               (std::string(name) == "sensorsize" ? "32,32" : "32")),
                  "ok")
            << name;
    // Only messages after this count, so the check sees just what this showing sent.
    const size_t before = sim->Messages().size();
    show([&] { shown = Text(page.FindScanLength); });
    EXPECT_EQ(shown, "0.031");
    // Pressing OK without editing writes nothing, although 32 is shown rounded as 0.031.
    EXPECT_EQ(WritesSince(before), std::vector<std::string>{});
    EXPECT_THAT(LogText(), HasSubstr("Line Menu Click"));
}

TEST_F(SettingsPagesE2e, EndToEndSetupPageAgainstTheSimulator) {
    ASSERT_NE(SetupForm, nullptr);
    TSetupForm& page = *SetupForm;
    std::string setup1Force, setup4Force;
    // Saves 42 into setup 4, loads setup 1 (50.0), reloads setup 4 (42.0), then restores defaults,
    // all within one showing.
    Show(main->SettingsMenu, page, page.OKButton, page.CancelButton, [&] {
        page.Force->setText("42");
        // QLineEdit::setText clears the modified flag, so it is set again here for the page to
        // treat Force as edited.
        page.Force->setModified(true);
        page.SetupNumber->setText("4");
        page.SaveSetupButton->click();
        page.SetupNumber->setText("1");
        page.LoadSetupButton->click();
        setup1Force = Text(page.Force);
        page.SetupNumber->setText("4");
        page.LoadSetupButton->click();
        setup4Force = Text(page.Force);
        page.RestoreDefaultButton->click();
    });
    EXPECT_EQ(setup1Force, "50.0");
    EXPECT_EQ(setup4Force, "42.0");
    EXPECT_THAT(sim->Messages(), Contains("\\x1b.wsetting;4:"));
    std::string force;
    Show(
        main->SettingsMenu, page, page.OKButton, page.CancelButton,
        [&] { force = Text(page.Force); }, false);
    // After RestoreDefault, the next showing (closed with Cancel) finds Force back at 50.0.
    EXPECT_EQ(force, "50.0");
    // Sent without waiting: the next showing's requests came after it.
    EXPECT_THAT(sim->Messages(), Contains("\\x1b.cdiag_run;43:"));
    EXPECT_THAT(LogText(), HasSubstr("Settings Menu Click"));
}

TEST_F(SettingsPagesE2e, EndToEndOptionsPageAndModelChangeAgainstTheSimulator) {
    ASSERT_NE(OptionForm, nullptr);
    ASSERT_NE(ModelForm, nullptr);
    TOptionForm& page = *OptionForm;
    TModelForm& model = *ModelForm;
    // Not digits, so that no time stamp or count in a log can match it.
    const std::string code = "Qz7Kx";
    {
        // Scoped so the key is closed before the options page reads the code.
        TRegKey key;
        ASSERT_TRUE(key.Open(THive::LocalMachine, ModelChangeKeyPath, true));
        ASSERT_TRUE(key.WriteString(ModelChangeValueName, code));
    }
    // Turned on so the test can check afterwards that changing the model leaves it on.
    ASSERT_EQ(sim->Control("set media_height_sensor on"), "ok");
    std::string typed;
    QTimer answer;
    answer.setInterval(5);
    // The model form opens while the options page is still modal, so this timer polls every 5 ms,
    // types the code into it and presses OK once.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (!model.isVisible()) return;
        answer.stop();
        model.Password->setText(QString::fromStdString(typed));
        model.OKButton->click();
    });
    // Picks a model item on the options page, answers the code prompt with withCode, then presses
    // OK on the options page.
    const auto change = [&](int item, const std::string& withCode) {
        typed = withCode;
        answer.start();
        Show(main->OptionsMenu, page, page.OKButton, page.CancelButton,
             [&] { page.Model->SetItemIndex(item); });
        answer.stop();
    };
    // With the stored code the change reaches the simulator as model 591.
    change(1, code);
    EXPECT_EQ(sim->Control("get model"), "591");
    EXPECT_EQ(sim->Control("get media_height_sensor"), "on") << "the page leaves it alone";

    // A wrong code must raise this message, and the model stays 591 with no model write sent.
    dialogs->ExpectMessage(WrongModelCodeText);
    const size_t before = sim->Messages().size();
    change(2, "Qz7Kq");
    EXPECT_EQ(sim->Control("get model"), "591");
    for (const std::string& message : WritesSince(before))
        EXPECT_THAT(message, Not(HasSubstr(".wmodel"))) << message;

    EXPECT_THAT(LogText(), HasSubstr("Options Menu Click"));
    // The code must show up in neither the panel log nor the simulator log, and the password field
    // is left empty.
    EXPECT_THAT(LogText(), Not(HasSubstr(code)));
    EXPECT_THAT(SimLog(), Not(HasSubstr(code)));
    EXPECT_TRUE(model.Password->text().isEmpty());
}
