#pragma once
// A clock the fuzz input moves, so time-outs fire without real waits and a
// run repeats exactly.
#include "platform/Clock.h"

class TFuzzClock : public TClockSource {
public:
    TFuzzClock() { SetClock(this); }
    ~TFuzzClock() override { SetClock(nullptr); }
    std::chrono::steady_clock::time_point Steady() const override { return steady; }
    std::chrono::system_clock::time_point Wall() const override {
        return std::chrono::system_clock::time_point{} + (steady - Start);
    }
    void SleepFor(std::chrono::milliseconds duration) const override { steady += duration; }
    void Advance(std::chrono::milliseconds duration) { steady += duration; }

private:
    static constexpr std::chrono::steady_clock::time_point Start{std::chrono::hours(1000)};
    mutable std::chrono::steady_clock::time_point steady = Start;
};
