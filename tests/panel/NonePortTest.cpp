// On the port "none" every operation returns at once: each item of the
// main window's menus, chosen with the port closed and every dialog
// answered as a user who goes on would, takes less than a second of the
// link's clock, and opens the port, when it needs one, inside its own
// conversation; so does each button and menu item of the other windows
// that talk to the cutter, and none of them says that it got through.
#include "PanelFixture.h"

#include "link/Conversation.h"
#include "panel/diagnostics/Calibrate.h"
#include "panel/diagnostics/Engineering.h"
#include "panel/diagnostics/LineTest.h"
#include "panel/diagnostics/Memory.h"
#include "panel/diagnostics/grvsensor.h"
#include "panel/diagnostics/motorpos.h"
#include "panel/diagnostics/spare.h"
#include "panel/settings/Dynamic.h"
#include "panel/settings/LineMenu.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/Options.h"
#include "panel/settings/Setup.h"
#include "panel/settings/Tegrion.h"
#include "panel/settings/joystick.h"
#include "shared/Dialogs.h"
#include "shared/Option.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Yes, the offered value, a small file of the test's, a folder of its own.
class TGoingOnDialogs : public TDialogs {
public:
    explicit TGoingOnDialogs(std::filesystem::path d) : dir(std::move(d)) {
        std::ofstream(dir / "picked.plt") << "IN;PU0,0;PD100,100;PU;\r\n";
    }
    void ShowMessage(const std::string& text, TDialogKind) override { said.push_back(text); }
    TDialogButton Ask(const std::string&, TDialogKind,
                      const std::vector<TDialogButton>& buttons) override {
        for (const TDialogButton b : buttons)
            if (b == TDialogButton::Yes || b == TDialogButton::Ok) return b;
        return buttons.empty() ? TDialogButton::Ok : buttons.front();
    }
    std::optional<std::string> InputQuery(const std::string&, const std::string&,
                                          const std::string& value) override {
        return value;
    }
    std::optional<std::string> OpenFile(const std::string&, const std::string&,
                                        const std::string&) override {
        return (dir / "picked.plt").string();
    }
    std::optional<std::string> SaveFile(const std::string&, const std::string& fileName,
                                        const std::string&) override {
        return (dir / std::filesystem::path(fileName).filename()).string();
    }
    std::optional<std::string> PickFolder(const std::string&, const std::string&) override {
        return dir.string();
    }

    // The messages shown, in order.
    std::vector<std::string> said;

private:
    std::filesystem::path dir;
};

// Items whose command runs until the user ends it, or that choose a port.
const char* const untimed[] = {"Read All Sensors Continuously", "Select Port", "&Open Com Port",
                               "&Close Com Port", "No Comm Port"};

bool Untimed(const QString& caption) {
    for (const char* item : untimed)
        if (caption == item) return true;
    return false;
}

void CollectItems(QMenu* menu, const QString& path,
                  std::vector<std::pair<QString, QAction*>>& out) {
    for (QAction* item : menu->actions()) {
        if (item->isSeparator()) continue;
        const QString name = path + " > " + item->text();
        if (item->menu()) {
            CollectItems(item->menu(), name, out);
            continue;
        }
        if (item->isEnabled() && item->isVisible() && !Untimed(item->text()))
            out.emplace_back(name, item);
    }
}

class NonePort : public TPanelClockTest {
protected:
    // The windows of the advanced mode on "none", the port open, every
    // dialog answered as a user who goes on would.
    void StartOnNone() {
        GetOption().Port = "none";
        GetOption().Advanced = true;
        realPorts = true;
        MakeWindows();
        Activate();
        ASSERT_NE(OpenPort(), nullptr);
        going = std::make_unique<TGoingOnDialogs>(dir.Path());
        SetDialogs(going.get());
    }
    void TearDown() override {
        if (going) SetDialogs(dialogs.get());
        TPanelClockTest::TearDown();
    }
    std::unique_ptr<TGoingOnDialogs> going;
};

TEST_F(NonePort, EveryMenuCommandReturnsWithinASecond) {
    StartOnNone();
    ASSERT_FALSE(HasFatalFailure());
    // A modal page or dialog is closed as soon as it is up.
    QTimer closer;
    closer.setInterval(1);
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    closer.start();
    std::vector<std::pair<QString, QAction*>> items;
    for (QAction* top : main->menuBar()->actions()) {
        if (top->menu())
            CollectItems(top->menu(), top->text(), items);
        else if (top->isEnabled() && top->isVisible()) // an item on the bar itself
            items.emplace_back(top->text(), top);
    }
    ASSERT_GT(items.size(), 40u);
    // A command that needs the port opens it inside its own conversation:
    // the open command then runs in it, not in one of its own.
    std::vector<std::string> openedAlone;
    const TMainFrm::TPortMaker make = main->MakePortObject;
    main->MakePortObject = [&](const std::string& port, int baud, uint8_t parity, int dataBits,
                               uint8_t stopBits, int bufferSize, bool noHandshake) {
        if (LinkTalk().Name() == "Open Com Port") openedAlone.push_back(LinkTalk().Name());
        return make(port, baud, parity, dataBits, stopBits, bufferSize, noHandshake);
    };
    for (const auto& [name, item] : items) {
        main->CloseMenuClick(nullptr);
        openedAlone.clear();
        const auto before = GetClock().Steady();
        item->trigger();
        EXPECT_LT(GetClock().Steady() - before, 1s) << name.toStdString();
        EXPECT_TRUE(openedAlone.empty()) << name.toStdString() << " opened the port alone";
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != main && window->isVisible()) window->hide();
    }
    closer.stop();
}

