#pragma once
// The panel's windows on the offscreen platform against an in-memory
// cutter, with a registry, a data folder and a device tree of the test's
// own, scripted dialogs and a scripted port selection window.
#include "FakeClock.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "link/serial.h"
#include "panel/MainForm.h"
#include "panel/PanelWindows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The cutter end of the test's port: it records what the port writes,
// refuses the first opens when told to, and runs a reader thread of its
// own while open, so that closing can be seen to join it.
class TTestCutter {
public:
    int failOpens = 0;
    // Called at every open attempt with its number (from 1).
    std::function<void(int attempt)> onOpen;

    int Opens() const { return opens.load(); }
    bool IsOpen() const { return open.load(); }
    bool ReaderRunning() const { return reader.joinable(); }
    int ReadersJoined() const { return joined.load(); }
    std::string Written();

    bool Open();
    void Close();
    int Write(const char* data, int size);

private:
    std::atomic<int> opens{0};
    std::atomic<bool> open{false};
    std::atomic<bool> stop{false};
    std::atomic<int> joined{0};
    std::thread reader;
    std::mutex lock;
    std::string written;
};

class QPushButton;
class TSimProcess;
class TLoopWatch;

class TPanelTest : public testing::Test {
protected:
    TPanelTest();
    ~TPanelTest() override;
    void SetUp() override;
    void TearDown() override;

    // Makes the 25 windows; the port object of every open command is a
    // port on the test cutter.
    void MakeWindows();
    // The first activation, with the choices of the port selection window
    // scripted: each entry is the index to choose, or -1 for Cancel.
    void Activate();
    // The manual addresses that the port selection window lists.
    void SetManualPorts(const std::vector<std::string>& ports);
    // The open command from code, the port opened and wired.
    std::shared_ptr<TSerial> OpenPort();
    // The log file as it is now.
    std::string LogText();
    // Its whole lines from byte offset from on but the device list's, each
    // without its time stamp ("16.22:02:16.221:") and line end.
    std::vector<std::string> LogLinesFrom(size_t from);
    // End to end: the simulator's pty declared as COM30, the open command
    // making the program's own port objects, the windows made and the
    // first activation run. False, with nothing declared, when the
    // simulator has no pty. COM30 is forgotten at the end of the test.
    bool MakeWindowsOnSimulator(const TSimProcess& sim);
    // The same on the network: the simulator listening at address (a
    // loopback address of the test's own) is the port "lan" + address.
    // False when the port chosen is another.
    bool MakeWindowsOnNetworkSimulator(const std::string& address);

    TTempDir dir;
    std::unique_ptr<TScopedEnv> registryRoot;
    std::unique_ptr<TScopedEnv> dataHome;
    std::unique_ptr<TScriptedDialogs> dialogs;
    std::unique_ptr<TPanelWindows> windows;
    TMainFrm* main = nullptr;
    std::shared_ptr<TTestCutter> cutter = std::make_shared<TTestCutter>();
    int portsMade = 0;
    // The open command makes the program's own port object (end to end).
    bool realPorts = false;
    // Answers of the port selection window, in order, and how often it came.
    std::vector<int> selectionAnswers;
    int selectionsShown = 0;
    bool simulatorDeclared = false;

private:
    // Held to for the whole test: no open outside a conversation, no event
    // loop beside the one primitive.
    uint64_t opensOutsideBefore = 0;
    std::unique_ptr<TLoopWatch> loopWatch;
};

// The fixture on the test clock: every wait of the link passes at once.
class TPanelClockTest : public TPanelTest {
protected:
    TScopedFakeClock clock;
};

// The item of a window's menu bar, by the captions a user reads, with the
// menu that holds it; nulls when there is none.
std::pair<QMenu*, QAction*> MenuItem(QMenuBar* bar, const QString& title, const QString& item);

// A "move ... click OK" prompt as the Qt dialogs show it, modal (run it
// where the scripted dialogs show the prompt): once it is up and no
// conversation runs, the arrow of the jog window is clicked as the window
// system delivers a click, and OK is pressed once moved() holds (or after
// 10 s). True when the jog window was up at the click.
bool JogDuringAPrompt(QPushButton* arrow, const std::function<bool()>& moved);
