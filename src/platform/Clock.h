#pragma once
// The one source of time for code that waits or stamps, so tests can move
// time by hand instead of sleeping through a real time-out.
#include <chrono>

class TClockSource {
public:
    virtual ~TClockSource() = default;
    // Monotonic time for waits and time-outs.
    virtual std::chrono::steady_clock::time_point Steady() const = 0;
    // Wall-clock time for stamps and dates.
    virtual std::chrono::system_clock::time_point Wall() const = 0;
    // Lets a fake clock advance instead of sleeping; the real one sleeps.
    virtual void SleepFor(std::chrono::milliseconds duration) const = 0;
};

class TSystemClock : public TClockSource {
public:
    std::chrono::steady_clock::time_point Steady() const override;
    std::chrono::system_clock::time_point Wall() const override;
    void SleepFor(std::chrono::milliseconds duration) const override;
};

// The clock in use; the system clock unless a test installed another.
const TClockSource& GetClock();
// Installs a clock (nullptr restores the system clock). The caller keeps
// ownership and must outlive every use.
void SetClock(const TClockSource* clock);
