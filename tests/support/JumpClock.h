#pragma once
// The system clock with jumps forward made by hand on top: an end-to-end
// test skips a wait it knows the simulator leaves unanswered, or a fixed
// wait the product reads from the clock, instead of sitting through it.
// Waits still sleep as on the system clock, so data that does come wakes
// them as it would.
#include "platform/Clock.h"

#include <atomic>

class TJumpClock : public TSystemClock {
public:
    std::chrono::steady_clock::time_point Steady() const override;
    std::chrono::system_clock::time_point Wall() const override;
    void Jump(std::chrono::milliseconds duration);

private:
    std::atomic<int64_t> jumped{0}; // milliseconds
};

// Installs a jump clock for the lifetime of the object.
class TScopedJumpClock {
public:
    TScopedJumpClock() { SetClock(&clock); }
    ~TScopedJumpClock() { SetClock(nullptr); }
    TScopedJumpClock(const TScopedJumpClock&) = delete;
    TScopedJumpClock& operator=(const TScopedJumpClock&) = delete;
    TJumpClock clock;
};
