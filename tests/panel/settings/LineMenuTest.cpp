// The line sensor page offscreen against the simulator's settings table.
#include "panel/settings/LineMenu.h"
#include "PageFixture.h"
#include "ScriptedDialogs.h"
#include "shared/ui/RadioGroup.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {

class LineMenuTest : public TPageTest<TLineMenuFrm> {
protected:
    // Each Run in this suite opens the line sensor menu.
    void ShowPage() override { ShowLineSensorMenu(); }
    static std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }
};

} // namespace

TEST_F(LineMenuTest, OkWithNothingChangedWritesNothing) {
    // Run with no action ends with OK, and since nothing was edited, nothing is written.
    ASSERT_TRUE(Run());
    EXPECT_EQ(Written(), Texts{});
    // The load: 22 settings requests and the accumulator group, under 5 s.
    EXPECT_EQ(requestsAtOK, 23u);
    EXPECT_EQ(port->requests[requestsAtOK - 1].text, ".vorvix:");
    // 1200 cutter units show as 1.181 inch and -300 as -0.295, at 1016 units per inch.
    EXPECT_EQ(Text(page.FindSensorOffsetX), "1.181");
    EXPECT_EQ(Text(page.FindSensorOffsetY), "-0.295");
    EXPECT_EQ(Text(page.FindScanVelocity), "2");
    EXPECT_EQ(Text(page.TargetCount), "3");
    EXPECT_EQ(Text(page.AccumulatorLengthEB), "12.34");
    EXPECT_EQ(Text(page.SupplyLoadEB), "7.8");
    EXPECT_EQ(Text(page.StepRateEB), "2.50");
    EXPECT_EQ(Text(page.ReflectanceChangeEB), "56");
    EXPECT_EQ(page.TakeModeCB->currentText().toStdString(), "FILL");
    EXPECT_EQ(page.ScaleScanDirection->ItemIndex(), 2);
    EXPECT_EQ(page.SkewPointRG->ItemIndex(), 0);
    EXPECT_EQ(page.PageControl1->currentWidget(), page.LineSensorTS);
    EXPECT_EQ(page.LabelXSensorOffset->text().toStdString(), "-4 to +4 Inches");
}

TEST_F(LineMenuTest, ValuesThatDoNotRoundTripAreNotWrittenBack) {
    // 32 units show as 0.031 inch, which reads back as 31.
    for (const char* name : {"scansensorxoffset", "scanyoffset", "scanoriginxoffset", "scanlength",
                             "skewytargetlocation", "scalexscanoffset"})
        ASSERT_TRUE(sim.settings.Force(name, "32")) << name;
    ASSERT_TRUE(Run());
    EXPECT_EQ(Text(page.FindSensorOffsetX), "0.031");
    // Nothing goes out even though each edit's text reads back as 31, not the 32 the cutter holds.
    EXPECT_EQ(Writes(), Texts{});
}

TEST_F(LineMenuTest, AnEditedValueIsConvertedClampedAndShownNextTime) {
    ASSERT_TRUE(Run([this] {
        // "5" inch is clamped to 4 inch, which is 4064. The pair's Y value, -300, goes out with
        // it. A velocity of "0" goes out as the minimum of 1, and SkewPoint item 1 goes out as
        // "on".
        page.FindSensorOffsetX->setText("5");
        page.FindScanVelocity->setText("0");
        page.SkewPointRG->SetItemIndex(1);
    }));
    EXPECT_EQ(Written(), (Texts{".wscansensorxoffset;4064:", ".wscansensoryoffset;-300:",
                                ".wscanvelocity;1:", ".wskewpoint;on:"}));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Text(page.FindSensorOffsetX), "4.000");
    // The stored 1 shows as 0, just as the cutter's 20 shows as 2.
    EXPECT_EQ(Text(page.FindScanVelocity), "0");
    EXPECT_EQ(page.SkewPointRG->ItemIndex(), 1);
    // The second OK finds the edits matching the cutter and writes nothing.
    EXPECT_EQ(Written(), Texts{});
}

