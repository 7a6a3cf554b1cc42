#include "link/Conversation.h"

#include "link/MainLink.h"
#include "link/serial.h"
#include "platform/Clock.h"
#include "shared/EventNesting.h"
#include "shared/LogOutput.h"
#include "shared/StringUtils.h"

#include <utility>

bool OnUiThread() {
    TMainLink* link = GetMainLink();
    return !link || link->IsUiThread();
}

namespace {

bool Reads(TTalk kind) {
    return kind != TTalk::Interject && kind != TTalk::Send && kind != TTalk::SendOnly;
}

bool Primitive(TTalk kind) {
    return kind == TTalk::Read || kind == TTalk::Send;
}

} // namespace

TLinkTalk& LinkTalk() {
    static TLinkTalk processWide;
    TMainLink* link = GetMainLink();
    return link ? link->Talk() : processWide;
}

void AfterConversation(std::function<void()> work) {
    LinkTalk().After(std::move(work));
}

// ---- the link's state

bool TLinkTalk::MayTalk() const {
    if (!OnUiThread() || depth < 0) return true;
    return EventNesting() == depth;
}

bool TLinkTalk::RunsHere() const {
    return depth >= 0 && OnUiThread() && EventNesting() == depth;
}

void TLinkTalk::SendStop(const std::shared_ptr<TSerial>& asking, const std::string& text, int max,
                         TStopKind kind) {
    if (!OnUiThread()) {
        if (asking) Exchange(*asking, {text, max, kind, asking});
        return;
    }
    std::erase_if(owed, [&](const TOwedStop& o) { return o.text == text; });
    stops.push_back({text, max, kind, asking});
    if (MayTalk() && primitives == 0 && stopsHeld == 0) {
        FlushStops();
        if (stops.empty()) return;
    }
    GetLog()->Write("stop queued>" + CutForEcho(text), true, true);
}

void TLinkTalk::FlushStops() {
    if (flushing || stops.empty() || stopsHeld > 0 || !OnUiThread()) return;
    if (depth >= 0 && (EventNesting() != depth || primitives > 0)) return;
    flushing = true;
    while (!stops.empty()) {
        TOwedStop stop = stops.front();
        std::shared_ptr<TSerial> port = GetMainLink() ? MainComPort() : stop.asking.lock();
        if (!port) break; // owed until a port exists
        stops.pop_front();
        // The stop's own result is not the conversation's it went out in,
        // and its answer is a line even inside a binary stream's modes.
        const TSerial::TPortState state = port->save_state();
        if (port->binary_mode.load()) port->set_binary_mode(false);
        const uint64_t written = port->bytes_written.load();
        Exchange(*port, stop);
        port->restore_state(state);
        // Its device went: it stays owed, first to go when the port opens
        // again.
        if (!port->is_none() && port->bytes_written.load() == written) {
            stops.push_front(std::move(stop));
            break;
        }
    }
    flushing = false;
}

void TLinkTalk::Exchange(TSerial& port, const TOwedStop& stop) {
    // A stop goes out while the window closes or a job is cancelled too.
    TMainLink* link = GetMainLink();
    const bool outer = link && link->StopsGoing.exchange(true);
    std::string reply;
    // A stream's reader alone reads: its stop's bytes still go out.
    if (stop.kind == TStopKind::SendOnly || port.stream_held_elsewhere())
        port.send_text(stop.text);
    else if (stop.kind == TStopKind::Once)
        port.send_and_read(stop.text, stop.max, reply);
    else
        port.send_and_read_retry(stop.text, stop.max, reply);
    if (link && !outer) link->StopsGoing.store(false);
}

void TLinkTalk::Owe(const std::string& text, int max, TStopKind kind) {
    if (!Owes(text)) owed.push_back({text, max, kind, {}});
}

bool TLinkTalk::Owes(const std::string& text) const {
    for (const TOwedStop& o : owed)
        if (o.text == text) return true;
    return false;
}

void TLinkTalk::PayOwed() {
    for (TOwedStop& o : owed) {
        o.asking = MainComPort();
        stops.push_back(std::move(o));
    }
    owed.clear();
    // The port goes: whatever waits on it is abandoned, so the stops go out
    // now, at whatever nesting this runs, and between a cut's pieces too
    // (nothing more of the cut follows).
    const int outerDepth = std::exchange(depth, depth < 0 ? depth : EventNesting());
    const int outerPrimitives = std::exchange(primitives, 0);
    const int outerHeld = std::exchange(stopsHeld, 0);
    FlushStops();
    depth = outerDepth;
    primitives = outerPrimitives;
    stopsHeld = outerHeld;
}

void TLinkTalk::After(std::function<void()> work) {
    after.push_back(std::move(work));
    RunAfter();
}

void TLinkTalk::RunAfter() {
    if (runningAfter || !OnUiThread()) return;
    runningAfter = true;
    while (!InConversation() && !after.empty()) {
        std::function<void()> work = std::move(after.front());
        after.pop_front();
        work();
    }
    runningAfter = false;
}

// ---- held stops

THeldStops::THeldStops(TSerial&) {
    TLinkTalk& talk = LinkTalk();
    // Those asked for before go out first.
    talk.FlushStops();
    ++talk.stopsHeld;
}

THeldStops::~THeldStops() {
    TLinkTalk& talk = LinkTalk();
    if (--talk.stopsHeld == 0) talk.FlushStops();
}

// ---- one conversation

