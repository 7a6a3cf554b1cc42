#pragma once
// A round of events inside a wait, as ProcessMessages runs one: one event
// nesting deeper for its lifetime, so a handler run in it is not taken for
// the code of the conversation that waits; when a conversation of the link
// is open, whatever the round did to the main window's port (flags, counts,
// time-out and modes) is put back at the end. For waits that run a local
// event loop of their own.
#include "link/serial.h"
#include "shared/EventNesting.h"

#include <memory>

class TNestedRound {
public:
    TNestedRound();
    ~TNestedRound();
    TNestedRound(const TNestedRound&) = delete;
    TNestedRound& operator=(const TNestedRound&) = delete;

    // The port a conversation waits on, null when none does.
    const std::shared_ptr<TSerial>& Guarded() const { return port; }

private:
    std::shared_ptr<TSerial> port;
    TSerial::TPortState state{};
    TNestedEvents nested;
};
