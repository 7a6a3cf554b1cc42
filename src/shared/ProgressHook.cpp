/*
 * Keeps the shared progress window pointer in an atomic so any thread can set or read it, and
 * turns a fraction into a bar position.
 */
#include "shared/ProgressHook.h"

#include <atomic>
#include <cmath>

namespace {
std::atomic<TProgressHook*> progressHook{nullptr};
}

TProgressHook* GetProgressHook() {
    return progressHook.load();
}

void SetProgressHook(TProgressHook* hook) {
    progressHook.store(hook);
}

// 0.2345 gives 234 and 1.5 gives 1000; NaN fails the first test and gives 0.
int ProgressPosition(double fraction) {
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 1000;
    return int(std::floor(fraction * 1000));
}
