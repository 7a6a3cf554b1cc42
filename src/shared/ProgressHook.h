#pragma once
// The progress window as code without windows sees it: the one shared
// "Transmit Progress" window that long operations show, caption and move.
// The window part implements it; without a display there is none.
#include <string>

class TProgressHook {
public:
    virtual ~TProgressHook() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual bool IsShown() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    // A fraction from 0 to 1; processes pending events before it returns, so
    // other handlers may run inside the call.
    virtual void SetProgress(double fraction) = 0;
};

// The shared progress window, or null. The caller keeps ownership.
TProgressHook* GetProgressHook();
void SetProgressHook(TProgressHook* hook);

// The bar position of a fraction: the whole part of fraction x 1000, kept
// within 0 to 1000; not a number counts as 0.
int ProgressPosition(double fraction);