// The main window's close too, with the jog window up that the close
// hides.
TEST_F(NonePort, TheMainWindowClosesWithinASecond) {
    StartOnNone();
    ASSERT_FALSE(HasFatalFailure());
    main->JoyStickMenu->trigger();
    ASSERT_TRUE(JoystickFrm->isVisible());
    const auto before = GetClock().Steady();
    main->close();
    EXPECT_LT(GetClock().Steady() - before, 1s);
    EXPECT_FALSE(JoystickFrm->isVisible());
    EXPECT_TRUE(main->Closing.load());
}

// ---- the other windows that talk to the cutter

// How a window is up while the user clicks in it.
enum class TShown : uint8_t {
    Alone, // on its own once its opener returned
    Modal, // a page in its own loop: the clicks come inside it, and its
           // opener's work after the loop counts to the click
    Loop,  // beside a loop of rounds that its opener runs until the window ends it
};

struct TTalkingWindow {
    const char* name;
    std::function<QWidget*()> window;
    // As the user opens it: an item of the main window's menus or of
    // another window's.
    std::function<void(TMainFrm&)> open;
    TShown shown;
    // Values its buttons need before they talk (none: they would refuse).
    std::function<void()> arrange = nullptr;
};

template <typename T> std::function<QWidget*()> Window(T*& form) {
    return [&form] { return static_cast<QWidget*>(form); };
}

std::function<void(TMainFrm&)> Item(QAction* TMainFrm::*item) {
    return [item](TMainFrm& m) { (m.*item)->trigger(); };
}

// Its own menu bar's item, the engineering window shown.
std::function<void(TMainFrm&)> EngineeringItem(const QString& caption) {
    return [caption](TMainFrm&) {
        EngineeringFrm->show();
        for (QAction* top : EngineeringFrm->MainMenu->actions())
            for (QAction* item : top->menu() ? top->menu()->actions() : QList<QAction*>{})
                if (item->text() == caption) return item->trigger();
        ADD_FAILURE() << "no item " << caption.toStdString();
    };
}

const TTalkingWindow talkingWindows[] = {
    {"Main Menu", Window(MainMenuFrm), Item(&TMainFrm::MainMenuMenu), TShown::Modal},
    {"Line Sensor Menu", Window(LineMenuFrm), Item(&TMainFrm::LineSensorMenu1), TShown::Modal},
    {"Settings", Window(SetupForm), Item(&TMainFrm::SettingsMenu), TShown::Modal},
    {"Options", Window(OptionForm), Item(&TMainFrm::OptionsMenu), TShown::Modal},
    {"Dynamic Force Adjust", Window(DynamicForm), Item(&TMainFrm::DynamicPowerAdjustMenu),
     TShown::Alone},
    {"Calibrate 07", Window(CalibrateFrm), Item(&TMainFrm::Calibrate07Menu), TShown::Modal},
    {"Joy Stick", Window(JoystickFrm), Item(&TMainFrm::JoyStickMenu), TShown::Alone},
    {"Joy Stick in jog mode", Window(JoystickFrm), Item(&TMainFrm::JoyStickMenu), TShown::Alone,
     [] { JoystickFrm->JogSlewCheckBox->setChecked(true); }},
    {"Tegrion Setup", Window(TegrionForm), Item(&TMainFrm::TegrionSetup1), TShown::Modal},
    {"Collect Motor Position", Window(motorposForm), Item(&TMainFrm::CollectMotorPosition1),
     TShown::Alone},
    {"Line Sensor Test", Window(LineTestForm), Item(&TMainFrm::LineSensorTestMenu), TShown::Alone},
    {"SpareOut", Window(SpareForm), Item(&TMainFrm::SpareOutMenu), TShown::Alone},
    {"Tuning (engineering)", Window(EngineeringFrm), Item(&TMainFrm::TuningMenu), TShown::Alone},
    {"Memory Dump", Window(MemoryForm), EngineeringItem("Memory Dump"), TShown::Alone,
     [] {
         MemoryForm->StartAddress->setText("100");
         MemoryForm->NumberOfWords->setText("50");
     }},
    {"Read All Sensors Continuously", Window(GrvSensorForm), Item(&TMainFrm::ReadLoopSensors),
     TShown::Loop},
};

void PrintTo(const TTalkingWindow& row, std::ostream* out) {
    *out << row.name;
}

// A button or menu item of the window.
struct TControl {
    std::string name;
    std::function<void()> use;
};