TConversation::TConversation(std::string name, TReady ready, TTalk k) : kind(k) {
    const std::shared_ptr<TSerial> found = MainComPort();
    Open(std::move(name), found.get());
    Ready(ready);
}

TConversation::TConversation(const std::shared_ptr<TSerial>& p, std::string name, TTalk k)
    : held(p), port(p.get()), ownPort(true), kind(k) {
    if (port) Open(std::move(name), port);
}

TConversation::TConversation(TSerial* p, std::string name, TTalk k)
    : port(p), ownPort(true), kind(k) {
    if (port) Open(std::move(name), port);
}

TConversation::operator bool() const {
    if (role == TRole::Refused) return false;
    return ownPort ? port != nullptr : MainComPort() != nullptr;
}

std::shared_ptr<TSerial> TConversation::Port() const {
    if (role == TRole::Refused) return nullptr;
    if (ownPort) return held ? held : (port ? port->weak_from_this().lock() : nullptr);
    return MainComPort();
}

namespace {

// The only place that opens a port when there is none: always inside a
// conversation. The main window's port as it is then.
std::shared_ptr<TSerial> ReadyMainPort(TReady ready) {
    if (ready == TReady::Prepared) return PreparePort();
    if (ready == TReady::ShortTimeout) SetShortTimeout();
    if (ready == TReady::Opened) EnsurePortOpen();
    return MainComPort();
}

// The primitive whose exchange runs now on this thread (the user-interface
// thread's, or any thread's when there is no main link).
thread_local TPrimitiveTalk::TRunning runningPrimitive;

} // namespace

std::shared_ptr<TSerial> TConversation::Ready(TReady ready) {
    if (role == TRole::Refused) return nullptr;
    const std::shared_ptr<TSerial> prepared = ReadyMainPort(ready);
    return ready == TReady::Prepared ? prepared : Port();
}

std::shared_ptr<TSerial> ReadiedPort(const std::string& name, TReady ready) {
    // Inside the conversation of the calling depth the port is readied in
    // it; a held stream refuses the poll as it would refuse a join.
    const std::shared_ptr<TSerial> found = MainComPort();
    if (LinkTalk().RunsHere() && !(found && found->stream_held_elsewhere()))
        return ReadyMainPort(ready);
    TConversation talk(name, TReady::AsItIs, TTalk::Poll);
    return talk.refused() ? MainComPort() : talk.Ready(ready);
}

TPrimitiveTalk::TPrimitiveTalk(TSerial* port, const std::string& text, TTalk kind) {
    if (!OnUiThread() || !port) {
        own.emplace(port, text, kind);
        return;
    }
    const int depth = EventNesting();
    const TRunning& running = runningPrimitive;
    if (running.port == port && running.depth == depth &&
        (running.kind == TTalk::Read || running.kind == kind))
        return;
    own.emplace(port, text, kind);
    if (!*own) return;
    outer = std::exchange(runningPrimitive, TRunning{port, depth, kind});
    marked = true;
}

TPrimitiveTalk::~TPrimitiveTalk() {
    if (marked) runningPrimitive = outer;
}

void TConversation::Open(std::string name, TSerial* found) {
    // The stream's reader alone takes from the input queue; sending still
    // goes out.
    if (found && Reads(kind) && found->stream_held_elsewhere()) return Refuse(name, found);
    if (!OnUiThread()) return;
    TLinkTalk& talk = LinkTalk();
    const int depth = EventNesting();
    if (talk.depth < 0) {
        talk.depth = depth;
        talk.count = 1;
        talk.name = name.empty() ? std::string("exchange") : std::move(name);
        talk.since = GetClock().Steady();
        talk.keeps = kind == TTalk::Round;
        role = TRole::Opened;
    } else if (depth == talk.depth) {
        ++talk.count;
        role = TRole::Joined;
    } else if (depth > talk.depth && kind == TTalk::Interject) {
        outerInterjection = std::exchange(talk.interjection, depth);
        role = TRole::Interjected;
        return;
    } else if (depth > talk.depth && kind == TTalk::Send && talk.interjection == depth) {
        return; // an interjection's own bytes
    } else {
        return Refuse(name, found);
    }
    if (Primitive(kind)) {
        // Owed stops go out before anything else of this conversation.
        if (talk.primitives == 0) talk.FlushStops();
        ++talk.primitives;
    }
}

void TConversation::Refuse(const std::string& name, TSerial* found) {
    role = TRole::Refused;
    // A primitive's caller echoes its own "busy>" line with the text it had.
    if (Primitive(kind) || kind == TTalk::Poll) return;
    const TLinkTalk& talk = LinkTalk();
    const std::string running = found && found->stream_held_elsewhere() ? std::string("capture")
                                : talk.InConversation()                 ? talk.Name()
                                                                        : name;
    GetLog()->Write("busy>" + name + " (" + running + " runs)", true, true);
    if (TMainLink* link = GetMainLink(); link && OnUiThread()) link->ShowBusy(running);
}

TConversation::~TConversation() {
    TLinkTalk& talk = LinkTalk();
    if (role == TRole::Interjected) {
        talk.interjection = outerInterjection;
        return;
    }
    if (role != TRole::Opened && role != TRole::Joined) return;
    if (Primitive(kind)) --talk.primitives;
    if (--talk.count == 0) {
        talk.depth = -1;
        talk.name.clear();
    }
    if (talk.primitives == 0) talk.FlushStops();
    talk.RunAfter();
}
