// The options page and the model change dialog offscreen against the
// simulator's settings table, with a model-change code in a machine hive
// of the test's own.
#include "panel/settings/Options.h"
#include "PageFixture.h"
#include "ScriptedDialogs.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/Model.h"
#include "panel/settings/Setup.h"
#include "panel/settings/joystick.h"
#include "platform/Registry.h"
#include "shared/ui/RadioGroup.h"

#include <QLabel>
#include <QLineEdit>

namespace {

// Shows the page through ShowOptionsMenu; each Run is TPageTest's, which also holds the mainMenu
// page.
class OptionsTest : public TPageTest<TOptionForm> {
protected:
    void SetUp() override {
        TPageTest::SetUp();
        // Records the Advanced option each time the page applies the menu level, so a test can see
        // how often and in what order it is applied.
        SetApplyAdvancedModeHook([this] { applied.push_back(GetOption().Advanced); });
    }
    void TearDown() override {
        // Cleared before the base TearDown, so nothing later calls into this fixture's vector.
        SetApplyAdvancedModeHook(nullptr);
        TPageTest::TearDown();
    }
    void ShowPage() override { ShowOptionsMenu(); }

    // Static helper with ASSERTs: a failure returns from this helper only, and the calling test
    // carries on.
    static void StoreCode(const std::string& code) {
        TRegKey key;
        ASSERT_TRUE(key.Open(THive::LocalMachine, ModelChangeKeyPath, true));
        // The typed code must match this text in full: "477" is refused against "47".
        ASSERT_TRUE(key.WriteString(ModelChangeValueName, code));
    }

    // The model change dialog, when it opens, gets `code` typed and OK
    // (or Cancel) pressed; what it showed is kept.
    void AnswerModelChange(const char* code, bool ok = true) {
        // A 1 ms repeating timer polls until the dialog shows, since the dialog opens only from
        // inside Run's modal page.
        answer.setInterval(1);
        QObject::connect(&answer, &QTimer::timeout, [this, code, ok] {
            if (!model.isVisible()) return;
            // Stopped first, so the dialog is answered only once.
            answer.stop();
            opened = true;
            shownNumber = model.NewModelNumber->text().toStdString();
            // True when the code field hides what is typed.
            masked = model.Password->echoMode() == QLineEdit::Password;
            model.Password->setText(code);
            (ok ? model.OKButton : model.CancelButton)->click();
        });
        answer.start();
    }

    TModelForm model;
    QTimer answer;
    std::string shownNumber;
    bool opened = false;
    bool masked = false;
    std::vector<bool> applied;
};

} // namespace

// The hidden media height sensor group is no choice of the user's: OK on a
// page nobody touched writes nothing, whatever the cutter holds.
TEST_F(OptionsTest, AnUntouchedPageWritesNothing) {
    // Both sensor values, to show that neither is written back.
    for (const char* sensor : {"on", "off"}) {
        SCOPED_TRACE(std::string("the sensor ") + sensor);
        ASSERT_TRUE(sim.settings.Force("media_height_sensor", sensor));
        const size_t before = Since(0).size();
        ASSERT_TRUE(Run());
        // Nine reads up to OK in each pass.
        EXPECT_EQ(requestsAtOK - before, 9u);
        EXPECT_EQ(Written(), Texts{});
        EXPECT_EQ(page.Model->ItemIndex(), 0);
        EXPECT_EQ(page.JoyOffset->ItemIndex(), 0);
        EXPECT_EQ(page.Language->ItemIndex(), 0);
        EXPECT_EQ(sim.settings.Read("media_height_sensor"), sensor);
    }
}

TEST_F(OptionsTest, ChangedSwitchesAreWrittenInOrder) {
    ASSERT_TRUE(Run([this] {
        page.OriginOffset->SetItemIndex(0);
        page.Language->SetItemIndex(2);
        page.AutocadOHCommand->SetItemIndex(0);
        page.JoyOffset->SetItemIndex(1);
    }));
    // Written in the page's own order, not the order in which edit set the switches.
    EXPECT_EQ(
        Written(),
        (Texts{".woldoh;on:", ".wlanguage;dmpl:", ".worigin_offset;on:", ".wjoyoffset;include:"}));
}

TEST_F(OptionsTest, JoystickOffsetIsComparedWithoutRegardToCase) {
    ASSERT_TRUE(sim.settings.Force("joyoffset", "Include"));
    ASSERT_TRUE(Run());
    // The cutter's "Include" selects index 1 despite the case difference, and since it matches, OK
    // writes nothing.
    EXPECT_EQ(page.JoyOffset->ItemIndex(), 1);
    EXPECT_EQ(Written(), Texts{});
}

TEST_F(OptionsTest, AutoScanIsEnabledOnlyForGerber) {
    ASSERT_TRUE(sim.settings.Force("language", "gerber"));
    ASSERT_TRUE(Run(
        [this] {
            EXPECT_TRUE(page.AutoFO->isEnabled());
            for (int language : {0, 2}) {
                page.Language->SetItemIndex(language);
                EXPECT_FALSE(page.AutoFO->isEnabled()) << language;
            }
            page.Language->SetItemIndex(1);
            EXPECT_TRUE(page.AutoFO->isEnabled());
        },
        false));
}

TEST_F(OptionsTest, MenuLevelAppliesAtOnceAndCancelKeepsIt) {
    ASSERT_TRUE(Run([this] { page.Menus->SetItemIndex(1); }, false));
    // The first load selects the stored level (a change from none), then the click.
    EXPECT_EQ(applied, (std::vector<bool>{false, true}));
    EXPECT_TRUE(GetOption().Advanced);
    // Writes, not Written: the level changed only Options, and nothing reached the cutter at any
    // point of the run.
    EXPECT_EQ(Writes(), Texts{});
}

