// End to end: "&Calibrate 07" against cutter-sim on a pty sends the scaled
// drawn and measured lengths, and the simulator's constants follow.
#include "PanelFixture.h"
#include "SimProcess.h"

#include "link/usbdevs.h"
#include "panel/diagnostics/Calibrate.h"
#include "shared/Option.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>

namespace {

long long SimLong(TSimProcess& sim, long long address) {
    long long value = 0;
    for (int i = 0; i < 4; ++i)
        value = value * 256 + std::stoll(sim.Control("cell " + std::to_string(address + 2 * i)));
    return value;
}

} // namespace

TEST_F(TPanelTest, EndToEndCalibrate07ManualPathChangesTheConstants) {
    TSimProcess sim({}, dir / "sim.log");
    ASSERT_FALSE(sim.Path().empty());
    DeclareComPort({30, sim.Path(), "XOLM cutter-sim"});
    GetOption().Port = "";
    realPorts = true;
    MakeWindows();
    Activate();
    ASSERT_NE(CalibrateFrm, nullptr);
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
    EXPECT_THAT(sim.Messages(), testing::Contains("\\x1b.ccalibrate;1900;1905;1900;1898:"));
    EXPECT_EQ(SimLong(sim, 0x6000001C), 269591); // round(270300 x 1900 / 1905)
    EXPECT_EQ(SimLong(sim, 0x60000004), 176185); // round(176000 x 1900 / 1898)
    EXPECT_THAT(LogText(), testing::HasSubstr("Calibrate 07 Menu Click"));
    RemoveDeclaredComPort(30);
}
