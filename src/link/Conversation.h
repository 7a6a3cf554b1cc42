#pragma once
// One conversation with the cutter at a time. The link's waits process
// events, so a click, a timer or another window could start talking to the
// cutter inside another command's wait; the two exchanges would then share
// one input queue. Whatever talks to the cutter holds a conversation of the
// link for its whole run. It is refused when it is asked for from an event
// handled inside another conversation's wait (a deeper event nesting, see
// shared/EventNesting.h), so no window needs a flag of its own.
//
// The conversation belongs to the link (TLinkTalk, held by the main link),
// not to a port: it exists before any port is opened, the port is opened or
// prepared inside it, and it outlives the port it began on. Every primitive
// of TSerial opens one too (one per exchange, TPrimitiveTalk), so a caller
// that opened none is guarded all the same. Owed stops live here as well,
// so no port close or change drops one. The state is the user-interface
// thread's; on other threads a conversation always passes.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TSerial;

// True on the user-interface thread, or when there is no main link.
bool OnUiThread();

enum class TTalk : uint8_t {
    Command,   // a menu command or a button: a refusal names what is busy
    SendOnly,  // a command that only sends (Send File): a capture's stream lets it go
    Poll,      // a timer's round: a refusal skips it silently
    Interject, // Pause, Continue, Cancel Job: may send inside another's wait
    Read,      // the link's own reading primitives
    Send,      // the link's own send_text
    Round,     // one round of a loop: a command chosen inside it is kept for its end
};

// What the port needs before the conversation's first request.
enum class TReady : uint8_t {
    AsItIs,       // the port as found; none is opened
    Opened,       // EnsurePortOpen
    ShortTimeout, // SetShortTimeout: opened, a 2 s time-out
    Prepared      // PreparePort: error state cleared, 2 s time-out
};

// How a stop goes out.
enum class TStopKind : uint8_t {
    Exchange, // a request with its retries
    Once,     // one exchange, no retry
    SendOnly, // its bytes alone (a plain-text command with no answer)
};

// The link's conversation state and its owed stops.
class TLinkTalk {
public:
    bool InConversation() const { return depth >= 0; }
    // A conversation runs at the calling depth on the user-interface thread:
    // what asks for one there is part of it.
    bool RunsHere() const;
    // What runs now ("" for none) and since when.
    const std::string& Name() const { return name; }
    std::chrono::steady_clock::time_point Since() const { return since; }
    // A primitive called now on this thread would not be refused (a held
    // stream aside, which is the port's).
    bool MayTalk() const;
    // What runs is one round of a loop (TTalk::Round): a command chosen
    // inside its waits is kept and runs when it ends.
    bool KeepsChoices() const { return InConversation() && keeps; }
    // A stop (slew, capture, scan) is never dropped: it is exchanged at
    // once, or owed and sent as the next bytes once the exchange in flight
    // ends, on the main window's port of that moment (the asking port when
    // there is no main window). With no port it stays owed.
    void SendStop(const std::shared_ptr<TSerial>& asking, const std::string& text, int max,
                  TStopKind kind = TStopKind::Exchange);
    size_t QueuedStops() const { return stops.size(); }
    // Sends the queued stops when nothing of another's is in flight.
    void FlushStops();
    // A motion or a stream runs that only this stop ends (a slew, a
    // capture): it is owed from now on, and paid before any port is closed
    // or replaced or the main window closes. SendStop of the same text
    // pays it as well.
    void Owe(const std::string& text, int max, TStopKind kind = TStopKind::Exchange);
    bool Owes(const std::string& text) const;
    // Every stop owed or queued goes out now on the port of the moment (the
    // abort rule does not hold them); those that cannot go stay queued.
    void PayOwed();
    // Runs work once no conversation runs (see AfterConversation).
    void After(std::function<void()> work);

private:
    friend class TConversation;
    friend class THeldStops;
    struct TOwedStop {
        std::string text;
        int max;
        TStopKind kind;
        std::weak_ptr<TSerial> asking;
    };
    void RunAfter();
    static void Exchange(TSerial& port, const TOwedStop& stop);

