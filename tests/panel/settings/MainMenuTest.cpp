// The Main Menu page offscreen, over a recording port whose cutter answers
// from the simulator's settings table.
#include "panel/settings/MainMenu.h"
#include "PageFixture.h"
#include "ScriptedDialogs.h"
#include "shared/Option.h"
#include "shared/ui/RadioGroup.h"
#include "shared/utils.h"
#include "sim/SimCutter.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Keeps its own page and Run instead of TPageTest's. This Run takes requestsAtOK even when edit
// has closed the page, and it never resets requestsAtOK, so after a Run that never reached OK,
// Written counts from the previous mark.
class MainMenuTest : public TSimPortTest {
protected:
    void SetUp() override {
        // Separators and Units are set before the base SetUp opens the port. GetOption is shared,
        // so Units goes back to 0 here after CentimetresShowInLabelsAndValues sets it to 1, and
        // expected texts such as "24.00" rest on the '.' separator.
        SetLocaleSeparators('.', '-');
        GetOption().Units = 0;
        TSimPortTest::SetUp();
    }

    // Runs the page; while it is open modally `edit` runs, then OK or
    // Cancel is pressed. False when the page never opened modally.
    bool Run(std::function<void()> edit = {}, bool ok = true) {
        bool opened = false;
        // Single-shot with a zero interval, it fires from the first event loop after start. If the
        // page is not visible and modal at that moment, the handler gives up for good and Run
        // returns false.
        QTimer press;
        press.setSingleShot(true);
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (!page.isVisible() || !page.isModal()) return;
            // A page shown with either button disabled also counts as not opened.
            opened = page.OKButton->isEnabled() && page.CancelButton->isEnabled();
            if (edit) edit();
            // Taken after edit, so requests sent by edit's own changes stay out of Written; only
            // what the OK or Cancel click sends is counted.
            requestsAtOK = port->requests.size();
            (ok ? page.OKButton : page.CancelButton)->click();
        });
        press.start(0);
        // Blocks while the page is shown modally; the timer's click is what closes it.
        ShowSettingsPage(page);
        return opened;
    }
    // The requests since OK was pressed.
    Texts Written() const { return Since(requestsAtOK); }
    // Uses setText, not keystrokes, yet the text-change handlers still run (Timer1 starts from
    // it), and Qt's setText clears the edit's modified flag.
    static void Type(QLineEdit* edit, const char* text) { edit->setText(text); }

    TMainMenuFrm page;
    size_t requestsAtOK = 0;
};

} // namespace

TEST_F(MainMenuTest, OkWithNothingChangedWritesNothing) {
    ASSERT_TRUE(Run());
    EXPECT_EQ(Written(), Texts{});
    // The load: about 25 requests, every one answered, under 5 s.
    EXPECT_EQ(requestsAtOK, 23u);
    for (const TRecordedRequest& r : port->requests)
        EXPECT_EQ(r.timeoutSeconds, 5) << r.text;
    // Each text below is a simulator reply as the page formats it: distances with three or five
    // decimals, force with one, and the radio groups and check box set from their replies.
    EXPECT_EQ(page.Version->text().toStdString(), "cutter-sim 1.0");
    EXPECT_EQ(page.MediaHeightInch->text().toStdString(), "24.00");
    EXPECT_EQ(page.LastError->text().toStdString(), "E07 knife stalled");
    EXPECT_EQ(page.Force->text().toStdString(), "50.0");
    EXPECT_EQ(page.HoleDistance->text().toStdString(), "0.502");
    EXPECT_EQ(page.AnticipationVinyl->text().toStdString(), "0.01200");
    EXPECT_EQ(page.State->ItemIndex(), 2);
    EXPECT_EQ(page.DynamicForce->ItemIndex(), 1);
    EXPECT_TRUE(page.AllowSpeedCB->isChecked());
}

