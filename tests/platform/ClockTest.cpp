/*
 * Checks that a scoped fake clock replaces the global clock, advances steady time by exactly each
 * sleep, and restores the previous source afterwards.
 */
#include "FakeClock.h"

#include <gtest/gtest.h>

TEST(Clock, FakeClockAdvancesOnSleepAndRestoresSystemClock) {
    const TClockSource* before = &GetClock();
    {
        TScopedFakeClock fake;
        auto t0 = GetClock().Steady();
        GetClock().SleepFor(std::chrono::minutes(20));
        EXPECT_EQ(GetClock().Steady() - t0, std::chrono::minutes(20));
    }
    EXPECT_EQ(&GetClock(), before);
}
