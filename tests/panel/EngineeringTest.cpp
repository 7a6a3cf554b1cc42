// The engineering tuning window offscreen on the test clock against a
// scripted cutter: the S commands' bytes, the read-back of gains and
// periods, the checks before a send, and the capture of recorded data.
#include "PanelFixture.h"
#include "PumpedPort.h"
#include "ScriptedPort.h"

#include "panel/diagnostics/Engineering.h"
#include "shared/Option.h"

#include <QLineEdit>
#include <QTimer>
#include <QXYSeries>

#include <gmock/gmock.h>

#include <map>

using Texts = std::vector<std::string>;

namespace {

class Engineering : public TPanelClockTest {
protected:
    void SetUp() override {
        TPanelClockTest::SetUp();
        MakeWindows();
        Activate();
        main->MakePortObject = [this](const std::string& name, int baud, uint8_t parity,
                                      int dataBits, uint8_t stopBits, int bufferSize,
                                      bool noHandshake) -> std::shared_ptr<TSerial> {
            return MakePort<TPumpedPort>(name, baud, parity, dataBits, stopBits, bufferSize,
                                         noHandshake,
                                         std::make_unique<TScriptedTransport>(scripted));
        };
        scripted->answer = [this](TScriptedCutter& c, const std::string& message) {
            const auto found = replies.find(message);
            if (found != replies.end()) c.Say(found->second);
        };
        pump.setInterval(0);
        QObject::connect(&pump, &QTimer::timeout, [this] {
            if (auto port = std::dynamic_pointer_cast<TPumpedPort>(main->ComPort())) port->Pump();
        });
        pump.start();
        OpenPort();
        mark = scripted->Messages().size();
        frm = EngineeringFrm;
        ASSERT_NE(frm, nullptr);
    }
    void TearDown() override {
        pump.stop();
        TPanelClockTest::TearDown();
    }
    Texts Sent() {
        const Texts all = scripted->Messages();
        return Texts(all.begin() + long(std::min(mark, all.size())), all.end());
    }
    static std::string Values(int from, int count) {
        std::string line;
        for (int i = 0; i < count; ++i)
            line += (i ? "," : "") + std::to_string(from + i);
        return line;
    }
    std::string Edit(int i) { return frm->ValueEdits[size_t(i)]->text().toStdString(); }