TEST_F(MainMenuTest, AChangedValueIsWrittenAndItsReplyRemembered) {
    ASSERT_TRUE(Run([this] {
        Type(page.HoleDistance, "0.5");
        // 150 goes out as 1000, yet the page then shows and keeps "100.0": the remembered force
        // and the edit take the cutter's reply, not the typed text.
        Type(page.Force, "150");
        page.Mode->SetItemIndex(2);
        page.AllowSpeedCB->setChecked(false);
    }));
    // The writes come in the page's own order (force, mode, hole distance, allow speed), not in
    // the order edit made the changes.
    EXPECT_EQ(
        Written(),
        (Texts{".wforce;1000:", ".wmode;pounce:", ".wholedistance;51:", ".wallowspeed;off:"}));
    EXPECT_EQ(page.OldForce, "100.0");
    EXPECT_EQ(page.Force->text().toStdString(), "100.0");
    // The typed 0.5 went out as 51; the remembered hole distance reads "0.502", not the typed
    // text.
    EXPECT_EQ(page.OldHoleDistance, "0.502");
    // LastReply holds the reply to the last write in the list, the allow-speed one.
    EXPECT_EQ(page.LastReply, "off");
    EXPECT_FALSE(page.OldAllowSpeed);
    // The table keeps the raw 51 the page sent.
    EXPECT_EQ(sim.settings.Read("holedistance"), "51");
}

