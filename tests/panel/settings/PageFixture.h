#pragma once
// A settings page offscreen over a recording port whose cutter answers
// from the simulator's settings table (or from a list put in front of it),
// with the main settings page that holds the shared operations.
#include "FakeClock.h"
#include "RecordingPort.h"
#include "panel/settings/MainMenu.h"
#include "shared/Option.h"
#include "shared/utils.h"
#include "sim/SimCutter.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using Texts = std::vector<std::string>;

// The main window's port, a recording port whose cutter answers from a
// list put in front (replies), else from the simulator's settings table;
// silent, it answers nothing. onMessage sees every message first.
class TSimPortTest : public testing::Test {
protected:
    void SetUp() override {
        cutter->answer = [this](TScriptedCutter& c, const std::string& message) {
            if (onMessage) onMessage(message);
            if (silent) return;
            if (!replies.empty()) {
                c.Say(replies.front() + "\r");
                replies.pop_front();
            } else if (std::optional<std::string> reply = sim.Answer(message)) {
                c.Say(*reply + "\r");
            }
        };
        main.link.make_port = [this] { return MakeRecordingPort(cutter); };
        main.link.OpenPort();
        port = std::static_pointer_cast<TRecordingPort>(main.link.ComPort());
    }
    void TearDown() override {
        SetDynamicForceActive(nullptr);
        port.reset();
        main.link.SetComPort(nullptr);
    }

    // The cutter says nothing to the first messages (each try of a request
    // is one), then answers every one from the simulator.
    void SilentFor(int messages) {
        cutter->answer = [this, messages, heard = 0](TScriptedCutter& c,
                                                     const std::string& message) mutable {
            if (++heard > messages) c.Say(*sim.Answer(message) + "\r");
        };
    }

    // Keys typed into the edit (its text replaced) from the wait of the
    // next request that ends in `request`, before its reply is taken; then
    // typedDuring holds.
    void TypeDuring(std::string request, QLineEdit* edit, std::string text) {
        typedDuring = false;
        typeAfter = std::move(request);
        onMessage = [this](const std::string& message) {
            if (typeAfter.empty() || !message.ends_with(typeAfter)) return;
            typeAfter.clear();
            typeDue = true;
        };
        main.link.each_pump = [this, edit, text = std::move(text)] {
            if (!std::exchange(typeDue, false)) return;
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromStdString(text));
            typedDuring = true;
        };
    }

    // The requests from the mark on.
    void Mark() { mark = port->requests.size(); }
    Texts Sent() const { return Since(mark); }
    Texts Since(size_t first) const {
        Texts texts;
        for (size_t i = first; i < port->requests.size(); ++i)
            texts.push_back(port->requests[i].text);
        return texts;
    }

    TOwnSettings own;
    TScopedFakeClock clock;
    TScopedMainLink main;
    TSimCutter sim;
    bool silent = false;
    std::deque<std::string> replies;
    std::function<void(const std::string&)> onMessage;
    std::string typeAfter;
    bool typeDue = false, typedDuring = false;
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
    std::shared_ptr<TRecordingPort> port;
    size_t mark = 0;
};

template <typename TPage> class TPageTest : public TSimPortTest {
protected:
    void SetUp() override {
        SetLocaleSeparators('.', '-');
        GetOption().Units = 0;
        GetOption().Advanced = false;
        TSimPortTest::SetUp();
    }
    void TearDown() override {
        GetOption().Units = 0;
        GetOption().Advanced = false;
        TSimPortTest::TearDown();
    }
    // Runs the page; while it is open modally `edit` runs, then OK or
    // Cancel is pressed. False when the page never opened modally.
    bool Run(std::function<void()> edit = {}, bool ok = true) {
        bool opened = false;
        QTimer press;
        press.setSingleShot(true);
        QObject::connect(&press, &QTimer::timeout, [&] {
            if (!page.isVisible() || !page.isModal()) return;
            opened = page.OKButton->isEnabled() && page.CancelButton->isEnabled();
            if (edit) edit();
            if (!page.isVisible()) return;
            requestsAtOK = port->requests.size();
            (ok ? page.OKButton : page.CancelButton)->click();
        });
        press.start(0);
        requestsAtOK = 0;
        loadStart = port->requests.size();
        ShowPage();
        return opened;
    }
    virtual void ShowPage() = 0;
    // The requests since OK was pressed.
    Texts Written() const { return Since(requestsAtOK); }
    // The write requests (".w") since the page was shown.
    Texts Writes() const {
        Texts texts;
        for (const std::string& text : Since(loadStart))
            if (text.rfind(".w", 0) == 0) texts.push_back(text);
        return texts;
    }

    TMainMenuFrm mainMenu;
    TPage page;
    size_t requestsAtOK = 0;
    size_t loadStart = 0;
};
