// The dynamic force window offscreen, over a recording port whose cutter
// answers from the simulator in process.
#include "panel/settings/Dynamic.h"
#include "PageFixture.h"
#include "ScriptedDialogs.h"
#include "panel/settings/MainMenu.h"
#include "shared/Option.h"
#include "shared/utils.h"
#include "sim/SimCutter.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>

#include <functional>

using testing::Contains;
using testing::ElementsAre;
using testing::Not;

namespace {

using Points = TVelocityPowerList;
// Built-in table of velocity and power pairs; commands carry power in tenths, so 50.0 is sent as
// 500 and 45.0 as 450.
const Points Builtin{{1, 50.0L}, {30, 45.0L}};

// Fixture that sets the options before the base SetUp runs, then exercises the form through
// helpers that read its list and material box and drive its edits and buttons.
class DynamicTest : public TSimPortTest {
protected:
    void SetUp() override {
        // A '.' decimal separator makes powers show and parse as "45.0" and "12.5", as the
        // expectations below spell them.
        SetLocaleSeparators('.', '-');
        Toption& option = GetOption();
        option.Units = 0;
        // Stored materials are written as files under this directory; a later test reads
        // "forces/Vinyl 3.fp" from it.
        option.Directory = own.dir / "forces/";
        // Kapton becomes entry 1 of the material box, after "Cutter" at entry 0.
        option.MaterialNames = {{"Kapton", Builtin}};
        // With these speeds Kapton shows a draw speed of 10 when selected, as the tests below
        // expect.
        option.MaterialDrawSpeeds = {0, 10};
        TSimPortTest::SetUp();
    }
    // Collects the list rows in order, each shown as "v = <velocity> F = <power>".
    Texts Lines() const {
        Texts lines;
        for (int i = 0; i < form.Points->count(); ++i)
            lines.push_back(form.Points->item(i)->text().toStdString());
        return lines;
    }
    Texts Entries() const {
        Texts names;
        for (int i = 0; i < form.Material->count(); ++i)
            names.push_back(form.Material->itemText(i).toStdString());
        return names;
    }
    // Changing the index switches the shown table; Type below only changes the edit text, and the
    // typed name is resolved when a button is pressed.
    void Select(int index) { form.Material->setCurrentIndex(index); }
    void Type(const char* name) { form.Material->setEditText(name); }
    // Add fills both edits before clicking, so the point goes to whatever table the box currently
    // names.
    void Add(const char* velocity, const char* power) {
        form.Velocity->setText(velocity);
        form.Power->setText(power);
        form.AddButton->click();
    }
    std::string Edit(QLineEdit* edit) const { return edit->text().toStdString(); }

    // Holds the queued dialog answers; Pending counts those not yet used and Shown lists those
    // that appeared.
    TScriptedDialogs dialogs;
    TMainMenuFrm page;
    TDynamicForm form;
};

// Point i has velocity 5i and power 990 - i in tenths; for i = 1 the command gains ";5;989;" and
// the reply gains ",5,989". The reply starts with the count 20, and ":" ends the command.
std::string Twenty(std::string& reply) {
    std::string command = ".wdynamicforce;20;";
    reply = "20";
    for (int i = 1; i <= 20; ++i) {
        command += std::to_string(i * 5) + ";" + std::to_string(990 - i) + ";";
        reply += "," + std::to_string(i * 5) + "," + std::to_string(990 - i);
    }
    return command + ":";
}

} // namespace

