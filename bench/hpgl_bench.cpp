// The registration fit on a sheared square, which runs to the pass limit.
#include "panel/diagnostics/hpgl.h"

#include "TestLog.h"

#include <benchmark/benchmark.h>

namespace {

THpglOutput ShearedFit() {
    THpglOutput fit;
    fit.drawing.skew = {6096, 0};
    fit.drawing.stretch = {6096, 6096};
    fit.digitize.skew = {6100, 10};
    fit.digitize.stretch = {6110, 6090};
    fit.fitScale = true;
    return fit;
}

// With its ~510 log lines.
void BM_ShearedFit(benchmark::State& state) {
    UseTestLog();
    for (auto _ : state) {
        THpglOutput fit = ShearedFit();
        benchmark::DoNotOptimize(fit.Fit());
    }
}
BENCHMARK(BM_ShearedFit)->Unit(benchmark::kMillisecond);

// The arithmetic alone: 500 passes of the three searches.
void BM_ShearedSearches(benchmark::State& state) {
    UseTestLog();
    for (auto _ : state) {
        THpglOutput fit = ShearedFit();
        fit.fitScale = false;
        fit.Fit(); // the held polar frame, scales 1
        for (int n = 0; n < 500; ++n) {
            fit.SearchRotate();
            fit.SearchScaleX();
            fit.SearchScaleY();
        }
        benchmark::DoNotOptimize(fit.rotate);
    }
}
BENCHMARK(BM_ShearedSearches)->Unit(benchmark::kMillisecond);

} // namespace
