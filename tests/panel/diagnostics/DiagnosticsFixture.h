#pragma once
// Diagnostics windows offscreen against a scripted cutter on the test
// clock, with scripted dialogs; the cutter answers from a function.
#include "FakeClock.h"
#include "ScriptedDialogs.h"
#include "ScriptedPort.h"
#include "TempDir.h"
#include "shared/Option.h"
#include "shared/utils.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class TDiagnosticsTest : public testing::Test {
protected:
    void SetUp() override {
        SetLocaleSeparators('.', '-');
        savedDirectory = GetOption().Directory;
        GetOption().Directory = dir.Path() + "/";
        cutter->answer = [this](TScriptedCutter& c, const std::string& message) {
            if (reply) c.Say(reply(message));
        };
        link().make_port = [this] { return MakeScriptedPort(cutter); };
        link().OpenPort();
    }
    void TearDown() override {
        link().SetComPort(nullptr);
        GetOption().Directory = savedDirectory;
    }
    TFakeMainLink& link() { return main.link; }
    std::shared_ptr<TSerial> port() { return link().ComPort(); }
    // The messages the cutter received, escape characters shown as "^".
    std::vector<std::string> Messages() {
        std::vector<std::string> shown = cutter->Messages();
        for (std::string& m : shown)
            for (char& c : m)
                if (c == 27) c = '^';
        return shown;
    }

    TScopedFakeClock clock;
    TScopedMainLink main;
    TScriptedDialogs dialogs;
    TTempDir dir;
    std::shared_ptr<TScriptedCutter> cutter = std::make_shared<TScriptedCutter>();
    // What the cutter says to a message; null: nothing.
    std::function<std::string(const std::string&)> reply;
    std::string savedDirectory;
};