// Traced on the built-in table: the line through (1,50) and (30,45) falls by 5/29 per unit, so the
// lead-out at 100 is 50 - 5*99/29, about 32.93. There is no lead-in because the first velocity is
// already 1.
TEST(ForceCurve, LeadsAreDrawnFromTheEndLines) {
    struct TCase {
        const char* what;
        Points points;
        std::vector<std::pair<double, double>> curve;
    };
    // The third case has a slope of -0.3: the lead-in at 0.01 is 5 + 0.3*9.99 = 7.997, and the
    // lead-out 2 - 0.3*80 = -22 is clamped up to 1. In the fifth case the slope is -80, so the
    // lead-in of 249.2 is clamped down to 100.
    const TCase cases[] = {
        {"built-in: no lead-in, lead-out on the line",
         Builtin,
         {{1, 50}, {30, 45}, {100, 50 - 5.0 * 99 / 29}}},
        {"one point", {{50, 20.0L}}, {{1, 20}, {50, 20}, {100, 20}}},
        {"lead-in at 0.01, lead-out clamped to 1",
         {{10, 5.0L}, {20, 2.0L}},
         {{0.01, 7.997}, {10, 5}, {20, 2}, {100, 1}}},
        {"first 1 and last 100: no leads", {{1, 10.0L}, {100, 80.0L}}, {{1, 10}, {100, 80}}},
        {"lead-in above 100 clamped",
         {{2, 90.0L}, {3, 10.0L}},
         {{0.01, 100}, {2, 90}, {3, 10}, {100, 1}}},
        {"empty", {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto curve = ForceCurve(c.points);
        // The size check stops the loop from indexing past a shorter curve.
        ASSERT_EQ(curve.size(), c.curve.size());
        for (size_t i = 0; i < curve.size(); ++i) {
            EXPECT_NEAR(curve[i].first, c.curve[i].first, 1e-9) << i;
            // Lead powers are computed values, so a tolerance is used rather than equality.
            EXPECT_NEAR(curve[i].second, c.curve[i].second, 1e-6) << i;
        }
    }
    EXPECT_NEAR(ForceCurve(Builtin).back().second, 32.93, 0.005);
    // The command is escape, the point count, then each velocity and its power in tenths, and ':'
    // at the end.
    EXPECT_EQ(TDynamicForm::BuildForceCommand(Builtin), "\x1b.wdynamicforce;2;1;500;30;450;:");
    // Only velocity is compared; power is ignored, so (2,9) and (2,0) compare equal.
    EXPECT_LT(CompareVelocity({1, 9}, {2, 0}), 0);
    EXPECT_EQ(CompareVelocity({2, 9}, {2, 0}), 0);
    EXPECT_GT(CompareVelocity({3, 0}, {2, 9}), 0);
}

// Showing the form reads the cutter's table and then its down speed. The chart has three points,
// the two from the table plus the lead-out at 100.
TEST_F(DynamicTest, ShowingListsTheCuttersTableAndTheMaterials) {
    form.show();
    EXPECT_EQ(form.windowTitle().toStdString(), "Dynamic Force Adjust Setup");
    EXPECT_EQ(Entries(), (Texts{"Cutter", "Kapton"}));
    EXPECT_EQ(Lines(), (Texts{"v = 1 F = 50.0", "v = 30 F = 45.0"}));
    EXPECT_EQ(Edit(form.DrawSpeed), "50");
    EXPECT_EQ(form.Series1->count(), 3);
    EXPECT_EQ(form.CurrentPoints, &form.CutterPoints);
    // The table read allows a reply of up to 400 characters.
    EXPECT_EQ(port->requests.at(0).text, ".vdynamicforce:");
    EXPECT_EQ(port->requests.at(0).limit, 400);
    EXPECT_EQ(port->requests.at(1).text, ".vdownspeed:");
    EXPECT_FALSE(form.SendPending);
    // Selecting a stored material marks a send as pending; the closing test shows this is what
    // makes close offer the send.
    Select(1);
    EXPECT_TRUE(form.SendPending);
    EXPECT_EQ(Edit(form.DrawSpeed), "10");
    // Picking a line fills the edits.
    form.Points->setCurrentRow(1);
    EXPECT_EQ(Edit(form.Velocity), "30");
    EXPECT_EQ(Edit(form.Power), "45.0");
}

// The first number of a reply is a pair count, but only as many points as pairs actually arrived
// are kept: "1000000000,1,2" gives one point. A velocity that does not parse ("a") becomes 0, and
// a power of 9999 tenths becomes 99.9.
TEST_F(DynamicTest, ReadsTheCuttersTableWithNoMorePointsThanThePairsSent) {
    std::string twentyReply;
    Twenty(twentyReply);
    // The twenty-pair case depends on its reply being no longer than 163 characters.
    ASSERT_LE(twentyReply.size(), 163u);
    struct TCase {
        std::string reply;
        Points points;
    };
    Points twenty;
    for (int i = 1; i <= 20; ++i)
        twenty.push_back({i * 5, (990 - i) / 10.0L});
    const TCase cases[] = {
        {"2,1,500,30,450", Builtin},
        {"1000000000,1,2", {{1, 0.2L}}},
        {"3,1,500", {{1, 50.0L}}},
        {"x", {}},
        {"2,a,500,30,9999", {{0, 50.0L}, {30, 99.9L}}},
        {twentyReply, twenty},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.reply);
        // The simulator answers the next table read with this reply.
        sim.settings.Force("dynamicforce", c.reply);
        form.ReadCutterForceTable();
        ASSERT_EQ(form.CutterPoints.size(), c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(form.CutterPoints[i].Velocity, c.points[i].Velocity) << i;
            EXPECT_NEAR(double(form.CutterPoints[i].Power), double(c.points[i].Power), 1e-9) << i;
        }
    }
    // Each table read also reads the down speed, so that request comes last.
    EXPECT_EQ(port->requests.back().text, ".vdownspeed:");
    EXPECT_EQ(Edit(form.DrawSpeed), "50");
}

// Velocity 50 is point i = 10, which has power 980; adding 12.0 replaces it, so the eight
// characters ";50;980;" become ";50;120;" and the count stays 20.
TEST_F(DynamicTest, AddOnACutterTableOfTwentySendsAllTwentyBack) {
    std::string reply;
    const std::string command = Twenty(reply);
    sim.settings.Force("dynamicforce", reply);
    form.show();
    ASSERT_EQ(Lines().size(), 20u);
    // Answering No leaves the table unstored in the cutter's setup.
    dialogs.ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::No);
    Mark();
    Add("50", "12.0"); // velocity 50 is a point already: its force changes
    const std::string changed =
        std::string(command).replace(command.find(";50;980;"), 8, ";50;120;");
    EXPECT_THAT(Sent(), Contains(changed));
    EXPECT_EQ(Lines().size(), 20u);
    // A 21st point is refused.
    dialogs.ExpectMessage(TooManyPointsText);
    Mark();
    Add("51", "10");
    EXPECT_EQ(Sent(), Texts{});
    EXPECT_EQ(form.CutterPoints.size(), 20u);
}

