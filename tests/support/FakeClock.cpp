/*
 * A test clock whose steady and wall times change only through Advance, SleepFor and SetWall; one
 * mutex guards both, and SleepFor returns at once after moving them.
 */
#include "FakeClock.h"

TFakeClock::TFakeClock()
    : steady(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)),
      wall(std::chrono::system_clock::now()) {}

TFakeClock::~TFakeClock() = default;

std::chrono::steady_clock::time_point TFakeClock::Steady() const {
    std::lock_guard g(lock);
    return steady;
}

std::chrono::system_clock::time_point TFakeClock::Wall() const {
    std::lock_guard g(lock);
    return wall;
}

void TFakeClock::SleepFor(std::chrono::milliseconds duration) const { Advance(duration); }

// Const because the interface's SleepFor is const and calls it, which is why the time fields are
// mutable.
void TFakeClock::Advance(std::chrono::milliseconds duration) const {
    std::lock_guard g(lock);
    steady += duration;
    wall += duration;
}

void TFakeClock::SetWall(std::chrono::system_clock::time_point w) {
    std::lock_guard g(lock);
    wall = w;
}
