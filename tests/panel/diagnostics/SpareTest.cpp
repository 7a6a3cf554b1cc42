// The spare output window offscreen: the start-up state, the twins, the
// mux check, the enable rules and Do I/O.
#include "panel/diagnostics/spare.h"

#include "DiagnosticsFixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Shows the form before each test runs. The helpers return object names in the order of the given
// list, so the expected vectors below must follow that order.
class SpareTest : public TDiagnosticsTest {
protected:
    void SetUp() override {
        TDiagnosticsTest::SetUp();
        form.show();
    }
    // Reads the output word as OutputEB shows it, as hexadecimal digits. For example, OutputWord
    // 0x8000 reads as "8000".
    std::string Output() { return form.OutputEB->text().toStdString(); }
    // The object names of the boxes of the list that are enabled.
    std::vector<std::string> Enabled(const std::vector<QCheckBox*>& boxes) {
        std::vector<std::string> names;
        for (QCheckBox* b : boxes)
            if (b->isEnabled()) names.push_back(b->objectName().toStdString());
        return names;
    }
    // Eight boxes that the enable rules switch as a group; TheEnableRules counts all eight of
    // them.
    std::vector<QCheckBox*> Switchable() {
        return {form.TakeUpMotorCB, form.SupplyMotorCB,  form.ResetSensorCB, form.DynamicFlagCB,
                form.InputMux1CB,   form.DynamicSmartCB, form.InputMux2CB,   form.DynamicLedCB};
    }
    // Thirteen input-bit boxes. Do I/O ticks these from the reply, and the mux settings decide
    // which of them are enabled.
    std::vector<QCheckBox*> Inputs() {
        return {form.SupplyTopSensorCB, form.TakeupFillSensorCB,   form.XOverTempCB,
                form.DynamPresentCB,    form.SupplyMiddleSensorCB, form.LineSensorCB,
                form.XOverCurrentCB,    form.SupplyBottomSensorCB, form.TakeupLoopSensorCB,
                form.YOverTempCB,       form.Rev2StatusCB,         form.ReedSwitchCB,
                form.YOverCurrentCB};
    }
    TSpareForm form;
};

// Only bit 0x8000 is set at start-up. Three of the eight switchable boxes and one input box are
// enabled.
TEST_F(SpareTest, AtStartUpTheWordIs8000AndOnlyTheDynamicBoxesAreEnabled) {
    EXPECT_EQ(Output(), "8000");
    EXPECT_EQ(form.OutputWord, 0x8000);
    EXPECT_EQ(Enabled(Switchable()),
              (std::vector<std::string>{"DynamicFlagCB", "DynamicSmartCB", "DynamicLedCB"}));
    EXPECT_EQ(Enabled(Inputs()), std::vector<std::string>{"DynamPresentCB"});
    EXPECT_TRUE(form.Rev2WebAmpCB->isEnabled());
    EXPECT_EQ(form.SupplyMiddleSensorCB->text(), "SupplyMiddleSensor (8) ");
    EXPECT_EQ(form.DynamicSelCB->text(), "DynamiSel (0x4000)");
}

// Twins tick each other, but a shared bit is added only once. InputMux1 and DynamicSmart together
// give 0x8000 + 0x1000 = 0x9000. DynamicID and Rev2WebAmp together give 0x8000 + 0x0800 = 0x8800.
TEST_F(SpareTest, ATwinTakesTheTickAndTheBitCountsOnce) {
    form.InputMux1CB->setChecked(true);
    EXPECT_TRUE(form.DynamicSmartCB->isChecked());
    EXPECT_EQ(Output(), "9000");
    form.DynamicSmartCB->setChecked(false);
    EXPECT_FALSE(form.InputMux1CB->isChecked());
    EXPECT_EQ(Output(), "8000");
    form.DynamicIDCB->setChecked(true);
    EXPECT_TRUE(form.Rev2WebAmpCB->isChecked());
    EXPECT_EQ(Output(), "8800");
}

// The message is expected before InputMux2 is ticked, because that tick is what raises it. After
// the tick, InputMux2 and its twin DynamicLed stay clear. The word is 0x8000 + 0x4000 + 0x1000 =
// 0xD000.
TEST_F(SpareTest, BothMuxesTickedShowsTheMessageAndClearsTheSecond) {
    form.DynamicSelCB->setChecked(true);
    form.InputMux1CB->setChecked(true);
    EXPECT_EQ(
        Enabled(Inputs()),
        (std::vector<std::string>{"SupplyMiddleSensorCB", "SupplyBottomSensorCB", "Rev2StatusCB"}));
    dialogs.ExpectMessage("illegal setting of input muxes. Clearing InputMux2.");
    form.InputMux2CB->setChecked(true);
    EXPECT_FALSE(form.InputMux2CB->isChecked());
    EXPECT_FALSE(form.DynamicLedCB->isChecked());
    EXPECT_EQ(Output(), "D000");
    EXPECT_EQ(form.OutputWord, 0xD000);
}

