/*
 * Stores the main window's hook in one atomic pointer, null until set.
 */
#include "panel/hook/MainFrmHook.h"

#include <atomic>

namespace {
std::atomic<TMainFrmHook*> mainFrmHook{nullptr};
}

TMainFrmHook* GetMainFrmHook() {
    return mainFrmHook.load();
}

void SetMainFrmHook(TMainFrmHook* hook) {
    mainFrmHook.store(hook);
}