// On Cutter with the answer Yes, the order is: write the table, write the down speed, read the
// setup in use, then store under that setup (1).
TEST_F(DynamicTest, AddOnCutterSendsTheTableAndStoresItInTheCurrentSetup) {
    form.show();
    dialogs.ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::Yes);
    Mark();
    Add("50", "20.0");
    const Texts sent = Sent();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(Texts(sent.begin(), sent.begin() + 4),
              (Texts{".wdynamicforce;3;1;500;30;450;50;200;:", ".wdownspeed;50:", ".vsetting:",
                     ".wsetting;1:"}));
    EXPECT_EQ(sim.settings.Read("dynamicforce"), "3,1,500,30,450,50,200");
    EXPECT_EQ(Lines(), (Texts{"v = 1 F = 50.0", "v = 30 F = 45.0", "v = 50 F = 20.0"}));
    EXPECT_EQ(form.Material->currentIndex(), 0);
    // Loading setup 2 and then setup 1 shows the table was kept under setup 1.
    EXPECT_TRUE(sim.settings.LoadSetup(2));
    EXPECT_TRUE(sim.settings.LoadSetup(1));
    EXPECT_EQ(sim.settings.Read("dynamicforce"), "3,1,500,30,450,50,200");
}

// The setup in use not read: storing would put the settings under no setup,
// or under the one the refusal names.
TEST_F(DynamicTest, AStoreAfterAFailedSetupReadIsNotSent) {
    // Run twice: once the simulator stays silent on the setup read (lost communication), once it
    // answers with an error (invalid value).
    form.show();
    for (auto [refused, message] :
         {std::pair{false, LostCommunicationText}, std::pair{true, InvalidValueText}}) {
        SCOPED_TRACE(refused ? "refused" : "silent");
        dialogs.ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::Yes)
            .ExpectMessage(message);
        // The hook sees each outgoing message with its escape prefix and either queues an error
        // reply or silences the simulator.
        onMessage = [&, refused](const std::string& text) {
            const bool setupRead = text == "\x1b.vsetting:";
            if (setupRead && refused) replies.push_back("error: bad argument");
            silent = setupRead && !refused;
        };
        Mark();
        form.SendPowerButton->click();
        // The hooks are cleared so the next run and later sends behave normally.
        onMessage = nullptr;
        silent = false;
        EXPECT_THAT(Sent(), Contains(".vsetting:"));
        EXPECT_THAT(Sent(), Not(Contains(testing::StartsWith(".wsetting"))));
        EXPECT_EQ(dialogs.Pending(), 0u);
    }
}

