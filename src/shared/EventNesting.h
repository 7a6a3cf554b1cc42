#pragma once
// How deep the calling thread is inside nested event processing: 0 in its
// main loop, one more for each ProcessMessages or modal dialog under way.
// The link tells a conversation's own code from an event handled inside its
// wait by this depth alone, so every nested loop on the user-interface
// thread counts itself here.

int EventNesting();

// Counts one nested event loop for its lifetime.
class TNestedEvents {
public:
    TNestedEvents();
    ~TNestedEvents();
    TNestedEvents(const TNestedEvents&) = delete;
    TNestedEvents& operator=(const TNestedEvents&) = delete;
};
