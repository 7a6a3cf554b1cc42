// Every nested event loop the panel runs, each run for real: a handler
// that runs inside it (a timer's conversation) runs one nesting deeper, so
// while another conversation is open it is refused instead of joining it.
#include "PanelFixture.h"
#include "ScriptedPort.h"

#include "link/Conversation.h"
#include "panel/diagnostics/Calibrate.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/Model.h"
#include "panel/settings/SettingsPage.h"
#include "panel/settings/Tegrion.h"
#include "shared/EventNesting.h"
#include "shared/ExceptionReporting.h"
#include "shared/Option.h"
#include "shared/ui/QtDialogs.h"
#include "shared/ui/progress.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

class NestedLoops;

struct TLoopRow {
    const char* name;
    // The loop is a modal window's: the timer acts once one is up, and
    // closes it.
    bool modal;
    // Windows made, dialogs expected.
    std::function<void(NestedLoops&)> arrange;
    std::function<void(NestedLoops&)> run;
};

void PrintTo(const TLoopRow& row, std::ostream* out) {
    *out << row.name;
}

class NestedLoops : public TPanelTest, public testing::WithParamInterface<TLoopRow> {
protected:
    // A port that answers at once, so that pages and dialogs get to their
    // loops; the rows of the open command's wait use the test cutter.
    void MakeWindowsOnNone() {
        GetOption().Port = "none";
        realPorts = true;
        MakeWindows();
        ASSERT_NE(OpenPort(), nullptr);
    }

public:
    TPanelTest& Fixture() { return *this; }
    TScriptedDialogs& Dialogs() { return *dialogs; }
    TMainFrm& Main() { return *main; }
    std::shared_ptr<TTestCutter>& Cutter() { return cutter; }
    void OnNone() { MakeWindowsOnNone(); }
    std::shared_ptr<TSerial> Open() { return OpenPort(); }
    // A cutter that answers every request, and the head's position.
    void OnAnsweringCutter() {
        answering->threaded = true;
        answering->answer = [](TScriptedCutter& c, const std::string& message) {
            // Plot commands get no answer, as from a cutter: a stray one
            // arriving late would be taken for the next request's reply.
            if (!message.starts_with("\x1b.")) return;
            // The jog window the prompts show reads its settings too.
            c.Say(message.ends_with(".vposition:")  ? "0,0\r"
                  : message.ends_with(".vjoyslew:") ? "10\r"
                  : message.ends_with(".vjog:")     ? "1\r"
                                                    : "0\r");
        };
        MakeWindows();
        main->MakePortObject = [this](const std::string& name, int, uint8_t, int, uint8_t, int,
                                      bool) { return MakeScriptedPort(answering, name); };
        ASSERT_NE(OpenPort(), nullptr);
    }
    std::shared_ptr<TScriptedCutter> answering = std::make_shared<TScriptedCutter>();
    void MakeTestWindows() { MakeWindows(); }
};

const char* const calibrationPrompts[] = {
    "Load media with printed form and move joystick to lower right corner\r\nof printed "
    "square and click ok (min x, min y)",
    "Move joystick to upper right corner\r\nof printed square and click ok (max x, min y)",
    "Move joystick to upper left corner\r\nof printed square and click ok (max x, max y)"};

const TLoopRow loopRows[] = {
    {"ProcessMessages", false, [](NestedLoops& t) { t.OnNone(); },
     [](NestedLoops&) { ProcessMessages(); }},
    {"OpenCommandsWait", false,
     [](NestedLoops& t) {
         t.MakeTestWindows();
         t.Cutter()->failOpens = 1;
     },
     [](NestedLoops& t) { EXPECT_NE(t.Open(), nullptr); }},
    {"SettingsWait", false, [](NestedLoops& t) { t.OnNone(); },
     [](NestedLoops&) { WaitProcessingEvents(60ms); }},
    {"ProgressWindow", false, [](NestedLoops& t) { t.OnNone(); },
     [](NestedLoops&) { GetProgressFrm()->SetProgress(0.5); }},
    {"MessageBox", true, [](NestedLoops& t) { t.OnNone(); },
     [](NestedLoops&) { TQtDialogs().ShowMessage("a message", TDialogKind::Information); }},
    {"ExceptionReport", true, [](NestedLoops& t) { t.OnNone(); },
     [](NestedLoops&) { ReportException("NestedLoopsTest", "a report", nullptr, 1); }},
    {"ModelChange", true, [](NestedLoops& t) { t.OnNone(); },
     [](NestedLoops&) { ModelForm->ConfirmModelChange("2"); }},
    {"PortSelection", true, [](NestedLoops& t) { t.OnNone(); },
     [](NestedLoops& t) { TMainFrm::ExecPortSelection(*t.Main().usbdevform); }},
    {"SettingsPage", true, [](NestedLoops& t) { t.OnNone(); },
     [](NestedLoops&) { ShowMainMenu(); }},
    {"TegrionSetup", true,
     [](NestedLoops& t) {
         t.OnNone();
         t.Dialogs().ExpectMessage(LostCommunicationText);
     },
     [](NestedLoops&) { ShowTegrionSetup(); }},
    {"CalibrationNumbers", true, [](NestedLoops& t) { t.OnNone(); },
     [](NestedLoops&) {
         CalibrateFrm->DigitizeMode = false;
         CalibrateFrm->Calibrate();
     }},
    {"CalibrationPreview", true,
     [](NestedLoops& t) {
         t.OnAnsweringCutter();
         t.Dialogs()
             .ExpectInput("Enter units of measure (inch, mm)", "inch")
             .ExpectInput("X size of printed square", "10")
             .ExpectInput("Y size of printed square", "10");
         for (const char* prompt : calibrationPrompts)
             t.Dialogs().ExpectMessage(prompt);
         t.Dialogs().ExpectAsk("Preview calibration numbers?", TDialogButton::Yes);
     },
     [](NestedLoops&) {
         CalibrateFrm->DigitizeMode = true;
         CalibrateFrm->Calibrate();
     }},
};

TEST_P(NestedLoops, AHandlerInsideRunsOneNestingDeeperAndIsRefusedByTheOuterConversation) {
    const TLoopRow& row = GetParam();
    row.arrange(*this);
    if (HasFatalFailure()) return;
    std::optional<int> depth;
    bool refused = false;
    QTimer inside;
    inside.setInterval(1);
    QObject::connect(&inside, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (depth || (row.modal && !modal)) return;
        depth = EventNesting();
        refused = TConversation("timer", TReady::AsItIs, TTalk::Poll).refused();
        inside.stop();
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
    {
        const TConversation outer("outer", TReady::AsItIs);
        ASSERT_FALSE(outer.refused());
        inside.start();
        row.run(*this);
        inside.stop();
    }
    ASSERT_TRUE(depth.has_value()) << "the loop never ran";
    EXPECT_EQ(*depth, 1);
    EXPECT_TRUE(refused);
    EXPECT_EQ(EventNesting(), 0);
    EXPECT_FALSE(LinkTalk().InConversation());
}

INSTANTIATE_TEST_SUITE_P(Table, NestedLoops, testing::ValuesIn(loopRows),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
