// On the port "none" every operation returns at once: each item of the
// main window's menus, chosen with the port closed and every dialog
// answered as a user who goes on would, takes less than a second of the
// link's clock, and opens the port, when it needs one, inside its own
// conversation.
#include "PanelFixture.h"

#include "link/Conversation.h"
#include "shared/Dialogs.h"
#include "shared/Option.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <filesystem>
#include <fstream>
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
    void ShowMessage(const std::string&, TDialogKind) override {}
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

class NonePort : public TPanelClockTest {};

TEST_F(NonePort, EveryMenuCommandReturnsWithinASecond) {
    GetOption().Port = "none";
    GetOption().Advanced = true;
    realPorts = true;
    MakeWindows();
    Activate();
    ASSERT_NE(OpenPort(), nullptr);
    TGoingOnDialogs going(dir.Path());
    SetDialogs(&going);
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
    SetDialogs(dialogs.get());
}

} // namespace
