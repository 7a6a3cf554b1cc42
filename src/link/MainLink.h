#pragma once
// The link's view of the main window: the flags every wait obeys, the one
// port object, the open command, the event pump, notices to the
// user-interface thread, the terminal lines and the progress windows. The
// main window implements it with Qt; the link and its tests need no window.
// Time comes from GetClock() (platform/Clock.h), as everywhere.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TSerial;
class TLinkTalk;
enum class TNestedLoop : uint8_t;

// The terminal screen lines, line 0 first.
using TTerminalLines = std::deque<std::string>;

// A progress window as the link sees it (the shared "Transmit Progress"
// window, or the temporary one of a long message).
class TLinkProgress {
public:
    virtual ~TLinkProgress() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual bool IsShown() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // A fraction from 0 to 1; processes pending events, like the window.
    virtual void SetProgress(double fraction) = 0;
};

// Posted to the user-interface thread from any thread.
enum class TLinkNotice {
    CharLog,      // a character-log list holds entries (the design's WM_USER)
    ExchangeDone, // a send_and_read_retry ended (WM_EXCHANGE_DONE)
    ComPresence,  // the presence of COM1 to COM30 changed (WM_COM_PRESENCE)
};

class TMainLink {
public:
    // Made on the user-interface thread, which it remembers.
    TMainLink();
    virtual ~TMainLink();
    TMainLink(const TMainLink&) = delete;
    TMainLink& operator=(const TMainLink&) = delete;

    // Set by "Cancel Job" and cleared by the main window's timer; every
    // wait of the link stops while it is set.
    std::atomic<bool> CancelRequested{false};
    // The window is closing; every wait of the link stops.
    std::atomic<bool> Closing{false};
    // A stop goes out now: neither flag above holds its exchange.
    std::atomic<bool> StopsGoing{false};

    // The one port object (null when there is none). A wait keeps its own
    // reference, so replacing or clearing the port never frees an object in
    // use; the object that is no longer named is detached: its waits stop
    // and it never reopens. Every stop owed goes out on the old port before
    // it goes.
    std::shared_ptr<TSerial> ComPort() const;
    void SetComPort(std::shared_ptr<TSerial> port);
    bool IsComPort(const TSerial* port) const;

    // Guards TerminalLines and the port's terminal fields; re-entrant.
    std::recursive_mutex TerminalLock;
    TTerminalLines TerminalLines;

    // The open command with no sender: makes, opens and wires ComPort.
    virtual void OpenPort() = 0;
    // Processes pending window events; only ever called on the
    // user-interface thread (through ProcessMessages).
    virtual void ProcessPendingEvents() = 0;
    // Runs a nested event loop (RunNestedLoop, one nesting deeper); the
    // main window holds the input of a round inside a conversation.
    virtual int RunNested(TNestedLoop kind, const std::function<int()>& loop) {
        (void)kind;
        return loop();
    }
    // Adds a link message to the terminal and the log (the port's OnText).
    virtual void AddText(const std::string& text, bool stamped) = 0;
    // Thread-safe: the notice is handled later on the user-interface thread.
    virtual void PostNotice(TLinkNotice notice) = 0;
    // A command was refused because the named conversation runs: the
    // status line says so ("Busy: Save Settings").
    virtual void ShowBusy(const std::string& running) { (void)running; }
    // The shared progress window, or null when the program has none.
    virtual TLinkProgress* SharedProgress() { return nullptr; }
    // A new progress window placed just below the shared one, freed by the
    // caller; null when none can be made.
    virtual std::unique_ptr<TLinkProgress> MakeProgressBelowShared() { return nullptr; }

    bool IsUiThread() const { return std::this_thread::get_id() == uiThread; }

    // The link's one conversation (Conversation.h): it belongs to the link,
    // not to a port, so it exists before a port is opened and outlives the
    // port it began on.
    TLinkTalk& Talk() { return *talk; }
    bool InConversation() const;
    // What runs now ("" for none) and since when.
    const std::string& ConversationName() const;
    std::chrono::steady_clock::time_point ConversationSince() const;

private:
    std::thread::id uiThread;
    std::unique_ptr<TLinkTalk> talk;
    mutable std::mutex portLock;
    std::shared_ptr<TSerial> comPort;
};

// The main window in use, or null (the link then waits without events and
// has no port object of its own). The caller keeps ownership.
TMainLink* GetMainLink();
void SetMainLink(TMainLink* link);

// The one event hook of the link's waits: processes pending events on the
// user-interface thread, does nothing on any other thread. The events run
// one nesting deeper; when a conversation of the link is open, whatever they
// did to the port's flags, counts, time-out and modes is undone afterwards.
void ProcessMessages();

// Lets the time pass on the panel's clock with the windows kept alive
// (events processed at least every 50 ms).
void WaitProcessingEvents(std::chrono::milliseconds duration);
