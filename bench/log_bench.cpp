// One ordinary log line (time stamp, line end, the file opened, sized,
// written and closed again), as every protocol echo writes one.
//   build/bench/log_bench
#include "TempDir.h"
#include "shared/LogOutput.h"

#include <benchmark/benchmark.h>

namespace {

void BM_LogLine(benchmark::State& state) {
    TTempDir dir;
    TLogOutput log(dir.Path(), "serial");
    log.Write("first", true, true);
    for (auto _ : state)
        log.Write("> #27 .vforce:", true, true);
}
BENCHMARK(BM_LogLine)->Unit(benchmark::kMicrosecond);

} // namespace