    int depth = -1;        // event nesting where it was opened; -1: none
    int count = 0;         // opens alive at that depth
    int primitives = 0;    // primitives under way at that depth
    int interjection = -1; // depth of an interjection under way
    bool flushing = false;
    bool runningAfter = false;
    bool keeps = false; // opened as a loop's round
    int stopsHeld = 0;  // THeldStops alive
    std::string name;
    std::chrono::steady_clock::time_point since{};
    std::deque<TOwedStop> stops;
    std::deque<TOwedStop> owed; // running; not yet asked for
    std::deque<std::function<void()>> after;
};

// The one door to a port that may not be open yet, for code that runs
// inside a command's conversation without holding its object (a page's
// helpers, a backup's sections): the port readied in a conversation of the
// calling depth, the one that runs there (no object of its own) or one
// opened for the call when none does. When a conversation runs further
// out, nothing is opened and the port is as found: the caller's own
// exchange is refused and says "busy>". Null when there is no port.
std::shared_ptr<TSerial> ReadiedPort(const std::string& name, TReady ready);

// The main link's conversation state; a process-wide one when there is no
// main link.
TLinkTalk& LinkTalk();

// Runs work on the user-interface thread as soon as no conversation runs
// (at once when none does), in the order asked, before any later
// conversation starts; each item may open a conversation of its own.
void AfterConversation(std::function<void()> work);

// While cut data goes out in pieces, a stop asked for waits for its end:
// bytes of its own between two pieces would land inside an instruction of
// the cut. Stops owed before go out when it is made; when it goes, the
// ones held go out as the next bytes.
class THeldStops {
public:
    explicit THeldStops(TSerial& port);
    ~THeldStops();
    THeldStops(const THeldStops&) = delete;
    THeldStops& operator=(const THeldStops&) = delete;
};

class TConversation {
public:
    // A command's conversation, asked for before its port is opened or
    // prepared: a refused one leaves the port's error state and time-out
    // alone. It talks on the main window's port of the moment.
    explicit TConversation(std::string name, TReady ready = TReady::AsItIs,
                           TTalk kind = TTalk::Command);
    // A conversation on a given port (the link's primitives).
    TConversation(const std::shared_ptr<TSerial>& port, std::string name,
                  TTalk kind = TTalk::Command);
    TConversation(TSerial* port, std::string name, TTalk kind = TTalk::Command);
    ~TConversation();
    TConversation(const TConversation&) = delete;
    TConversation& operator=(const TConversation&) = delete;

    // Granted, with a port to talk on.
    explicit operator bool() const;
    // Another conversation runs: nothing was done (a command's refusal
    // shown). The caller takes it as a failure and changes no flag.
    bool refused() const { return role == TRole::Refused; }
    // The port it talks on; read it again after every wait.
    std::shared_ptr<TSerial> Port() const;
    // Readies the port later in the run (a command that asks for its file
    // first opens no port before); null when there is none or refused.
    std::shared_ptr<TSerial> Ready(TReady ready);

private:
    enum class TRole : uint8_t { Free, Opened, Joined, Interjected, Refused };
    void Open(std::string name, TSerial* found);
    void Refuse(const std::string& name, TSerial* found);

    std::shared_ptr<TSerial> held;
    TSerial* port = nullptr;
    bool ownPort = false; // talks on the given port, not the main window's
    TTalk kind;
    TRole role = TRole::Free;
    int outerInterjection = -1;
};

// The conversation of one of the link's primitives. A primitive that
// another one of the same port calls at the same event nesting (a try of
// a retry, the send and the read of an exchange) is part of that one's
// exchange: it makes no conversation of its own, which would join it and
// change nothing.
class TPrimitiveTalk {
public:
    TPrimitiveTalk(TSerial* port, const std::string& text, TTalk kind);
    ~TPrimitiveTalk();
    TPrimitiveTalk(const TPrimitiveTalk&) = delete;
    TPrimitiveTalk& operator=(const TPrimitiveTalk&) = delete;

    // Granted: the primitive may talk.
    explicit operator bool() const { return !own || bool(*own); }

    struct TRunning {
        const TSerial* port = nullptr;
        int depth = -1;
        TTalk kind = TTalk::Read;
    };

private:
    std::optional<TConversation> own;
    TRunning outer;
    bool marked = false;
};
