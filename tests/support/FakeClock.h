#pragma once
// A clock that moves only when told to; SleepFor advances it at once.
#include "platform/Clock.h"

#include <atomic>
#include <mutex>

class TFakeClock : public TClockSource {
public:
    TFakeClock();
    ~TFakeClock() override;
    std::chrono::steady_clock::time_point Steady() const override;
    std::chrono::system_clock::time_point Wall() const override;
    void SleepFor(std::chrono::milliseconds duration) const override;
    void Advance(std::chrono::milliseconds duration) const;
    void SetWall(std::chrono::system_clock::time_point wall);

private:
    mutable std::mutex lock;
    mutable std::chrono::steady_clock::time_point steady;
    mutable std::chrono::system_clock::time_point wall;
};

// Installs a fake clock for the lifetime of the object.
class TScopedFakeClock {
public:
    TScopedFakeClock() { SetClock(&clock); }
    ~TScopedFakeClock() { SetClock(nullptr); }
    TFakeClock clock;
};
