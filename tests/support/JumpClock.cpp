/*
 * Adds the running total of jumps, held atomically in milliseconds, to both system readings, so a
 * Jump from any thread shows in every later read.
 */
#include "JumpClock.h"

std::chrono::steady_clock::time_point TJumpClock::Steady() const {
    return TSystemClock::Steady() + std::chrono::milliseconds(jumped.load());
}

std::chrono::system_clock::time_point TJumpClock::Wall() const {
    return TSystemClock::Wall() + std::chrono::milliseconds(jumped.load());
}

void TJumpClock::Jump(std::chrono::milliseconds duration) {
    jumped.fetch_add(duration.count());
}