// Kapton is shown, so each Add changes only its stored table and nothing is sent.
TEST_F(DynamicTest, EditsOfAStoredMaterialStayInTheWindow) {
    form.show();
    Select(1);
    struct TCase {
        const char* velocity;
        const char* power;
        Points points;
        const char* message;
    };
    // Velocity 0 is raised to 1 and replaces (1,50), and 150 is lowered to 100 and added. A bad
    // velocity is refused with a message and the table is unchanged, while a bad power becomes 0.
    const TCase cases[] = {
        {"0", "20", {{1, 20.0L}, {30, 45.0L}}, nullptr},
        {"150", "20", {{1, 50.0L}, {30, 45.0L}, {100, 20.0L}}, nullptr},
        {"abc", "20", Builtin, "The velocity box does not contain a valid value"},
        {"30", "abc", {{1, 50.0L}, {30, 0.0L}}, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.velocity);
        *form.CurrentPoints = Builtin;
        if (c.message) dialogs.ExpectMessage(c.message);
        Mark();
        Add(c.velocity, c.power);
        EXPECT_EQ(*form.EntryTable(1), c.points);
        EXPECT_EQ(Sent(), Texts{});
        EXPECT_EQ(dialogs.Pending(), 0u);
    }
    // Equal velocities after an update keep one point.
    *form.CurrentPoints = {{30, 1.0L}, {10, 2.0L}, {30, 3.0L}, {10, 4.0L}, {20, 5.0L}};
    form.SortPoints();
    ASSERT_EQ(form.CurrentPoints->size(), 3u);
    EXPECT_EQ(Lines().size(), 3u);
    EXPECT_EQ((*form.CurrentPoints)[0].Velocity, 10);
    EXPECT_EQ((*form.CurrentPoints)[2].Velocity, 30);
    // Row 0 (velocity 10) is updated to 20, which collides with the existing 20, so two points
    // remain.
    form.Points->setCurrentRow(0);
    form.Velocity->setText("20");
    form.UpdateButton->click();
    EXPECT_EQ(form.EntryTable(1)->size(), 2u);
    form.Points->setCurrentRow(1);
    form.DeleteButton->click();
    EXPECT_EQ(form.EntryTable(1)->size(), 1u);
}

