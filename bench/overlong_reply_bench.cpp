// Main Menu opened from the main window against a cutter that pads every
// reply to 100 000 bytes (offscreen). The load must fail, within three
// tries of the reply time-out plus the bounded drain each, and the event
// loop must keep turning meanwhile: a zero-interval timer stamps every
// round of events on the steady clock, and the longest gap between two
// stamps is the stall a user sees.
//   build/bench/overlong_reply_bench   (GRV_BIN_DIR=build/bin when run elsewhere)
#include "Brief.h"
#include "SimPanel.h"
#include "panel/settings/MainMenu.h"
#include "panel/settings/SettingsPage.h"
#include "shared/Dialogs.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr double LongestGapFloorMs = 100;
constexpr double DrainAllowanceS = 0.2;
constexpr int Tries = 3;

class TMessageLog : public THeadlessDialogs {
public:
    void ShowMessage(const std::string& text, TDialogKind kind) override {
        shown.push_back(text);
        THeadlessDialogs::ShowMessage(text, kind);
    }
    std::vector<std::string> shown;
};

// The page's own wait for OK would never end here: a page that loaded is
// sent away at the next round, and counted.
class TEventRounds {
public:
    explicit TEventRounds(TSettingsPage& page) : page(page) {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this] { Stamp(); });
    }
    void Start() {
        last = Clock::now();
        opening_rounds = 0;
        timer.start();
    }
    void Stop() {
        Stamp();
        timer.stop();
    }
    // Over every run since the object was made.
    double LongestGapMs() const { return Ms(longest).count(); }
    // The same without each opening's first two gaps: up to the first round,
    // and the round that shows and paints the page.
    double LongestLoadingGapMs() const { return Ms(longest_loading).count(); }
    long Rounds() const { return rounds; }
    bool PageLoaded() const { return loaded; }

private:
    void Stamp() {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        if (opening_rounds++ >= 2) longest_loading = std::max(longest_loading, now - last);
        last = now;
        ++rounds;
        if (page.isVisible() && page.isModal()) {
            loaded = true;
            page.reject();
        }
    }
    TSettingsPage& page;
    QTimer timer;
    Clock::time_point last{};
    Clock::duration longest{};
    Clock::duration longest_loading{};
    long rounds = 0;
    long opening_rounds = 0;
    bool loaded = false;
};

void BM_MainMenuAgainstOverlongReplies(benchmark::State& state) {
    TBenchHive hive;
    TSimPanel panel(hive, {"--overlong", "100000"});
    if (!panel.ok || !MainMenuFrm) return state.SkipWithError("the port did not open");
    TMessageLog messages;
    SetDialogs(&messages);
    TEventRounds rounds(*MainMenuFrm);
    // A user opens the page from a main window that is painted: the first
    // paints of the main window and the splash would otherwise land in the
    // first opening's rounds.
    ProcessFor(BenchSpanMs(1000));
    // The worst of every opening; each finds what the last one left.
    double seconds = 0;
    for (auto _ : state) {
        rounds.Start();
        const auto start = Clock::now();
        panel.windows->MainFrm->MainMenuMenuClick(nullptr);
        seconds = std::max(seconds, std::chrono::duration<double>(Clock::now() - start).count());
        rounds.Stop();
    }
    SetDialogs(nullptr);
    const double openings = double(state.iterations());
    const double timeout = panel.windows->MainFrm->ComPort()->reply_timeout.load() * 86400;
    const double bound = Tries * (timeout + DrainAllowanceS);
    const double gap = rounds.LongestGapMs();
    state.counters["longest_gap_ms"] = gap;
    state.counters["longest_loading_gap_ms"] = rounds.LongestLoadingGapMs();
    state.counters["page_end_s"] = seconds;
    state.counters["bound_s"] = bound;
    state.counters["event_rounds"] = double(rounds.Rounds());
    state.counters["requests_each"] = double(panel.sim->Messages().size()) / openings;
    const bool failed = double(std::count(messages.shown.begin(), messages.shown.end(),
                                          ReadParametersErrorText)) == openings;
    const std::string figures = std::to_string(gap) + " ms longest gap (100 ms allowed), page " +
                                "ended after " + std::to_string(seconds) + " s (" +
                                std::to_string(bound) + " s allowed)";
    if (rounds.PageLoaded() || !failed)
        MissedFloor(state, "the page did not fail: " + figures);
    else if (gap > LongestGapFloorMs || seconds > bound)
        MissedFloor(state, figures);
}
BENCHMARK(BM_MainMenuAgainstOverlongReplies)
    ->Iterations(BenchIterations(3))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return RunQtBenchmarks(argc, argv);
}