void CollectControls(QWidget* window, std::vector<TControl>& out) {
    // Push buttons and check boxes act; radio buttons only choose a value.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QCheckBox*>(button)) continue;
        if (!button->isVisible() || !button->isEnabled()) continue;
        const std::string text = button->text().toStdString();
        // The jog arrows show only a picture.
        out.push_back({text.empty() ? "button " + std::to_string(out.size() + 1) : text,
                       [button] { QTest::mouseClick(button, Qt::LeftButton); }});
    }
    for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
        std::vector<std::pair<QString, QAction*>> items;
        for (QAction* top : bar->actions())
            if (top->menu()) CollectItems(top->menu(), top->text(), items);
        for (const auto& [name, item] : items)
            out.push_back({name.toStdString(), [item] { item->trigger(); }});
    }
}

// A text that says a command got through. With no cutter nothing does:
// the one such text allowed is the dump's closing "dump complete", after
// its time-out said that no word came.
std::optional<std::string> FalseSuccess(const std::vector<std::string>& said) {
    for (size_t i = 0; i < said.size(); ++i) {
        const std::string& text = said[i];
        if (text.find("complete") == std::string::npos &&
            text.find("successful") == std::string::npos)
            continue;
        if (text == "dump complete" && i > 0 &&
            said[i - 1].starts_with("timeout receiving characters."))
            continue;
        return text;
    }
    return std::nullopt;
}

class NonePortWindows : public NonePort, public testing::WithParamInterface<TTalkingWindow> {
protected:
    // Up as the user would have it: visible, a page in its own loop, a
    // loop between two rounds.
    bool Ready(const TTalkingWindow& row) {
        QWidget* window = row.window();
        if (!window->isVisible() || LinkTalk().InConversation()) return false;
        return row.shown != TShown::Modal || window->isModal();
    }
    // Ends what the window runs in, once its controls were used.
    void EndIt(const TTalkingWindow& row) {
        QWidget* window = row.window();
        if (!window->isVisible()) return;
        if (row.shown == TShown::Modal) static_cast<QDialog*>(window)->reject();
        if (row.shown == TShown::Loop) QTest::mouseClick(GrvSensorForm->Button1, Qt::LeftButton);
    }
    // Opens the window as the user does and runs inside once it is up;
    // other modal dialogs that come meanwhile are closed.
    void WithWindowUp(const TTalkingWindow& row, const std::function<void()>& inside) {
        bool done = false;
        QTimer step;
        step.setInterval(1);
        QObject::connect(&step, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal != row.window()) {
                if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
                return;
            }
            if (done || row.shown == TShown::Alone || !Ready(row)) return;
            done = true;
            inside();
            EndIt(row);
        });
        step.start();
        row.open(*main);
        for (int i = 0; i < 200 && !done && row.shown == TShown::Alone && !Ready(row); ++i)
            QTest::qWait(1);
        if (!done && row.shown == TShown::Alone && Ready(row)) {
            done = true;
            inside();
        }
        step.stop();
        EXPECT_TRUE(done) << row.name << " never came up";
    }
    // Every window left up is closed, as the user closes it.
    void CloseWindows(const std::string& what) {
        const auto before = GetClock().Steady();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != main && window->isVisible()) window->hide();
        EXPECT_LT(GetClock().Steady() - before, 1s) << "closing after " << what;
    }
};

TEST_P(NonePortWindows, EveryButtonReturnsWithinASecondAndClaimsNoSuccess) {
    const TTalkingWindow& row = GetParam();
    StartOnNone();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> status;
    QObject::connect(main->StatusBar, &QStatusBar::messageChanged,
                     [&](const QString& text) { status.push_back(text.toStdString()); });
    if (row.arrange) row.arrange();
    std::vector<TControl> controls;
    WithWindowUp(row, [&] { CollectControls(row.window(), controls); });
    CloseWindows("the first opening");
    ASSERT_FALSE(controls.empty()) << "no button or item in " << row.name;
    for (const TControl& control : controls) {
        SCOPED_TRACE(control.name);
        going->said.clear();
        status.clear();
        if (row.arrange) row.arrange();
        std::optional<std::chrono::steady_clock::time_point> clicked;
        WithWindowUp(row, [&] {
            clicked = GetClock().Steady();
            control.use();
        });
        // From the click, the page's or loop's end included.
        ASSERT_TRUE(clicked);
        EXPECT_LT(GetClock().Steady() - *clicked, 1s);
        EXPECT_EQ(FalseSuccess(going->said), std::nullopt);
        for (const std::string& text : status)
            EXPECT_EQ(text.find("Busy:"), std::string::npos) << text;
        CloseWindows(control.name);
    }
    // What a button started the window's close has ended.
    EXPECT_FALSE(motorposForm->Collecting());
    EXPECT_FALSE(LinkTalk().InConversation());
}

INSTANTIATE_TEST_SUITE_P(Table, NonePortWindows, testing::ValuesIn(talkingWindows),
                         [](const auto& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

} // namespace
