#pragma once
// With GRV_BENCH_BRIEF set (scripts/test sets it) every case runs once and
// its idle spans are short: a quick run that shows a benchmark that crashes,
// not a measurement.
#include <cstdlib>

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
