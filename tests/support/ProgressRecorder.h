#pragma once
// The shared progress window for a test's lifetime: every call is recorded
// in order ("show", "hide", "caption X", "progress 0.5") and passed on to
// the window installed before, so the window itself still works.
#include "shared/ProgressHook.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TProgressRecorder : public TProgressHook {
public:
    TProgressRecorder();
    ~TProgressRecorder() override;
    TProgressRecorder(const TProgressRecorder&) = delete;
    TProgressRecorder& operator=(const TProgressRecorder&) = delete;

    void SetCaption(const std::string& caption) override;
    bool IsShown() const override;
    void Show() override;
    void Hide() override;
    void SetProgress(double fraction) override;

    // Every call so far; fractions written with %g.
    std::vector<std::string> Calls() const;
    std::vector<double> Fractions() const;
    // The caption last set ("" when none was).
    std::string Caption() const;
    // Runs at every SetProgress, after it was recorded.
    std::function<void(double)> onProgress;

private:
    void Record(const std::string& call);

    TProgressHook* previous;
    mutable std::mutex lock;
    std::vector<std::string> calls;
    std::vector<double> fractions;
    std::string caption;
    bool shown = false;
};
