#pragma once
// A statistic over a benchmark's repetitions beside Google Benchmark's own
// mean, median and spread: the 90th percentile, as the round-trip floors
// are given.
#include <algorithm>
#include <vector>

inline double P90(const std::vector<double>& values) {
    if (values.empty()) return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() * 9 / 10];
}