// The move adds the amount to every power: 50 - 60 = -10 and 45 - 60 = -15. The send writes the
// negative powers as 0.
TEST_F(DynamicTest, MoveShiftsTheCurveAndTheCommandClampsIt) {
    form.show();
    Select(1);
    dialogs.ExpectInput("Amount to move Graph Up", "-60");
    form.MoveForceUpDown->trigger();
    EXPECT_EQ(Lines(), (Texts{"v = 1 F = -10.0", "v = 30 F = -15.0"}));
    dialogs.ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::No);
    Mark();
    form.SendPowerButton->click();
    EXPECT_THAT(Sent(), Contains(".wdynamicforce;2;1;0;30;0;:"));
    EXPECT_EQ(form.Material->currentIndex(), 0) << "after a send the box is back on Cutter";
    // Cancel counts as the default, 5.
    Select(1);
    dialogs.ExpectInput("Amount to move Graph Up", std::nullopt);
    form.MoveForceUpDown->trigger();
    EXPECT_EQ(Lines(), (Texts{"v = 1 F = -5.0", "v = 30 F = -10.0"}));
}

// Typed names are matched against the box without regard to case, so "kapton" selects entry 1 and
// the point goes into Kapton's table.
TEST_F(DynamicTest, ATypedNameIsANewMaterialOnlyWhenTheBoxHasNoneLikeIt) {
    form.show();
    // A name the box holds in another case is that entry.
    for (const char* name : {"kapton", "Kapton"}) {
        SCOPED_TRACE(name);
        Select(0);
        Type(name);
        Mark();
        Add("60", "30");
        EXPECT_EQ(Entries(), (Texts{"Cutter", "Kapton"}));
        EXPECT_EQ(form.Material->currentIndex(), 1);
        EXPECT_EQ(form.CurrentPoints, form.EntryTable(1));
        EXPECT_EQ(form.EntryTable(1)->size(), 3u);
        EXPECT_EQ(Lines().size(), 3u) << "the edit shows";
        EXPECT_THAT(Sent(), Not(Contains(testing::StartsWith(".wdynamicforce"))));
        // The added point is removed so the next name starts from two points.
        form.EntryTable(1)->pop_back();
    }
    // "CUTTER" is Cutter: the table goes to the cutter.
    Select(0);
    Type("CUTTER");
    dialogs.ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::No);
    Add("60", "30");
    EXPECT_EQ(Entries(), (Texts{"Cutter", "Kapton"}));
    // The new point (60, 30.0) goes to the cutter as 60 and 300.
    EXPECT_EQ(sim.settings.Read("dynamicforce"), "3,1,500,30,450,60,300");
    // An empty box makes nothing, says nothing and sends nothing.
    Type("");
    Mark();
    Add("70", "30");
    form.DeleteButton->click();
    form.UpdateButton->click();
    form.SendPowerButton->click();
    EXPECT_EQ(Sent(), Texts{});
    EXPECT_EQ(Entries(), (Texts{"Cutter", "Kapton"}));
    // A new name is a new material with the one point, kept at closing.
    Select(1);
    // The draw speed typed here, 33, is kept with the new material.
    Type("Vinyl 3");
    form.DrawSpeed->setText("33");
    Mark();
    Add("40", "12.5");
    EXPECT_EQ(Entries(), (Texts{"Cutter", "Kapton", "Vinyl 3"}));
    EXPECT_EQ(Lines(), (Texts{"v = 40 F = 12.5"}));
    EXPECT_EQ(Sent(), Texts{});
    // Kapton and Vinyl 3 were shown, so closing offers a send; No declines it.
    dialogs.ExpectAsk("Send force to cutter?", TDialogButton::No);
    form.close();
    Toption& option = GetOption();
    // Reloading the options shows what closing saved: Vinyl 3 at index 1 with its single point,
    // and speeds 33 and 10 added. The material file holds its command, with 12.5 sent as 125.
    option.Load();
    ASSERT_EQ(option.MaterialNames.size(), 3u) << "with the other built-in one";
    EXPECT_EQ(option.MaterialNames[1].Name, "Vinyl 3");
    EXPECT_EQ(option.MaterialNames[1].Points, (Points{{40, 12.5L}}));
    EXPECT_EQ(option.MaterialDrawSpeeds, (std::vector<int32_t>{0, 10, 33, 10}));
    EXPECT_EQ(ReadWholeFile(own.dir / "forces/Vinyl 3.fp"), "\x1b.wdynamicforce;1;40;125;:");
}

