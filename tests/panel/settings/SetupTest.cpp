// The setup page offscreen against the simulator's settings table.
#include "panel/settings/Setup.h"
#include "PageFixture.h"
#include "ScriptedDialogs.h"
#include "shared/ui/RadioGroup.h"

#include <QLabel>
#include <QLineEdit>

namespace {

// Each test's Run opens the page, runs its steps inside, and closes it, with Cancel when its
// second argument is false; its result tells whether the page opened.
class SetupTest : public TPageTest<TSetupForm> {
protected:
    // result goes back to -1 before each showing, so an earlier Run's value cannot pass for this
    // one's Accepted or Rejected.
    void ShowPage() override {
        result = -1;
        ShowSetupMenu();
        result = page.result();
    }
    // As typed: the edit's modified flag is set.
    static void Type(QLineEdit* edit, const char* text) {
        // QLineEdit::setText clears the modified flag, so the flag is set after the text; an edit
        // set by code alone is not written.
        edit->setText(text);
        edit->setModified(true);
    }
    static std::string Text(const QLineEdit* edit) { return edit->text().toStdString(); }
    int result = -1;
};

} // namespace

TEST_F(SetupTest, OkWithNothingChangedWritesNothing) {
    ASSERT_TRUE(Run());
    EXPECT_EQ(Written(), Texts{});
    // 16 requests have gone out by OK; a Load Setup makes 17, its .cloadsetup command and then the
    // same reads.
    EXPECT_EQ(requestsAtOK, 16u);
    EXPECT_EQ(Text(page.SetupNumber), "1");
    // Force shows one decimal and is written scaled by ten: 42 goes out as .wforce;420:.
    EXPECT_EQ(Text(page.Force), "50.0");
    EXPECT_EQ(Text(page.KnifeOffset), "0.025");
    EXPECT_EQ(Text(page.LoadLengthInch), "1");
    EXPECT_EQ(Text(page.MoveSpeed), "80");
    EXPECT_EQ(page.CoordinateSystem->ItemIndex(), 0);
    EXPECT_EQ(page.ServiceLoop->ItemIndex(), 1);
    EXPECT_EQ(page.DynamicForce->ItemIndex(), 1);
    EXPECT_EQ(page.LabelUnitsHoleDistance->text().toStdString(), "0.01 - 1 inch");
}

TEST_F(SetupTest, ModifiedEditsAndChangedGroupsAreWritten) {
    ASSERT_TRUE(Run([this] {
        Type(page.MoveSpeed, "70");
        Type(page.LoadLengthInch, "2");
        // Set by code, not typed: not written.
        page.Acceleration->setText("5");
        page.SpeedResolution->SetItemIndex(1);
        page.ServiceLoop->SetItemIndex(0);
    }));
    // Writes follow the page's order, not the typing order, and the Acceleration set by code is
    // absent; a load length of 2 goes out as 2032, 1016 units for each one typed.
    EXPECT_EQ(
        Written(),
        (Texts{".wupspeed;70:", ".wloadlength;2032:", ".wspeedres;10:", ".wserviceloop;on:"}));
}

