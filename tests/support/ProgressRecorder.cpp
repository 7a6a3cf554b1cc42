/*
 * Stands in for the installed progress hook: each call is logged under the lock, mirrored into the
 * recorder's own state, then forwarded to the hook that was installed before, which the destructor
 * reinstalls.
 */
#include "ProgressRecorder.h"

#include <cstdio>

// Nested recorders must end in reverse order, since each destructor reinstalls exactly the hook it
// saw when built.
TProgressRecorder::TProgressRecorder() : previous(GetProgressHook()) {
    SetProgressHook(this);
}

TProgressRecorder::~TProgressRecorder() {
    SetProgressHook(previous);
}

void TProgressRecorder::Record(const std::string& call) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back(call);
}

void TProgressRecorder::SetCaption(const std::string& text) {
    // Record takes the lock itself, so it runs before the guarded block; the mutex is not
    // recursive.
    Record("caption " + text);
    {
        std::lock_guard<std::mutex> guard(lock);
        caption = text;
    }
    if (previous) previous->SetCaption(text);
}

bool TProgressRecorder::IsShown() const {
    std::lock_guard<std::mutex> guard(lock);
    return shown;
}

void TProgressRecorder::Show() {
    Record("show");
    {
        std::lock_guard<std::mutex> guard(lock);
        shown = true;
    }
    if (previous) previous->Show();
}

void TProgressRecorder::Hide() {
    Record("hide");
    {
        std::lock_guard<std::mutex> guard(lock);
        shown = false;
    }
    if (previous) previous->Hide();
}

void TProgressRecorder::SetProgress(double fraction) {
    char text[40];
    std::snprintf(text, sizeof text, "progress %g", fraction);
    Record(text);
    {
        std::lock_guard<std::mutex> guard(lock);
        fractions.push_back(fraction);
    }
    if (previous) previous->SetProgress(fraction);
    // Runs after forwarding and outside the lock, so the callback may read Calls or Fractions
    // without deadlocking.
    if (onProgress) onProgress(fraction);
}

std::vector<std::string> TProgressRecorder::Calls() const {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
}

std::vector<double> TProgressRecorder::Fractions() const {
    std::lock_guard<std::mutex> guard(lock);
    return fractions;
}

std::string TProgressRecorder::Caption() const {
    std::lock_guard<std::mutex> guard(lock);
    return caption;
}
