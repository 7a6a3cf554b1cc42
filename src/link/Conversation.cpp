#include "link/Conversation.h"

#include "link/MainLink.h"
#include "link/serial.h"
#include "platform/Clock.h"
#include "shared/EventNesting.h"
#include "shared/LogOutput.h"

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

THeldStops::THeldStops(TSerial& p) : port(p) {
    // Those asked for before go out first.
    port.flush_stops();
    ++port.talk.stops_held;
}

THeldStops::~THeldStops() {
    if (--port.talk.stops_held == 0) port.flush_stops();
}

TConversation::TConversation(const std::shared_ptr<TSerial>& p, std::string name, TTalk k)
    : held(p), port(p.get()), kind(k) {
    Open(std::move(name));
}

TConversation::TConversation(TSerial* p, std::string name, TTalk k) : port(p), kind(k) {
    Open(std::move(name));
}

void TConversation::Open(std::string name) {
    if (!port) return;
    // The stream's reader alone takes from the input queue; sending still
    // goes out.
    if (Reads(kind) && port->stream_held_elsewhere()) return Refuse(name);
    if (!OnUiThread()) return;
    TSerial::TTalkState& talk = port->talk;
    const int depth = EventNesting();
    if (talk.depth < 0) {
        talk.depth = depth;
        talk.count = 1;
        talk.name = name.empty() ? std::string("exchange") : std::move(name);
        talk.since = GetClock().Steady();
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
        return Refuse(name);
    }
    if (Primitive(kind)) {
        // Queued stops go out before anything else of this conversation.
        if (talk.primitives == 0) port->flush_stops();
        ++talk.primitives;
    }
}

void TConversation::Refuse(const std::string& name) {
    role = TRole::Refused;
    // A primitive's caller echoes its own "busy>" line with the text it had.
    if (Primitive(kind) || kind == TTalk::Poll) return;
    const std::string running = port->stream_held_elsewhere() ? std::string("capture")
                                : port->in_conversation()     ? port->conversation_name()
                                                              : name;
    GetLog()->Write("busy>" + name + " (" + running + " runs)", true, true);
    if (TMainLink* link = GetMainLink(); link && OnUiThread()) link->ShowBusy(running);
}

TConversation::~TConversation() {
    if (role == TRole::Interjected) {
        port->talk.interjection = outerInterjection;
        return;
    }
    if (role != TRole::Opened && role != TRole::Joined) return;
    TSerial::TTalkState& talk = port->talk;
    if (Primitive(kind)) --talk.primitives;
    if (--talk.count == 0) {
        talk.depth = -1;
        talk.name.clear();
    }
    if (talk.primitives == 0) port->flush_stops();
}