// Keys typed into an edit from an event inside a conversation's wait: at
// the opening or at Load Setup once the edit's row has loaded, or at Save
// Setup while the edit's own value is being written. The text shown is
// what OK writes.
TEST_F(SetupTest, AnEditTypedDuringTheLoadOrTheSaveIsWrittenOnOk) {
    enum TWhen { Opening, LoadSetup, SaveSetup };
    using F = TSetupForm;
    const struct {
        const char* what;
        TWhen when;
        const char* during; // the request whose reply the keys come before
        // A pointer to member, resolved against the fixture's page for each case.
        QLineEdit* F::*edit;
        const char* typed;
        Texts written; // from OK on
    } cases[] = {
        {"move speed", Opening, ".vforce:", &F::MoveSpeed, "70", {".wupspeed;70:"}},
        {"knife offset", Opening, ".vminangle:", &F::KnifeOffset, "0.031", {".woffset;31:"}},
        {"load length", Opening, ".vcoordsys:", &F::LoadLengthInch, "2", {".wloadlength;2032:"}},
        {"draw speed", LoadSetup, ".vupspeed:", &F::DrawSpeed, "30", {".wdownspeed;30:"}},
        // The force's own write, and another row's.
        {"force", SaveSetup, ".wforce;420:", &F::Force, "43", {".wforce;430:"}},
        {"move speed, saved", SaveSetup, ".wforce;420:", &F::MoveSpeed, "70", {".wupspeed;70:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit* edit = page.*c.edit;
        // At the opening the keys are armed before Run, since the reads they come between happen
        // while the page opens.
        if (c.when == Opening) TypeDuring(c.during, edit, c.typed);
        ASSERT_TRUE(Run([&] {
            if (c.when == Opening) return;
            // Force is typed first so Save Setup has a write, .wforce;420:, for the keys to arrive
            // during.
            if (c.when == SaveSetup) Type(page.Force, "42");
            TypeDuring(c.during, edit, c.typed);
            (c.when == SaveSetup ? page.SaveSetupButton : page.LoadSetupButton)->click();
        }));
        // typedDuring shows that the keys really arrived inside the named request's wait.
        EXPECT_TRUE(typedDuring);
        EXPECT_EQ(Text(edit), c.typed);
        EXPECT_EQ(Written(), c.written);
        // A fresh simulator for the next case, so this case's writes are not read back as its
        // defaults.
        sim = TSimCutter();
    }
}

struct TModeCase {
    int mode;
    bool knifeOffset, holeDistance, tearSize;
};

class ModeRows : public SetupTest, public testing::WithParamInterface<TModeCase> {};

TEST_P(ModeRows, FollowTheMode) {
    const TModeCase& c = GetParam();
    ASSERT_TRUE(Run(
        [&] {
            // Each mode is picked inside the open page and its rows checked at once; Cancel then
            // closes it, so writes are not checked here.
            page.Mode->SetItemIndex(c.mode);
            EXPECT_EQ(page.KnifeOffset->isEnabled(), c.knifeOffset);
            EXPECT_EQ(page.LabelUnitsKnifeOffset->isEnabled(), c.knifeOffset);
            EXPECT_EQ(page.HoleDistance->isEnabled(), c.holeDistance);
            EXPECT_EQ(page.LabelHoleDistance->isEnabled(), c.holeDistance);
            EXPECT_EQ(page.TearSize->isEnabled(), c.tearSize);
        },
        false));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModeRows,
    testing::Values(TModeCase{0, true, false, false}, TModeCase{1, false, false, false},
                    TModeCase{2, false, true, true}),
    [](const auto& info) {
        // The mode index picks the case name: 0 Cut, 1 Draw, 2 Pounce.
        return std::string((const char*[]){"Cut", "Draw", "Pounce"}[info.param.mode]);
    });

TEST_F(SetupTest, DynamicForceOnDisablesForceAndDrawSpeed) {
    // With dynamic force reported active, the page opens with the group on item 0 and the force
    // edit disabled.
    SetDynamicForceActive([] { return true; });
    ASSERT_TRUE(Run([this] {
        EXPECT_EQ(page.DynamicForce->ItemIndex(), 0);
        EXPECT_FALSE(page.Force->isEnabled());
        EXPECT_FALSE(page.LabelUnitsDrawSpeed->isEnabled());
        EXPECT_TRUE(page.MoveSpeed->isEnabled());
        // Off writes the force although it was not edited.
        page.DynamicForce->SetItemIndex(1);
        EXPECT_TRUE(page.Force->isEnabled());
    }));
    // The 50.0 shown, scaled by ten.
    EXPECT_EQ(Written(), Texts{".wforce;500:"});
}

TEST_F(SetupTest, DynamicForceOffToOnIsRefused) {
    TScriptedDialogs dialogs;
    // The refusal is this message alone: no request and no write.
    dialogs.ExpectMessage("Use Dynamic Menu to turn on dynamic force");
    ASSERT_TRUE(Run([this] { page.DynamicForce->SetItemIndex(0); }));
    EXPECT_EQ(Written(), Texts{});
}

TEST_F(SetupTest, AnEditedForceIsWrittenTwiceWhenDynamicForceGoesOff) {
    SetDynamicForceActive([] { return true; });
    ASSERT_TRUE(Run([this] {
        page.DynamicForce->SetItemIndex(1);
        Type(page.Force, "60");
    }));
    // Both writes carry the text shown at OK, 60 scaled to 600: one for the group turned off, one
    // for the modified edit.
    EXPECT_EQ(Written(), (Texts{".wforce;600:", ".wforce;600:"}));
}

TEST_F(SetupTest, DistanceEditsAreNormalisedAndMarkedModified) {
    ASSERT_TRUE(Run([this] {
        page.Mode->SetItemIndex(2);
        page.KnifeOffset->setText("0.0004");
        page.HoleDistance->setText("0.25");
        // Setting the text starts the two-second Timer1; calling its slot directly runs the
        // normalisation without waiting.
        EXPECT_TRUE(page.Timer1->isActive());
        EXPECT_EQ(page.Timer1->interval(), 2000);
        page.Timer1Timer();
        // 0.0004 becomes 0.000, and the rewrite marks the edit modified, so OK writes it as 0.
        EXPECT_EQ(Text(page.KnifeOffset), "0.000");
        EXPECT_TRUE(page.KnifeOffset->isModified());
        // 0.25 shows as 0.246, yet goes out as 25.
        EXPECT_EQ(Text(page.HoleDistance), "0.246");
    }));
    // Offset, then hole distance, then the mode picked as item 2.
    EXPECT_EQ(Written(), (Texts{".woffset;0:", ".wholedistance;25:", ".wmode;pounce:"}));
}

TEST_F(SetupTest, SaveSetupThenOkWritesNothingMore) {
    size_t beforeSave = 0;
    ASSERT_TRUE(Run([&] {
        Type(page.Force, "42");
        Type(page.SetupNumber, "4");
        beforeSave = port->requests.size();
        page.SaveSetupButton->click();
        // Save Setup writes at once, the force before the setup number.
        EXPECT_EQ(Since(beforeSave), (Texts{".wforce;420:", ".wsetting;4:"}));
        EXPECT_EQ(port->requests.back().timeoutSeconds, 20);
    }));
    // Saved values no longer count as modified or changed, so OK has nothing left to write.
    EXPECT_EQ(Written(), Texts{});
    EXPECT_EQ(result, int(QDialog::Accepted));
}

// As OK's: a write the cutter did not answer is said so.
TEST_F(SetupTest, SaveSetupReportsAFailedWrite) {
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(LostCommunicationText);
    ASSERT_TRUE(Run(
        [&] {
            Type(page.Force, "42");
            silent = true;
            page.SaveSetupButton->click();
            // The message has been shown by the time the click returns, and the page stays open.
            EXPECT_EQ(dialogs.Pending(), 0u);
            EXPECT_TRUE(page.isVisible());
            // The cutter answers again before Cancel closes the page.
            silent = false;
        },
        false));
}

// What a failed Save Setup did not get across, OK sends again.
TEST_F(SetupTest, WritesThatFailedOnSaveSetupAreSentAgainOnOk) {
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(LostCommunicationText);
    ASSERT_TRUE(Run([&] {
        Type(page.MoveSpeed, "70");
        page.ServiceLoop->SetItemIndex(0);
        page.CadOverride->SetItemIndex(0);
        silent = true;
        page.SaveSetupButton->click();
        silent = false;
    }));
    EXPECT_EQ(dialogs.Pending(), 0u);
    // All three go out again: after the silent save none counts as written, neither the modified
    // edit nor the two changed groups.
    EXPECT_EQ(Written(), (Texts{".wupspeed;70:", ".wserviceloop;on:", ".woverride;on:"}));
}

// Typed, then saved before the normaliser's two seconds: the text it would
// put there later is what goes out, once.
TEST_F(SetupTest, SaveSetupAppliesThePendingNormalisationFirst) {
    ASSERT_TRUE(Run([&] {
        Type(page.KnifeOffset, "0.0315");
        Type(page.SetupNumber, "4");
        // Typing starts the normaliser; Save Setup runs it first and stops the timer, so no later
        // tick rewrites the edit or sends it again.
        ASSERT_TRUE(page.Timer1->isActive());
        const size_t before = port->requests.size();
        page.SaveSetupButton->click();
        EXPECT_EQ(Since(before), (Texts{".woffset;31:", ".wsetting;4:"}));
        EXPECT_EQ(Text(page.KnifeOffset), "0.031");
        EXPECT_FALSE(page.Timer1->isActive());
    }));
    EXPECT_EQ(Written(), Texts{});
}

// Failures counted before it must not end a good reload.
TEST_F(SetupTest, LoadSetupAfterEarlierFailuresReloadsWhole) {
    ASSERT_TRUE(Run(
        [&] {
            // As if five failures came before; the reload must still make all 17 requests.
            port->error_count = 5;
            const size_t before = port->requests.size();
            page.LoadSetupButton->click();
            EXPECT_TRUE(page.isVisible());
            EXPECT_EQ(Since(before).size(), 17u);
        },
        false));
}

TEST_F(SetupTest, LoadSetupReloadsThePage) {
    ASSERT_TRUE(Run(
        [&] {
            // The cleared edit does not stop the reload: the load command goes first, then the 16
            // reads refill the page.
            page.SetupNumber->setText("");
            const size_t before = port->requests.size();
            page.LoadSetupButton->click();
            EXPECT_EQ(port->requests[before].text, ".cloadsetup;:");
            EXPECT_TRUE(page.isVisible());
            EXPECT_EQ(Since(before).size(), 17u);
        },
        false));
}

TEST_F(SetupTest, AFailedLoadSetupClosesThePageAsCancel) {
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(ReadParametersErrorText);
    ASSERT_TRUE(Run([&] {
        Type(page.Force, "42");
        silent = true;
        page.LoadSetupButton->click();
        // The page closes as Cancel before the click returns, and the typed force is never
        // written.
        EXPECT_FALSE(page.isVisible());
    }));
    EXPECT_EQ(result, int(QDialog::Rejected));
    EXPECT_EQ(Writes(), Texts{});
}

TEST_F(SetupTest, RestoreDefaultSendsTheDiagnosticWithoutWaiting) {
    ASSERT_TRUE(Run(
        [&] {
            const size_t before = port->requests.size();
            page.RestoreDefaultButton->click();
            // Nothing goes through send_and_read_retry, so the record does not grow; wait_sent
            // lets the queued text reach the cutter before its messages are read.
            EXPECT_EQ(port->requests.size(), before);
        },
        false));
    port->wait_sent();
    const std::vector<std::string> messages = cutter->Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "\x1b.cdiag_run;43:");
}

// The setup number and draw speed fail on every try, the move speed comes:
// two failures stop the load right after the move speed.
TEST_F(SetupTest, ALoadStopsAfterTheMoveSpeedWhenTwoReadsFailed) {
    // Six silences cover every try of the first two reads; each read is recorded once, because the
    // record is taken before TSerial retries.
    SilentFor(6);
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(ReadParametersErrorText);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Since(0), (Texts{".vsetting:", ".vdownspeed:", ".vupspeed:"}));
    EXPECT_EQ(Text(page.MoveSpeed), "80");
}