TEST_F(DynamicTest, ASelectedLineBeyondTheTableIsNoSelection) {
    form.show();
    form.Points->setCurrentRow(1);
    // After this the list has two rows but the table holds one point.
    form.CutterPoints.resize(1); // the list is now longer than the table
    form.Velocity->setText("7");
    // Row 0 fills the velocity edit with "1"; moving to row 1, which is beyond the table, leaves
    // that value in place.
    form.Points->setCurrentRow(0);
    form.Points->setCurrentRow(1);
    EXPECT_EQ(Edit(form.Velocity), "1") << "only the point in the table filled the edits";
    dialogs.ExpectMessage("Select a point to delete").ExpectMessage("Select a point to update");
    Mark();
    form.DeleteButton->click();
    form.UpdateButton->click();
    EXPECT_EQ(Sent(), Texts{});
    EXPECT_EQ(form.CutterPoints.size(), 1u);
}

// While Kapton is shown, a main-menu load that reads a down speed of 77 leaves both Kapton's speed
// of 10 and its lines in the form.
TEST_F(DynamicTest, AMainMenuLoadLeavesAStoredMaterialsDrawSpeedAlone) {
    form.show();
    Select(1);
    ASSERT_EQ(Edit(form.DrawSpeed), "10");
    sim.settings.Force("downspeed", "77");
    page.LoadFromCutter();
    EXPECT_EQ(page.OldDynamicForce, 0) << "the cutter's table holds points: On";
    EXPECT_EQ(Edit(form.DrawSpeed), "10");
    EXPECT_EQ(Lines().size(), 2u);
    Select(0);
    EXPECT_EQ(GetOption().MaterialDrawSpeeds.at(1), 10);
    // Going back to Cutter shows the speed the cutter reported.
    EXPECT_EQ(Edit(form.DrawSpeed), "77");
    // While Cutter is shown the list follows the cutter.
    sim.settings.Force("dynamicforce", "1,60,100");
    // Checking the state rereads the cutter's table and refreshes the list while Cutter is shown:
    // "1,60,100" is one point (60, 10.0), and a count of 0 means inactive.
    EXPECT_TRUE(form.DynamicForceActive());
    EXPECT_EQ(Lines(), Texts{"v = 60 F = 10.0"});
    sim.settings.Force("dynamicforce", "0");
    EXPECT_FALSE(form.DynamicForceActive());
}

// The cutter got the typed speed; the material must keep it too.
TEST_F(DynamicTest, ATypedDrawSpeedOfAStoredMaterialIsKeptOnSend) {
    // On Kapton the typed speed 44 is sent and also saved as Kapton's draw speed, so selecting it
    // again shows 44.
    form.show();
    Select(1);
    form.DrawSpeed->setText("44");
    dialogs.ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::No);
    Mark();
    form.SendPowerButton->click();
    EXPECT_THAT(Sent(), Contains(".wdownspeed;44:"));
    EXPECT_EQ(GetOption().MaterialDrawSpeeds.at(1), 44);
    Select(1);
    EXPECT_EQ(Edit(form.DrawSpeed), "44");
}

// Enter in an edit clicked the first button, Add: a point went to the
// cutter's table.
TEST_F(DynamicTest, EnterInAnEditSendsNothing) {
    form.show();
    const Points before = form.CutterPoints;
    // The list also finds the line edit inside the editable material box.
    QList<QLineEdit*> edits = form.findChildren<QLineEdit*>();
    ASSERT_GE(edits.size(), 4) << "Power, Velocity, DrawSpeed and the material's";
    Mark();
    for (QLineEdit* edit : edits) {
        SCOPED_TRACE(edit->objectName().toStdString() + " " + edit->text().toStdString());
        // Both Return and Enter are pressed in every edit; the window must stay open and the
        // cutter's table must stay unchanged.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            edit->setFocus();
            QTest::keyClick(edit, key);
        }
        EXPECT_EQ(Sent(), Texts{});
    }
    EXPECT_EQ(form.CutterPoints, before);
    EXPECT_TRUE(form.isVisible());
}

