/*
 * Counts nested event loops per thread and runs each nested loop one level deeper, inside an
 * optional guard function that all threads share.
 */
#include "shared/EventNesting.h"

#include <atomic>

namespace {
thread_local int nesting = 0;
std::atomic<TNestedGuard> guard{nullptr};
} // namespace

int EventNesting() {
    return nesting;
}

TNestedEvents::TNestedEvents() {
    ++nesting;
}

TNestedEvents::~TNestedEvents() {
    --nesting;
}

int RunNestedLoop(TNestedLoop kind, const std::function<int()>& loop) {
    const TNestedEvents nested;
    const TNestedGuard around = guard.load();
    return around ? around(kind, loop) : loop();
}

void SetNestedGuard(TNestedGuard g) {
    guard.store(g);
}
