// After a numbered diagnostic the port holds its 10-minute time-out. Each
// window that waits for a reply waits its own time-out instead, and leaves
// the port's as it found it. Offscreen, on the test clock, against a cutter
// that never answers.
#include "PanelFixture.h"
#include "PumpedPort.h"
#include "ScriptedPort.h"

#include "panel/diagnostics/LineTest.h"
#include "panel/diagnostics/spare.h"
#include "panel/settings/Dynamic.h"
#include "panel/settings/joystick.h"
#include "shared/utils.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <vector>

using namespace std::chrono_literals;

namespace {

class InheritedTimeout : public TPanelClockTest {
protected:
    void SetUp() override {
        TPanelClockTest::SetUp();
        MakeWindows();
        Activate();
        main->MakePortObject =
            PumpedPorts([this] { return std::make_unique<TScriptedTransport>(scripted); });
        // Silent: every request waits out the time-out in effect.
        scripted->answer = [this](TScriptedCutter&, const std::string& message) {
            if (const auto port = main->ComPort())
                waits.push_back({message, port->reply_timeout.load() * 86400});
        };
        pump.setInterval(0);
        QObject::connect(&pump, &QTimer::timeout, [this] {
            if (auto port = std::dynamic_pointer_cast<TPumpedPort>(main->ComPort())) port->Pump();
        });
        pump.start();
        ASSERT_NE(OpenPort(), nullptr);
    }
    void TearDown() override {
        pump.stop();
        TPanelClockTest::TearDown();
    }

    std::shared_ptr<TScriptedCutter> scripted = std::make_shared<TScriptedCutter>();
    std::vector<std::pair<std::string, double>> waits; // message, seconds
    QTimer pump;
};

struct TWindowCase {
    const char* name;
    std::function<void()> run;
    double seconds; // the window's own time-out
    bool opens;     // with no port, it opens one; else it does nothing
};

std::vector<TWindowCase> WindowCases() {
    return {
        {"line scan",
         [] {
             LineTestForm->MoveLengthEB->setText("0.002");
             LineTestForm->show(); // a hidden window's scan stops at once
             LineTestForm->StartB->click();
             LineTestForm->hide();
         },
         2, false},
        {"line sweep",
         [] {
             LineTestForm->show();
             // One reading, then Stop.
             QTimer::singleShot(0, LineTestForm, [] { LineTestForm->StopB->click(); });
             LineTestForm->SweepIntensityButton->click();
             LineTestForm->hide();
         },
         2, false},
        {"line reading", [] { LineTestForm->TimerTimer(); }, 2, false},
        {"Do I/O", [] { SpareForm->DoIOButtonClick(); }, 2, true},
        {"force table", [] { DynamicForm->ReadCutterForceTable(); }, 5, true},
        {"jog position", [] { JoystickFrm->TimerTimer(); }, 5, false},
    };
}

TEST_F(InheritedTimeout, EachWindowWaitsItsOwnTimeOutAndLeavesThePortsAsItFoundIt) {
    ASSERT_TRUE(LineTestForm && SpareForm && DynamicForm && JoystickFrm);
    for (const TWindowCase& c : WindowCases()) {
        SCOPED_TRACE(c.name);
        main->ConfidenceTest02MenuClick(nullptr);
        const auto port = main->ComPort();
        ASSERT_NE(port, nullptr);
        ASSERT_NEAR(port->reply_timeout.load() * 86400, 600, 1e-6);
        waits.clear();
        const auto start = GetClock().Steady();
        c.run();
        ASSERT_FALSE(waits.empty());
        for (const auto& [message, seconds] : waits)
            EXPECT_NEAR(seconds, c.seconds, 1e-6) << message;
        EXPECT_LT(GetClock().Steady() - start, std::chrono::seconds(int(waits.size() * 4 + 10)));
        EXPECT_NEAR(port->reply_timeout.load() * 86400, 600, 1e-6) << "the port's own is kept";
    }
}

// With no port at the start, a window that opens one inside its
// conversation waits its own time-out on it and gives the open's back; the
// others send nothing.
TEST_F(InheritedTimeout, WithNoPortEachWindowWaitsItsOwnTimeOutOnThePortItOpens) {
    ASSERT_TRUE(LineTestForm && SpareForm && DynamicForm && JoystickFrm);
    for (const TWindowCase& c : WindowCases()) {
        SCOPED_TRACE(c.name);
        main->CloseMenuClick(nullptr);
        ASSERT_EQ(main->ComPort(), nullptr);
        waits.clear();
        c.run();
        const auto port = main->ComPort();
        if (!c.opens) {
            EXPECT_EQ(port, nullptr);
            EXPECT_TRUE(waits.empty());
            continue;
        }
        ASSERT_NE(port, nullptr);
        ASSERT_FALSE(waits.empty());
        for (const auto& [message, seconds] : waits)
            EXPECT_NEAR(seconds, c.seconds, 1e-6) << message;
        EXPECT_NEAR(port->reply_timeout.load() * 86400, 3, 1e-6) << "the open's own is kept";
    }
}

} // namespace