// With only Cutter shown, closing sends just the typed down speed and asks nothing.
TEST_F(DynamicTest, ClosingOffersTheSendOnlyAfterAStoredMaterialWasShown) {
    form.show();
    form.DrawSpeed->setText("45");
    Mark();
    form.close();
    EXPECT_EQ(Sent(), Texts{".wdownspeed;45:"});
    EXPECT_EQ(dialogs.Shown(), Texts{});
    form.show();
    Select(1);
    Select(0);
    dialogs.ExpectAsk("Send force to cutter?", TDialogButton::Yes)
        .ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::No);
    form.close();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(DynamicTest, WithoutAPortNothingIsSent) {
    // Without a port factory no port is created, yet showing the form still runs the open command.
    main.link.make_port = nullptr;
    port.reset();
    main.link.SetComPort(nullptr);
    const int opens = main.link.opens;
    form.show();
    EXPECT_GT(main.link.opens, opens) << "the open command ran";
    EXPECT_TRUE(form.CutterPoints.empty());
    EXPECT_FALSE(form.DynamicForceActive());
    // Nothing is asked either: the scripted dialogs fail on any.
    Add("50", "20");
    form.SendPowerButton->click();
    EXPECT_EQ(form.CutterPoints, (Points{{50, 20.0L}})) << "edited in the window only";
}

// On "Cutter" every edit of the table goes to the cutter at once.
TEST_F(DynamicTest, DeleteUpdateAndMoveOnCutterSendAtOnce) {
    // Each row gives an edit, the command it must send first, the table the simulator then holds,
    // and the answer for the move's input box when there is one.
    const struct {
        const char* name;
        std::function<void()> edit;
        const char* command;
        const char* table;
        const char* amount = nullptr; // answers the move's input box
    } rows[] = {
        {"Delete",
         [this] {
             form.Points->setCurrentRow(1);
             form.DeleteButton->click();
         },
         ".wdynamicforce;1;1;500;:", "1,1,500"},
        {"Update",
         [this] {
             form.Points->setCurrentRow(0);
             form.Velocity->setText("10");
             form.Power->setText("40");
             form.UpdateButton->click();
         },
         ".wdynamicforce;2;10;400;30;450;:", "2,10,400,30,450"},
        {"Move", [this] { form.MoveForceUpDown->trigger(); },
         ".wdynamicforce;2;1;550;30;500;:", "2,1,550,30,500", "5"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(sim.settings.Force("dynamicforce", "2,1,500,30,450"));
        // Hiding and showing again rereads the reset table and puts the box back on Cutter.
        form.hide();
        form.show();
        ASSERT_EQ(form.Material->currentIndex(), 0);
        if (row.amount) dialogs.ExpectInput("Amount to move Graph Up", row.amount);
        dialogs.ExpectAsk("Save in current setting in eerom on cutter?", TDialogButton::No);
        Mark();
        row.edit();
        const Texts sent = Sent();
        ASSERT_GE(sent.size(), 2u);
        // Each edit writes the table and then the down speed, 50, before the setup question.
        EXPECT_EQ(Texts(sent.begin(), sent.begin() + 2), (Texts{row.command, ".wdownspeed;50:"}));
        EXPECT_EQ(sim.settings.Read("dynamicforce"), row.table);
        EXPECT_EQ(dialogs.Pending(), 0u);
        EXPECT_EQ(form.Material->currentIndex(), 0) << "back on Cutter, read back";
        const std::vector<TAskedDialog> asked = dialogs.Asked(TScriptedKind::Ask);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().buttons,
                  (std::vector<TDialogButton>{TDialogButton::Yes, TDialogButton::No}));
    }
    // The move's input box as the user saw it.
    const std::vector<TAskedDialog> inputs = dialogs.Asked(TScriptedKind::Input);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].caption, "Enter an amount to move graph up or down");
    EXPECT_EQ(inputs[0].preset, "5");
}
