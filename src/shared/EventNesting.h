#pragma once
// How deep the calling thread is inside nested event processing: 0 in its
// main loop, one more for each nested event loop under way. The link tells
// a conversation's own code from an event handled inside its wait by this
// depth alone, so every nested loop on the user-interface thread runs
// through RunNestedLoop, the one way to run one.
#include <cstdint>
#include <functional>

int EventNesting();

// Counts one nested event loop for its lifetime (RunNestedLoop uses it;
// tests stand for a loop with it).
class TNestedEvents {
public:
    TNestedEvents();
    ~TNestedEvents();
    TNestedEvents(const TNestedEvents&) = delete;
    TNestedEvents& operator=(const TNestedEvents&) = delete;
};

enum class TNestedLoop : uint8_t {
    Modal, // a modal dialog's exec: the dialog takes its input itself
    Round, // pending events inside a wait, or a local loop that waits
};

// Runs a modal exec, a local event loop or a round of pending events one
// nesting deeper, inside the guard set below; returns the loop's result.
int RunNestedLoop(TNestedLoop kind, const std::function<int()>& loop);

// What every nested loop runs inside: the link keeps a waiting
// conversation's port state and holds the input of its rounds. Set once;
// null runs the loop bare.
using TNestedGuard = int (*)(TNestedLoop kind, const std::function<int()>& loop);
void SetNestedGuard(TNestedGuard guard);