// Keys typed into an edit from an event inside the load's wait, after its
// row has loaded: the text shown is what OK writes.
TEST_F(LineMenuTest, AnEditTypedDuringTheLoadIsWrittenOnOk) {
    using F = TLineMenuFrm;
    // clang-format off
    const struct {
        const char* during; // the request whose reply the keys come before
        QLineEdit* F::*edit;
        const char* typed;
        Texts written;
    } cases[] = {
        {".vscanlength:", &F::FindSensorOffsetX, "1",
         {".wscansensorxoffset;1016:", ".wscansensoryoffset;-300:"}},
        {".vscalexscanoffset:", &F::FindSensorOffsetY, "-0.2",
         {".wscansensorxoffset;1200:", ".wscansensoryoffset;-203:"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.during);
        // The member pointer picks the edit that this case types into.
        QLineEdit* edit = page.*c.edit;
        TypeDuring(c.during, edit, c.typed);
        std::string shown;
        ASSERT_TRUE(Run([&] { shown = Text(edit); }));
        EXPECT_TRUE(typedDuring);
        // -0.2 × 1016 = -203.2, which goes out as -203, while X keeps the cutter's 1200.
        EXPECT_EQ(shown, c.typed);
        EXPECT_EQ(Written(), c.written);
        // A fresh simulator makes the next case start from the default table instead of this
        // case's writes.
        sim = TSimCutter();
    }
}

TEST_F(LineMenuTest, SensorSizeInBothUnits) {
    // Run with false closes without OK, so only the loaded texts are checked.
    ASSERT_TRUE(Run({}, false));
    // 12 and -8 units are 0.012 and -0.008 inch, and 0.030 and -0.020 cm at 400 units per cm.
    EXPECT_EQ(Text(page.SensorSize), "0.012");
    EXPECT_EQ(Text(page.YSensorSize), "-0.008");
    GetOption().Units = 1;
    ASSERT_TRUE(Run({}, false));
    EXPECT_EQ(Text(page.SensorSize), "0.030");
    EXPECT_EQ(Text(page.YSensorSize), "-0.020");
    EXPECT_EQ(page.LabelSensorSize->text().toStdString(), "-0.13 to 0.13 cm");
    EXPECT_EQ(page.FindScanLength->toolTip().toStdString(),
              "Length of target scan line. (Normal value 0.7 to 1.3)");
}

TEST_F(LineMenuTest, SkewPointInCapitalsShowsOff) {
    // Only the lowercase reply counts as on.
    ASSERT_TRUE(sim.settings.Force("skewpoint", "ON"));
    ASSERT_TRUE(Run({}, false));
    EXPECT_EQ(page.SkewPointRG->ItemIndex(), 0);
}

TEST_F(LineMenuTest, NeverVisibleEditsAreLoadedAndWritten) {
    ASSERT_TRUE(Run([this] {
        // Hidden edits are loaded all the same. Editing one half of a pair writes both halves: 0
        // beside 1 inch (1016) and 0 beside 2 inch (2032).
        EXPECT_FALSE(page.FindOriginOffsetX->isVisible());
        EXPECT_FALSE(page.SkewXTargetLocation->isVisible());
        page.FindOriginOffsetY->setText("1");
        page.ScaleYTargetLocation->setText("2");
    }));
    EXPECT_EQ(Written(), (Texts{".wscanoriginxoffset;0:", ".wscanoriginyoffset;1016:",
                                ".wscalextargetlocation;0:", ".wscaleytargetlocation;2032:"}));
}

TEST_F(LineMenuTest, AnUnknownTakeUpTypeIsKept) {
    // The reply's fields are comma-separated, while the write below uses semicolons. WXYZ matches
    // no item, so the combo stays at -1.
    ASSERT_TRUE(sim.settings.Force("orvix", "1234,56,78,WXYZ,250"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(page.TakeModeCB->currentIndex(), -1);
    EXPECT_EQ(Written(), Texts{});
    // Another change of the group sends the cutter's type back, not "".
    ASSERT_TRUE(Run([this] { page.ReflectanceChangeEB->setText("60"); }));
    // Only the second field changes, 56 to 60. The unmatched type is sent back exactly as the
    // cutter gave it.
    EXPECT_EQ(Written(), Texts{".worvix;1234;60;78;WXYZ;250:"});
}

TEST_F(LineMenuTest, TakeUpTypeMatchesWithoutRegardToCase) {
    ASSERT_TRUE(sim.settings.Force("orvix", "1234,56,78,ping,250"));
    // Choosing item 1 writes NONE in the type field and keeps the other four fields from the
    // cutter.
    ASSERT_TRUE(Run([this] { page.TakeModeCB->setCurrentIndex(1); }));
    EXPECT_EQ(Written(), Texts{".worvix;1234;56;78;NONE;250:"});
}

TEST_F(LineMenuTest, ALoadStoppedEarlyIsAFailedLoad) {
    // The sensor offset fails, the scan offset succeeds: the flag is clear,
    // but the count of 2 stops the loading.
    SilentFor(6);
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(ReadParametersErrorText);
    EXPECT_FALSE(Run());
    // The error flag is clear, yet the load still fails after only four requests.
    EXPECT_FALSE(port->error_flag);
    EXPECT_EQ(Since(0).size(), 4u);
}

TEST_F(LineMenuTest, ADirectionOutsideItsGroupIsLeftUnselectedAndNotWritten) {
    for (const char* name : {"scandirection", "scalescandirection", "skewscandirection"})
        ASSERT_TRUE(sim.settings.Force(name, "5")) << name;
    // scandirection gets -1 instead, so the test covers values both above and below the group's
    // range.
    ASSERT_TRUE(sim.settings.Force("scandirection", "-1"));
    ASSERT_TRUE(Run());
    for (const TRadioGroup* group :
         {page.ScanDirection, page.ScaleScanDirection, page.SkewScanDirection})
        EXPECT_EQ(group->ItemIndex(), -1) << group->objectName().toStdString();
    EXPECT_EQ(Written(), Texts{});
    // A choice the user makes is written.
    ASSERT_TRUE(Run([this] { page.SkewScanDirection->SetItemIndex(1); }));
    EXPECT_EQ(Written(), Texts{".wskewscandirection;1:"});
}

TEST_F(LineMenuTest, CancelWritesNothing) {
    // TargetCount is edited and then the page is cancelled.
    ASSERT_TRUE(Run([this] { page.TargetCount->setText("9"); }, false));
    EXPECT_EQ(Writes(), Texts{});
}

// The wanted accumulator values are the typed ones plus 0.001, 0.01 and
// 0.001: each row lies where that sum, and no other, turns the sent whole
// number over (the cutter holds 12.34, 7.8 and 2.50).
TEST_F(LineMenuTest, TheAccumulatorAddsItsSmallAmountsBeforeSending) {
    const struct {
        QLineEdit* TLineMenuFrm::*edit;
        const char* typed;
        const char* written;
    } rows[] = {
        {&TLineMenuFrm::AccumulatorLengthEB, "12.3585", ".worvix;1236;56;78;FILL;250:"},
        {&TLineMenuFrm::AccumulatorLengthEB, "12.3505", ".worvix;1235;56;78;FILL;250:"},
        {&TLineMenuFrm::SupplyLoadEB, "7.985", ".worvix;1234;56;80;FILL;250:"},
        {&TLineMenuFrm::SupplyLoadEB, "7.905", ".worvix;1234;56;79;FILL;250:"},
        {&TLineMenuFrm::StepRateEB, "2.5885", ".worvix;1234;56;78;FILL;259:"},
        {&TLineMenuFrm::StepRateEB, "2.5805", ".worvix;1234;56;78;FILL;258:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        // The group is reset before each row, so only the edited field differs from
        // 1234,56,78,FILL,250.
        ASSERT_TRUE(sim.settings.Force("orvix", "1234,56,78,FILL,250"));
        ASSERT_TRUE(Run([&] { (page.*row.edit)->setText(row.typed); }));
        EXPECT_EQ(Written(), Texts{row.written});
    }
}

// A typed distance goes out clamped and comes back at the next showing;
// OK then writes nothing.
TEST_F(LineMenuTest, TargetLocationsAndSkewScanOffsetRoundTrip) {
    const struct {
        QLineEdit* TLineMenuFrm::*edit;
        const char* typed;
        Texts written;
        const char* shown;
    } rows[] = {
        {&TLineMenuFrm::ScaleXTargetLocation,
         "400",
         {".wscalextargetlocation;304800:", ".wscaleytargetlocation;0:"},
         "300.000"},
        {&TLineMenuFrm::SkewXScanOffset,
         "-0.5",
         {".wskewxscanoffset;-508:", ".wskewyscanoffset;-191:"},
         "-0.500"},
        {&TLineMenuFrm::SkewXTargetLocation,
         "2.5",
         {".wskewxtargetlocation;2540:", ".wskewytargetlocation;0:"},
         "2.500"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        // 400 inch is clamped to 300 (304800 = 300 × 1016). -0.5 becomes -508, with Y keeping
        // -191. 2.5 becomes 2540.
        ASSERT_TRUE(Run([&] { (page.*row.edit)->setText(row.typed); }));
        EXPECT_EQ(Written(), row.written);
        ASSERT_TRUE(Run());
        EXPECT_EQ(Text(page.*row.edit), row.shown);
        EXPECT_EQ(Written(), Texts{});
    }
}