TEST_F(OptionsTest, UnitsChangeOnOkOnly) {
    ASSERT_TRUE(Run([this] { page.Units->SetItemIndex(1); }, false));
    // Cancel leaves Units alone even though the group was changed; only OK stores it.
    EXPECT_EQ(GetOption().Units, 0);
    ASSERT_TRUE(Run([this] { page.Units->SetItemIndex(1); }));
    EXPECT_EQ(GetOption().Units, 1);
}

TEST_F(OptionsTest, TheRightCodeChangesTheModel) {
    StoreCode("47");
    AnswerModelChange("47");
    ASSERT_TRUE(Run([this] { page.Model->SetItemIndex(1); }));
    // Index 1 shows 591 in the dialog, and that number is what goes to the cutter.
    EXPECT_EQ(shownNumber, "591");
    EXPECT_TRUE(masked);
    EXPECT_EQ(Written(), (Texts{".wmodel;591:"}));
    EXPECT_EQ(sim.settings.Read("model"), "591");
    // The code is wiped from the dialog after use.
    EXPECT_TRUE(model.Password->text().isEmpty());
}

struct TRefusedCase {
    const char* name;
    const char* stored; // nullptr: none stored
    const char* typed;
    bool ok;
    bool message;
};

void PrintTo(const TRefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedModelChange : public OptionsTest, public testing::WithParamInterface<TRefusedCase> {};

TEST_P(RefusedModelChange, WritesNoModelAndReselectsTheCutters) {
    const TRefusedCase& c = GetParam();
    if (c.stored) StoreCode(c.stored);
    TScriptedDialogs dialogs;
    // A wrong or missing code gets WrongModelCodeText after OK; Cancel shows no message.
    if (c.message) dialogs.ExpectMessage(WrongModelCodeText);
    AnswerModelChange(c.typed, c.ok);
    // Index 3 asks with 1497; once refused, the page returns to the cutter's model at index 0 and
    // writes nothing.
    ASSERT_TRUE(Run([this] { page.Model->SetItemIndex(3); }));
    EXPECT_EQ(shownNumber, "1497");
    EXPECT_EQ(Written(), Texts{});
    EXPECT_EQ(page.Model->ItemIndex(), 0);
    EXPECT_TRUE(model.Password->text().isEmpty());
}

// Refused cases: a wrong code, a code with extra digits, Cancel, and no stored code at all.
const TRefusedCase refusedCases[] = {
    {"WrongCode", "47", "74", true, true},   {"CodeWithMore", "47", "477", true, true},
    {"Cancelled", "47", "47", false, false}, {"NothingStored", nullptr, "47", true, true},
    {"EmptyStored", "", "", true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedModelChange, testing::ValuesIn(refusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OptionsTest, OtherWritesNoModel) {
    StoreCode("47");
    // Had the dialog opened, the right code would have passed it.
    AnswerModelChange("47");
    ASSERT_TRUE(Run([this] { page.Model->SetItemIndex(4); }));
    // The dialog never showed, so the polling timer is stopped here.
    answer.stop();
    EXPECT_FALSE(opened) << "the model change dialog opened";
    EXPECT_EQ(Written(), Texts{});
    EXPECT_EQ(page.Model->ItemIndex(), 0);
    // A model the table lacks shows as Other and stays untouched.
    ASSERT_TRUE(sim.settings.Force("model", "600"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(page.Model->ItemIndex(), 4);
    EXPECT_EQ(Written(), Texts{});
}

TEST_F(OptionsTest, ALoadStoppedEarlyIsAFailedLoad) {
    // As on the main menu, six silent messages are the first two requests' three tries each; the
    // load stops after the third request, counted from the start.
    SilentFor(6);
    TScriptedDialogs dialogs;
    dialogs.ExpectMessage(ReadParametersErrorText);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Since(0).size(), 3u);
}

// Centimetres chosen here are what the other windows show when they next
// open.
TEST_F(OptionsTest, UnitsReachTheNextShowingOfTheOtherPages) {
    TSetupForm setup;
    TLineMenuFrm line;
    TJoystickFrm jog;
    // Units become centimetres through OK on this page.
    ASSERT_TRUE(Run([this] { page.Units->SetItemIndex(1); }));
    // The page's label as it is when the page waits for the user; Cancel.
    const auto shown = [](TSettingsPage& other, QLabel* label, void (*show)()) {
        std::string text = "(never opened)";
        QTimer look;
        look.setInterval(1);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (!other.isVisible() || !other.isModal() || !other.CancelButton->isEnabled()) return;
            look.stop();
            text = label->text().toStdString();
            other.CancelButton->click();
        });
        look.start();
        show();
        return text;
    };
    EXPECT_EQ(shown(setup, setup.LabelUnitsKnifeOffset, ShowSetupMenu), "0.0025 - 0.254 cm");
    EXPECT_EQ(shown(line, line.LabelXSensorOffset, ShowLineSensorMenu), "-10 to +10 cm");
    EXPECT_EQ(shown(mainMenu, mainMenu.LabelUnitsHoleDistance, ShowMainMenu), "0.025 - 2.54 cm");
    // The joystick frame is shown without a modal wait, so its label is read right after show.
    jog.show();
    EXPECT_EQ(jog.Label4->text().toStdString(), "cm");
    jog.hide();
}