    std::shared_ptr<TScriptedCutter> scripted = std::make_shared<TScriptedCutter>();
    std::map<std::string, std::string> replies;
    size_t mark = 0;
    QTimer pump;
    TEngineeringFrm* frm = nullptr;
};

TEST_F(Engineering, AxisChoiceReadsTheGainsAndPeriodsOverTwoLines) {
    replies["S 9 7 "] = Values(100, 30) + "\r" + Values(130, 39) + "\r";
    frm->SelectAxis(7, "y axis");
    EXPECT_EQ(Sent(), Texts{"S 9 7 "});
    EXPECT_EQ(frm->axis->text().toStdString(), "y axis");
    ASSERT_EQ(frm->ValueEdits.size(), 69u);
    for (int i = 0; i < 69; ++i)
        EXPECT_EQ(Edit(i), std::to_string(100 + i)) << i;
}

TEST_F(Engineering, AReadBackThatRunsOutEmptiesTheEditInTurnAndKeepsTheRest) {
    for (auto* edit : frm->ValueEdits)
        edit->setText("old");
    replies["S 9 6 "] = Values(1, 60) + "\r";
    frm->GetMenuClick();
    EXPECT_EQ(Edit(59), "60");
    EXPECT_EQ(Edit(60), "");
    for (int i = 61; i < 69; ++i)
        EXPECT_EQ(Edit(i), "old");
}

TEST_F(Engineering, GainsAreCheckedBeforeAnythingIsSent) {
    struct TCase {
        int edit;
        const char* text;
        const char* message; // null: accepted
    };
    const TCase cases[] = {
        {2, "1.5", "Gain 2 value '1.5' is invalid"},
        {49, "", "Gain 49 value '' is invalid"},
        {0, "12 ", "Gain 0 value '12 ' is invalid"},
        {0, " 12", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (auto* edit : frm->ValueEdits)
            edit->setText("7");
        frm->ValueEdits[size_t(c.edit)]->setText(c.text);
        mark = scripted->Messages().size();
        if (c.message) dialogs->ExpectMessage(c.message);
        frm->SendGainsClick();
        if (c.message) {
            EXPECT_TRUE(Sent().empty());
            continue;
        }
        std::string expected = "S 6 6  12 ";
        for (int i = 1; i < 50; ++i)
            expected += "7 ";
        ASSERT_FALSE(Sent().empty());
        EXPECT_EQ(Sent()[0], expected);
        EXPECT_EQ(Sent().back(), "S 9 6 ");
    }
}

TEST_F(Engineering, MotionTestsAndStopSendTheirBytes) {
    frm->accel->setText(" 4");
    frm->vel->setText("60 ");
    frm->power->setText(" 2");
    // Nothing recorded comes back: each capture gives up.
    dialogs->ExpectMessage("No begin seen.  Try again");
    dialogs->ExpectMessage("No begin seen.  Try again");
    frm->MotionTest(0);
    frm->MotionTest(21, 4);
    frm->StopDiagnosticClick();
    const Texts sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "S 0 4 60 ");
    EXPECT_EQ(sent[1], "S 21 4 60 4  2 ");
    EXPECT_EQ(sent[2], std::string("S\x03 S 23 "));
    EXPECT_EQ(dialogs->Pending(), 0u);
}

TEST_F(Engineering, AValueWithACommandByteIsRefused) {
    frm->accel->setText("4\x1b");
    dialogs->ExpectMessage("Invalid value");
    frm->MotionTest(0);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Engineering, ACaptureShowsItsStatisticsAndPlotsItsGroups) {
    replies["S 0 4 60 "] = "noise\rbegin xshoot 4 60\r1,2\r3,-4\r0,0\r5,10\r0,0\r7,1\reof\r";
    frm->MotionTest(0);
    EXPECT_EQ(frm->behind->text().toStdString(), "xshoot 4 60");
    EXPECT_EQ(frm->scale->text().toStdString(), "x (0, 7) y (-4, 10) avg (2.67, 1.50, |2.83|)");
    EXPECT_EQ(main->Series1->count(), 2);
    EXPECT_EQ(main->Series2->count(), 1);
    EXPECT_EQ(main->Series3->count(), 1);
    EXPECT_NEAR(main->Series2->at(0).y(), 10 / 1.0558, 1e-9);
    EXPECT_FALSE(main->Series5->isVisible());
}

TEST_F(Engineering, ACaptureWithoutAHeaderEndsWithItsMessage) {
    dialogs->ExpectMessage("No begin seen.  Try again");
    frm->MotionTest(1);
    EXPECT_EQ(dialogs->Pending(), 0u);
}

TEST(CaptureData, SumsNearTheTopOf32BitsDoNotOverflow) {
    TCaptureData data;
    for (int i = 0; i < 4499; ++i)
        data.Add("2147483600,-2147483600");
    EXPECT_EQ(data.SumX, 4499LL * 2147483600LL);
    EXPECT_EQ(data.SumAbsY, 4499LL * 2147483600LL);
    EXPECT_EQ(TCaptureData().StatisticsText(), "x (0, 0) y (0, 0) avg (0.00, 0.00, |0.00|)");
}

TEST(CaptureData, HeaderEndAndDivisorRules) {
    EXPECT_TRUE(IsCaptureHeader("begin x"));
    EXPECT_TRUE(IsCaptureHeader("\x01"
                                "begin"));
    EXPECT_FALSE(IsCaptureHeader("xxbegin"));
    EXPECT_TRUE(IsCaptureEnd("eof"));
    EXPECT_TRUE(IsCaptureEnd("xeof"));
    EXPECT_FALSE(IsCaptureEnd("eof "));
    EXPECT_EQ(CaptureDivisor(""), 1.0);
    EXPECT_EQ(CaptureDivisor("0"), 1.0);
    EXPECT_EQ(CaptureDivisor("0.5"), 0.5);
}

} // namespace
