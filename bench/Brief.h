#pragma once
// With GRV_BENCH_BRIEF set (scripts/test sets it) every case runs once and
// its idle spans are short: a quick run that shows a benchmark that crashes,
// not a measurement.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline bool BenchBrief() {
    static const bool brief = std::getenv("GRV_BENCH_BRIEF") != nullptr;
    return brief;
}

inline int BenchIterations(int count) {
    return BenchBrief() ? 1 : count;
}

// A span of milliseconds, a tenth of it in a brief run.
inline int BenchSpanMs(int ms) {
    return BenchBrief() ? ms / 10 : ms;
}

// A figure beyond its floor, told in the case's label, by a counter and on
// standard error, not by SkipWithError: this library's statistics over
// --benchmark_repetitions read a field it never sets in a skipped first
// repetition, and crash.
inline void MissedFloor(benchmark::State& state, const std::string& text) {
    state.SetLabel("beyond its floor: " + text);
    state.counters["floor_missed"] = 1;
    std::fprintf(stderr, "beyond its floor: %s\n", text.c_str());
}