// With DynamicID, DynamicSel and InputMux2 ticked, MuxAmp picks which four input boxes are
// enabled. The switchable boxes stay disabled until DisableCB is ticked. After that, changing
// MuxAmp or DynamicID leaves all eight enabled.
TEST_F(SpareTest, TheEnableRules) {
    form.DynamicIDCB->setChecked(true);
    form.DynamicSelCB->setChecked(true);
    form.InputMux2CB->setChecked(true);
    EXPECT_EQ(Enabled(Inputs()), (std::vector<std::string>{"TakeupFillSensorCB", "LineSensorCB",
                                                           "TakeupLoopSensorCB", "ReedSwitchCB"}));
    form.MuxAmpCB->setChecked(false);
    EXPECT_EQ(Enabled(Inputs()), (std::vector<std::string>{"XOverTempCB", "XOverCurrentCB",
                                                           "YOverTempCB", "YOverCurrentCB"}));
    EXPECT_EQ(Enabled(Switchable()), std::vector<std::string>{});
    form.DisableCB->setChecked(true);
    EXPECT_EQ(Enabled(Switchable()).size(), 8u);
    form.MuxAmpCB->setChecked(true);
    form.DynamicIDCB->setChecked(false);
    EXPECT_EQ(Enabled(Switchable()).size(), 8u);
}

TEST_F(SpareTest, DoIoSendsTheWordAndTicksTheBoxesOfTheInputBits) {
    // The reply callback answers every message sent on the link.
    reply = [](const std::string&) { return std::string("152\r"); };
    form.DynamicSelCB->setChecked(true);
    form.DoIOButton->click();
    // DynamicSel adds 0x4000 to 0x8000, so the word sent is 0xC000, which is 49152 in decimal.
    EXPECT_EQ(Messages(), std::vector<std::string>{"^.wspareout;49152:"});
    // The reply 152 is shown in hexadecimal as "98".
    EXPECT_EQ(form.InputEB->text(), "98");
    std::vector<std::string> ticked;
    for (QCheckBox* b : Inputs())
        if (b->isChecked()) ticked.push_back(b->objectName().toStdString());
    EXPECT_EQ(ticked,
              (std::vector<std::string>{"SupplyTopSensorCB", "TakeupFillSensorCB", "XOverTempCB",
                                        "DynamPresentCB", "SupplyMiddleSensorCB", "LineSensorCB",
                                        "XOverCurrentCB", "SupplyBottomSensorCB",
                                        "TakeupLoopSensorCB", "YOverTempCB"}));
    // Taken before the second click, so the check after it can show that a read does not change
    // which boxes are enabled.
    const auto enabledBefore = Enabled(Inputs());
    // With no reply callback, the reply is empty. It reads as 0, and every input box is unticked.
    reply = nullptr;
    form.DoIOButton->click();
    EXPECT_EQ(form.InputEB->text(), "00") << "an empty reply is 0";
    for (QCheckBox* b : Inputs())
        EXPECT_FALSE(b->isChecked());
    EXPECT_EQ(Enabled(Inputs()), enabledBefore) << "Do I/O leaves the enable state alone";
}

// Without a port object Do I/O runs the open command and sends on the port
// it made; when the open makes none, nothing is sent.
TEST_F(SpareTest, DoIoWithoutAPortRunsTheOpenCommand) {
    reply = [](const std::string&) { return std::string("4\r"); };
    // Without a port, Do I/O first runs the open command, which counts one open.
    link().SetComPort(nullptr);
    const int opens = link().opens;
    form.DoIOButton->click();
    EXPECT_EQ(link().opens, opens + 1);
    ASSERT_NE(port(), nullptr);
    // Nothing is ticked here, so the start-up word 0x8000 is sent as 32768.
    EXPECT_EQ(Messages(), std::vector<std::string>{"^.wspareout;32768:"});
    EXPECT_EQ(form.InputEB->text(), "04");
    EXPECT_TRUE(form.Rev2StatusCB->isChecked());

    link().SetComPort(nullptr);
    // With no way to make a port, the open is still counted, but no message goes out. The message
    // count stays at one.
    link().make_port = nullptr;
    form.DoIOButton->click();
    EXPECT_EQ(link().opens, opens + 2);
    EXPECT_EQ(Messages().size(), 1u);
}

} // namespace