// Keys typed into an edit from an event inside the load's wait, after its
// row has loaded: the text shown is what OK writes.
TEST_F(MainMenuTest, AnEditTypedDuringTheLoadIsWrittenOnOk) {
    using F = TMainMenuFrm;
    // Each case types into one edit while a later request of the load waits, so the typed text
    // must survive the rest of the load. For example, "60" is typed into Force while
    // ".vdownspeed:" waits, and OK then sends ".wforce;600:".
    const struct {
        const char* during; // the request whose reply the keys come before
        // A member pointer, so the one case table resolves to this fixture's page.
        QLineEdit* F::*edit;
        const char* typed;
        Texts written;
    } cases[] = {
        {".vdownspeed:", &F::Force, "60", {".wforce;600:"}},
        {".vmode:", &F::KnifeOffset, "0.031", {".woffset;31:"}},
        {".vrubbershortvector:", &F::ScratchForce, "12.5", {".wrubberscratchforce;125:"}},
        {".vanticipationrubber:", &F::AnticipationVinyl, "0.01300", {".wanticipationvinyl;211:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.during);
        QLineEdit* edit = page.*c.edit;
        // Arms the keystrokes for the main link's pump while the matching request waits; they
        // arrive before that request's reply is taken.
        TypeDuring(c.during, edit, c.typed);
        std::string shown;
        // The text is read while the page is open, before OK, to show that the typed keys outlived
        // the rest of the load.
        ASSERT_TRUE(Run([&] { shown = edit->text().toStdString(); }));
        // Fails when the named request never went out during this case's load.
        EXPECT_TRUE(typedDuring);
        EXPECT_EQ(shown, c.typed);
        EXPECT_EQ(Written(), c.written);
        // A fresh simulator for each case, so each write is judged against unchanged table values.
        // The page, the port and its request list carry over, which is why Written counts from
        // each Run's own OK.
        sim = TSimCutter();
    }
}

TEST_F(MainMenuTest, CancelWritesNothing) {
    // The typed force is dropped: Cancel sends no write.
    ASSERT_TRUE(Run([this] { Type(page.Force, "20"); }, false));
    EXPECT_EQ(Written(), Texts{});
}

struct TSpeedCase {
    const char* name;
    QLineEdit* TMainMenuFrm::*edit;
    const char* typed;
    Texts written;
    // The close check's message first, then the save's.
    std::vector<const char*> messages = {};
};

// Prints only the name, so gtest's output names the case instead of dumping its fields.
void PrintTo(const TSpeedCase& c, std::ostream* os) {
    *os << c.name;
}

class SpeedRules : public MainMenuTest, public testing::WithParamInterface<TSpeedCase> {};

TEST_P(SpeedRules, BringEntriesIntoRange) {
    const TSpeedCase& c = GetParam();
    // Every message the case lists is scripted up front, since the close check and the save show
    // them during Run.
    TScriptedDialogs dialogs;
    for (const char* message : c.messages)
        dialogs.ExpectMessage(message);
    ASSERT_TRUE(Run([&] {
        // Out of the label-mode warning's way.
        page.AllowSpeedCB->setChecked(false);
        Type(page.*c.edit, c.typed);
    }));
    // The load leaves AllowSpeedCB checked, so unchecking it in edit always adds this write after
    // the case's own.
    Texts written = c.written;
    written.push_back(".wallowspeed;off:");
    EXPECT_EQ(Written(), written);
}

// Traced: min above 100 becomes 10 and 0 becomes 1; max 0 becomes 90 and above 100 becomes 100,
// each followed by a re-read. Draw speed 250 becomes 100 and -5 becomes 1, with no re-read. "010"
// differs from the loaded text, so it goes out as 10. Unparsable entries write nothing. Min and
// max also get the close check's message, even with the box unchecked; draw speed gets only the
// save's, since the close check reads OldDrawSpeed rather than the edit.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeedRules,
    testing::Values(
        TSpeedCase{
            "MinAbove100Is10", &TMainMenuFrm::MinSpeed, "150", {".wminvel;10:", ".vminvel:"}},
        TSpeedCase{"MinZeroIs1", &TMainMenuFrm::MinSpeed, "0", {".wminvel;1:", ".vminvel:"}},
        TSpeedCase{"MaxZeroIs90", &TMainMenuFrm::MaxSpeed, "0", {".wmaxvel;90:", ".vmaxvel:"}},
        TSpeedCase{
            "MaxAbove100Is100", &TMainMenuFrm::MaxSpeed, "101", {".wmaxvel;100:", ".vmaxvel:"}},
        TSpeedCase{
            "LeadingZeroDiffers", &TMainMenuFrm::MinSpeed, "010", {".wminvel;10:", ".vminvel:"}},
        TSpeedCase{"DrawAbove100Is100", &TMainMenuFrm::DrawSpeed, "250", {".wdownspeed;100:"}},
        TSpeedCase{"DrawNegativeIs1", &TMainMenuFrm::DrawSpeed, "-5", {".wdownspeed;1:"}},
        TSpeedCase{"DrawNotANumber",
                   &TMainMenuFrm::DrawSpeed,
                   "fast",
                   {},
                   {"Invalid value for Draw Speed"}},
        TSpeedCase{"MinNotANumber",
                   &TMainMenuFrm::MinSpeed,
                   "1.5",
                   {},
                   {"Invalid min speed", "Invalid value for Min Speed"}},
        TSpeedCase{"MaxNotANumber",
                   &TMainMenuFrm::MaxSpeed,
                   "",
                   {},
                   {"Invalid max speed", "Invalid value for max Speed"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TWarningCase {
    const char* name;
    bool allow;
    const char* drawSpeed; // as last read from the cutter
    const char* minSpeed;
    const char* maxSpeed;
    std::vector<const char*> messages;
    // Whether the label-speed question is expected.
    bool asked;
};

// Each asked case breaks one rule: draw 30 below min 40, max 40 below 50, min 55 above 50, max 90
// below draw 95. An unparsable draw speed stops with its message and no question; "40a" is read as
// 40 after its message, and "max" as 0, which is below 50.
const TWarningCase warningCases[] = {
    {"DrawBelowMin", true, "30", "40", "100", {}, true},
    {"MaxBelow50", true, "30", "10", "40", {}, true},
    {"MinAbove50", true, "60", "55", "100", {}, true},
    {"MaxBelowDraw", true, "95", "10", "90", {}, true},
    {"Usual", true, "50", "10", "100", {}, false},
    {"Unchecked", false, "30", "40", "20", {}, false},
    {"DrawNotANumberStops", true, "x", "40", "20", {"Invalid draw speed"}, false},
    {"MinNotANumberReadsLeadingDigits", true, "30", "40a", "100", {"Invalid min speed"}, true},
    {"MaxNotANumberIsZero", true, "50", "10", "max", {"Invalid max speed"}, true},
};

void PrintTo(const TWarningCase& c, std::ostream* os) {
    *os << c.name;
}

class LabelSpeedWarning : public MainMenuTest, public testing::WithParamInterface<TWarningCase> {};

TEST_P(LabelSpeedWarning, AskedOnClose) {
    const TWarningCase& c = GetParam();
    // The page is never shown: the fields and OldDrawSpeed are set by hand, and FormCloseQuery is
    // called directly.
    page.AllowSpeedCB->setChecked(c.allow);
    page.OldDrawSpeed = c.drawSpeed;
    Type(page.MinSpeed, c.minSpeed);
    Type(page.MaxSpeed, c.maxSpeed);
    // Both answers for each case, with a fresh script each time, so any message is expected once
    // per call.
    for (bool answerYes : {false, true}) {
        TScriptedDialogs dialogs;
        for (const char* message : c.messages)
            dialogs.ExpectMessage(message);
        // LeadingInteger gives the numbers the warning text must show; for example, "40a" gives
        // 40.
        const int32_t min = LeadingInteger(c.minSpeed), max = LeadingInteger(c.maxSpeed);
        if (c.asked)
            dialogs.ExpectAsk(SpeedWarningText(min, max),
                              answerYes ? TDialogButton::Yes : TDialogButton::No);
        // The close goes ahead unless the question was asked and answered No.
        EXPECT_EQ(page.FormCloseQuery(), !c.asked || answerYes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LabelSpeedWarning, testing::ValuesIn(warningCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainMenuTest, TheWarningKeepsTheModalPageOpenOnCancelToo) {
    // Draw 30 below min 40 fires the warning; max stays at the table's 100, as
    // SpeedWarningText(40, 100) shows.
    sim.settings.Force("downspeed", "30");
    sim.settings.Force("minvel", "40");
    TScriptedDialogs dialogs;
    dialogs.ExpectAsk(SpeedWarningText(40, 100), TDialogButton::No);
    dialogs.ExpectAsk(SpeedWarningText(40, 100), TDialogButton::Yes);
    ASSERT_TRUE(Run(
        [this] {
            // This first Cancel meets the No answer and the page stays open; Run's own Cancel then
            // meets Yes and closes it, so the check runs on Cancel as well as on OK.
            page.CancelButton->click(); // kept open
            EXPECT_TRUE(page.isVisible());
        },
        false));
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(Written(), Texts{});
}

TEST_F(MainMenuTest, ASilentCutterGivesThreeRequestsAndTheMessage) {
    silent = true;
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(ReadParametersErrorText);
    // Run is false because the page never reached its modal wait.
    EXPECT_FALSE(Run());
    Texts texts;
    for (const TRecordedRequest& r : port->requests)
        texts.push_back(r.text);
    // The load gives up after the third read.
    EXPECT_EQ(texts, (Texts{".voverride:", ".verror_message:", ".vforce:"}));
    // Nine messages for three requests, three tries each; the next test's SilentFor(6) silences
    // exactly the first two requests on the same count.
    EXPECT_EQ(cutter->Messages().size(), 9u);
    EXPECT_FALSE(page.isVisible());
}

TEST_F(MainMenuTest, ALoadStoppedEarlyIsAFailedLoad) {
    // The first two requests fail, the force read succeeds: the flag is
    // clear, but the count of 2 stops the loading.
    SilentFor(6);
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(ReadParametersErrorText);
    EXPECT_FALSE(Run());
    EXPECT_FALSE(port->error_flag);
    // The same three requests as with a silent cutter, though the third was answered.
    EXPECT_EQ(port->requests.size(), 3u);
}

TEST_F(MainMenuTest, AFailedWriteShowsLostCommunication) {
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(LostCommunicationText);
    ASSERT_TRUE(Run([this] {
        Type(page.TearSize, "0.05");
        // Silenced inside edit, after the load, so only the write that OK sends goes unanswered.
        silent = true;
    }));
    // "0.05" goes out as 51.
    EXPECT_EQ(Written(), Texts{".wtearsize;51:"});
    EXPECT_EQ(page.OldTearSize, "0.000"); // the empty reply, as the design keeps it
}

TEST_F(MainMenuTest, AValueThatWouldEndTheCommandIsRefused) {
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(InvalidValueText);
    // The text holds the ':' that ends a request, followed by a second command.
    ASSERT_TRUE(Run([this] { Type(page.BackupMultiplier, "5:.cdiag_run;43"); }));
    // The page refuses the text with InvalidValueText: no write goes out, and the simulator runs
    // no diagnostic.
    EXPECT_EQ(Written(), Texts{});
    EXPECT_EQ(sim.diagnostics.size(), 0u);
}

TEST_F(MainMenuTest, DynamicForceOffWritesTheForceAndOnOnlyTells) {
    // Index 0 is on (the next test's message comes from choosing it); choosing it disables the
    // force edit and the draw-speed units label, and OK writes nothing.
    ASSERT_TRUE(Run([this] { page.DynamicForce->SetItemIndex(0); }));
    EXPECT_FALSE(page.Force->isEnabled());
    EXPECT_FALSE(page.LabelUnitsDrawSpeed->isEnabled());
    EXPECT_EQ(Written(), Texts{});

    // From here the hook tells the page that dynamic force is active, so the page opens with
    // DrawSpeed disabled.
    SetDynamicForceActive([] { return true; });
    TScriptedDialogs dialogs;
    ASSERT_TRUE(Run([this] {
        EXPECT_FALSE(page.DrawSpeed->isEnabled());
        // Choosing 1 enables DrawSpeed again, and OK then writes the force.
        page.DynamicForce->SetItemIndex(1);
        EXPECT_TRUE(page.DrawSpeed->isEnabled());
    }));
    EXPECT_EQ(Written(), Texts{".wforce;500:"});
}

TEST_F(MainMenuTest, DynamicForceOnShowsTheMessage) {
    TScriptedDialogs dialogs;
    // Choosing on only shows this text; the switch itself is left to the other menu.
    dialogs.ExpectMessage("Use Dynamic Menu to turn on dynamic force");
    ASSERT_TRUE(Run([this] { page.DynamicForce->SetItemIndex(0); }));
    EXPECT_EQ(Written(), Texts{});
}

TEST_F(MainMenuTest, ModeEnablesItsRows) {
    struct {
        int index;
        bool knife, hole, tear;
    } const cases[] = {{2, false, true, true}, {1, false, false, false}, {0, true, false, false}};
    // Mode 0 enables only the knife offset row, 1 enables none of the three, and 2 enables the
    // hole distance and tear size rows.
    for (const auto& c : cases) {
        page.Mode->SetItemIndex(c.index); // a change made by code runs the handler
        EXPECT_EQ(page.KnifeOffset->isEnabled(), c.knife) << c.index;
        EXPECT_EQ(page.LabelUnitsKnifeOffset->isEnabled(), c.knife) << c.index;
        EXPECT_EQ(page.HoleDistance->isEnabled(), c.hole) << c.index;
        EXPECT_EQ(page.LabelHoleDistance->isEnabled(), c.hole) << c.index;
        EXPECT_EQ(page.TearSize->isEnabled(), c.tear) << c.index;
    }
    // With no selection (-1), the knife offset row is enabled.
    page.Mode->SetItemIndex(-1);
    EXPECT_TRUE(page.KnifeOffset->isEnabled());
}

TEST_F(MainMenuTest, DistanceEditsAreNormalisedASecondAfterTheLastChange) {
    EXPECT_FALSE(page.Timer1->isActive());
    // Each change starts Timer1's 1000 ms wait, so one rewrite follows the last change.
    Type(page.KnifeOffset, "0.0126");
    EXPECT_TRUE(page.Timer1->isActive());
    EXPECT_EQ(page.Timer1->interval(), 1000);
    Type(page.AnticipationVinyl, "0.012");
    Type(page.HoleDistance, "0.5");
    // Cleared so the check below shows that the rewrite itself set the flag.
    page.KnifeOffset->setModified(false);
    // Called directly instead of waiting: 0.0126 rounds to "0.013", 0.012 widens to "0.01200", and
    // 0.5 becomes "0.502".
    page.Timer1Timer();
    EXPECT_EQ(page.KnifeOffset->text().toStdString(), "0.013");
    // Set by the rewrite, so the normalised text counts as a user edit.
    EXPECT_TRUE(page.KnifeOffset->isModified());
    EXPECT_EQ(page.AnticipationVinyl->text().toStdString(), "0.01200");
    EXPECT_EQ(page.HoleDistance->text().toStdString(), "0.502");
    // The new texts restart the timer; its second pass changes nothing.
    EXPECT_TRUE(page.Timer1->isActive());
    page.KnifeOffset->setModified(false);
    // The texts are already in normal form, so this pass changes none of them, sets no flag and
    // leaves the timer stopped.
    page.Timer1Timer();
    EXPECT_FALSE(page.KnifeOffset->isModified());
    EXPECT_FALSE(page.Timer1->isActive());
}

TEST_F(MainMenuTest, CentimetresShowInLabelsAndValues) {
    GetOption().Units = 1;
    // Raw table values: position runs 400 steps per centimetre, as 1016 steps per inch does in the
    // no-port test.
    sim.settings.Force("offset", "10");
    sim.settings.Force("position", "400,-800");
    ASSERT_TRUE(Run([this] { Type(page.KnifeOffset, "0.050"); }));
    EXPECT_EQ(page.LabelUnitsKnifeOffset->text().toStdString(), "0.0025 - 0.254 cm");
    EXPECT_EQ(page.LabelUnitsHoleDistance->text().toStdString(), "0.025 - 2.54 cm");
    EXPECT_EQ(page.RubberLabel->text().toStdString(), "0.0000 - 0.062 cm");
    EXPECT_EQ(page.LabelHeight->text().toStdString(), "cm");
    EXPECT_EQ(page.OldKnifeOffset, "0.050");
    EXPECT_EQ(page.OldHoleDistance, "1.275"); // 51 steps of 10/400 cm
    // The table's 24-inch height times 2.54.
    EXPECT_EQ(page.MediaHeightInch->text().toStdString(), "60.96");
    EXPECT_EQ(page.PositionXInch->text().toStdString(), "1.00");
    EXPECT_EQ(page.PositionYInch->text().toStdString(), "-2.00");
    // The typed 0.050 cm goes out as 20, twice the forced 10 that loaded.
    EXPECT_EQ(Written(), Texts{".woffset;20:"});
}

TEST_F(MainMenuTest, ClearErrorEmptiesTheLastError) {
    page.LastError->setText("E07");
    // No Run: the button works on the unshown page and sends one write.
    page.ClearErrorButton->click();
    ASSERT_EQ(port->requests.size(), 1u);
    EXPECT_EQ(port->requests[0], (TRecordedRequest{".werror_mes:", 150, 5}));
    EXPECT_TRUE(page.LastError->text().isEmpty());
    // The request names "error_mes", yet the simulator's error_message reads empty afterwards.
    EXPECT_EQ(sim.settings.Read("error_message"), "");
}

TEST_F(MainMenuTest, NoPortObjectShowsNothing) {
    // With no port factory and no port, the page is never shown and Run returns false.
    main.link.make_port = nullptr;
    main.link.SetComPort(nullptr);
    EXPECT_FALSE(Run());
    EXPECT_FALSE(page.isVisible());
}

TEST_F(MainMenuTest, OnNoCommPortThePageShowsNoValuesAndItsCloseWritesNothing) {
    // "1016,-2032" shows as 1.00 inch, so the first Run proves the fields fill before the port is
    // swapped.
    sim.settings.Force("position", "1016,-2032");
    sim.settings.Force("mode", "pounce");
    ASSERT_TRUE(Run());
    ASSERT_EQ(page.PositionXInch->text().toStdString(), "1.00");
    ASSERT_EQ(page.Mode->ItemIndex(), 2);
    // A port named "none" over the same cutter; the checks below show the page takes no values
    // through it.
    main.link.make_port = [this] {
        return MakePort<TRecordingPort>("none", 115200, uint8_t{0}, 8, uint8_t{0}, 20000, false,
                                        std::make_unique<TScriptedTransport>(cutter));
    };
    main.link.OpenPort();
    // Re-pointed so that requests are recorded from the new port.
    port = std::static_pointer_cast<TRecordingPort>(main.link.ComPort());
    // Both closings; the second Run reuses the page the first one left.
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        Texts shown;
        int mode = 0, state = 0;
        // No scripted dialog: neither a speed check nor a write failure speaks.
        TScriptedDialogs dialogs;
        ASSERT_TRUE(Run(
            [&] {
                for (QLineEdit* edit :
                     {page.PositionXInch, page.PositionYInch, page.Force, page.KnifeOffset,
                      page.Version, page.LastError, page.MinSpeed, page.DrawSpeed})
                    shown.push_back(edit->text().toStdString());
                mode = page.Mode->ItemIndex();
                state = page.State->ItemIndex();
                Type(page.KnifeOffset, "0.050");
            },
            ok));
        // Edits filled by the first Run read empty too, so the page clears the fields it cannot
        // load.
        EXPECT_EQ(shown, Texts(8, ""));
        EXPECT_EQ(mode, -1) << "an empty reply is no pounce";
        EXPECT_EQ(state, -1);
        // The knife offset typed in edit goes out on neither OK nor Cancel.
        EXPECT_EQ(Written(), Texts{});
        EXPECT_FALSE(page.WithoutCutter);
    }
}

// The distance fields stay empty once the page's rewrite of its distances
// has run, before and after a value is typed: no "0.000" where the cutter
// gave nothing.
TEST_F(MainMenuTest, OnNoCommPortTheDistanceFieldsStayEmptyAfterTheirRewrite) {
    main.link.make_port = [this] {
        return MakePort<TRecordingPort>("none", 115200, uint8_t{0}, 8, uint8_t{0}, 20000, false,
                                        std::make_unique<TScriptedTransport>(cutter));
    };
    main.link.OpenPort();
    port = std::static_pointer_cast<TRecordingPort>(main.link.ComPort());
    // The page's own timer, shortened: the rewrite runs as the page runs it.
    page.Timer1->setInterval(10);
    const auto rewritten = [&] {
        // Processes events until Timer1 stops, up to 5 s, so the rewrite runs just as the page
        // schedules it.
        return QTest::qWaitFor([&] { return !page.Timer1->isActive(); }, 5000);
    };
    const std::vector<QLineEdit*> distances = {
        page.KnifeOffset,  page.HoleDistance,      page.TearSize,          page.BackupOffset,
        page.VectorLength, page.AnticipationVinyl, page.AnticipationRubber};
    const auto texts = [&] {
        Texts out;
        for (QLineEdit* edit : distances)
            out.push_back(edit->text().toStdString());
        return out;
    };
    Texts before, after;
    bool pending = false;
    TScriptedDialogs dialogs;
    ASSERT_TRUE(Run([&] {
        pending = page.Timer1->isActive();
        EXPECT_TRUE(rewritten());
        before = texts();
        // Typing restarts the timer, and its rewrite then fills only this edit.
        Type(page.KnifeOffset, "0.05");
        EXPECT_TRUE(rewritten());
        after = texts();
    }));
    EXPECT_TRUE(pending) << "clearing the fields starts the rewrite";
    EXPECT_EQ(before, Texts(7, ""));
    // Only the typed knife offset is normalised, to "0.050"; the untouched fields stay empty.
    EXPECT_EQ(after, (Texts{"0.050", "", "", "", "", "", ""}));
    EXPECT_EQ(Written(), Texts{});
}
