#pragma once
// How the link's waits pause: on the real clock a wait sleeps on a
// condition variable and wakes as soon as its data arrives; on a test's
// clock it lets the clock advance instead, so nothing waits in real time.
#include "platform/Clock.h"

inline bool LinkRealTime() {
    return dynamic_cast<const TSystemClock*>(&GetClock()) != nullptr;
}
