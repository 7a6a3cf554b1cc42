/*
 * Keeps the clock in use as an atomic pointer that starts at a static TSystemClock, which forwards
 * to the standard steady and system clocks and to sleep_for; SetClock swaps the pointer and
 * GetClock reads it.
 */
#include "platform/Clock.h"

#include <atomic>
#include <thread>

namespace {
const TSystemClock systemClock;
std::atomic<const TClockSource*> current{&systemClock};
} // namespace

std::chrono::steady_clock::time_point TSystemClock::Steady() const {
    return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point TSystemClock::Wall() const {
    return std::chrono::system_clock::now();
}

void TSystemClock::SleepFor(std::chrono::milliseconds duration) const {
    std::this_thread::sleep_for(duration);
}

const TClockSource& GetClock() { return *current.load(); }

void SetClock(const TClockSource* clock) { current.store(clock ? clock : &systemClock); }
