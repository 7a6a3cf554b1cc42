#pragma once
// What the link puts around every nested event loop (shared/EventNesting.h,
// RunNestedLoop): when a conversation of the link is open, whatever the
// loop's handlers did to the main window's port (flags, counts, time-out
// and modes) is put back at its end, and the main window holds the input
// of a round (TMainLink::RunNested).
#include "link/serial.h"
#include "shared/EventNesting.h"

#include <functional>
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
};

// The link's guard of every nested loop; the main link sets it.
int LinkNestedGuard(TNestedLoop kind, const std::function<int()>& loop);