// A cutter that falls silent or refuses every request ("error: bad
// argument") at the opening, at Save Setup or at Load Setup: no value read
// is shown or written back, no refused write passes for done, and the
// failure is said.
TEST_F(SetupTest, FailedReadsAndRefusalsWriteNothingAndSaySo) {
    enum TWhen { Opening, SaveSetup, LoadSetup };
    const struct {
        const char* what;
        TWhen when;
        bool refusing; // else silent
        const char* message;
    } cases[] = {
        {"silent at the opening", Opening, false, ReadParametersErrorText},
        {"refusing at the opening", Opening, true, ReadParametersErrorText},
        {"silent at Save Setup", SaveSetup, false, LostCommunicationText},
        {"refusing at Save Setup", SaveSetup, true, LostCommunicationText},
        {"silent at Load Setup", LoadSetup, false, ReadParametersErrorText},
        {"refusing at Load Setup", LoadSetup, true, ReadParametersErrorText},
    };
    bool failing = false, refusing = false;
    // Until failing is set the simulator answers; after that a refusing cutter replies with the
    // error text and a silent one says nothing.
    cutter->answer = [&](TScriptedCutter& c, const std::string& message) {
        if (!failing) return c.Say(*sim.Answer(message) + "\r");
        if (refusing) c.Say("error: bad argument\r");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TScriptedDialogs dialogs;
        dialogs.ExpectMessage(c.message);
        refusing = c.refusing;
        // Only the opening case fails from the start; the others fail once the page is open,
        // around the click.
        failing = c.when == Opening;
        bool stayed = false;
        const bool opened = Run(
            [&] {
                Type(page.Force, "42");
                Type(page.SetupNumber, "4");
                failing = true;
                (c.when == SaveSetup ? page.SaveSetupButton : page.LoadSetupButton)->click();
                failing = false;
                stayed = page.isVisible();
                // Checked with the page open: the simulator's force is still 500, so no failed
                // value got through.
                EXPECT_EQ(sim.settings.Read("force"), "500");
            },
            true);
        EXPECT_EQ(dialogs.Pending(), 0u);
        // Only a failure at the opening keeps the page from opening.
        EXPECT_EQ(opened, c.when != Opening);
        // Setup 4, the number typed, keeps its force too.
        EXPECT_EQ(sim.settings.ReadSetup(4, "force"), "500");
        if (c.when == SaveSetup) {
            // The page stays; the write that did not go through is sent again.
            EXPECT_TRUE(stayed);
            // The force whose save failed is sent again at OK.
            EXPECT_EQ(Written(), Texts{".wforce;420:"});
        } else {
            EXPECT_FALSE(stayed);
            // A failed load or opening closes the page with no write reaching the cutter.
            EXPECT_EQ(Writes(), Texts{});
        }
        // Puts the force back for the next case.
        sim.settings.Force("force", "500");
    }
}
