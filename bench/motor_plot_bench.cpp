// The motor-position plot's parse of eight replies of 1024 records (about
// 18 KB each), and the plot data export of four line series of 4499 points
// and 8192 point pairs, written whole.
//   build/bench/motor_plot_bench
#include "TempDir.h"
#include "panel/core/MotorPlot.h"
#include "platform/AtomicFile.h"

#include <benchmark/benchmark.h>

namespace {

// Builds one escaped reply of 1024 records, each four little-endian int32 values plus "\r\n",
// after a leading "\r\n". That is 18 bytes per record before escaping, so about 18 KB.
std::string Reply(int request) {
    std::string out = "\r\n";
    for (int k = 1; k <= 1024; ++k) {
        // For request 0 and k = 1, a = 7919. The largest product, 8192 × 7919 = 64 872 448, still
        // fits in int32.
        const int32_t a = (request * 1024 + k) * 7919 % 30480000;
        for (int32_t v : {a, -a, a + 3, 1 - a})
            for (int i = 0; i < 4; ++i) {
                // Takes byte i of v, low byte first. 7919 = 0x1EEF gives 0xEF, 0x1E, 0x00, 0x00.
                const auto b = static_cast<unsigned char>(uint32_t(v) >> (8 * i));
                // Each of these six bytes goes out as a backslash and the byte plus 0x20. For
                // example, 0x0A becomes "\*".
                if (b == 0x00 || b == 0x0A || b == 0x0D || b == 0x11 || b == 0x13 || b == 0x5C)
                    out += {'\x5c', char(b + 0x20)};
                else
                    out += char(b);
            }
        out += "\r\n";
    }
    return out;
}

void BM_PlotParseEightReplies(benchmark::State& state) {
    std::vector<std::string> replies;
    size_t bytes = 0;
    for (int r = 0; r < 8; ++r) {
        replies.push_back(Reply(r));
        bytes += replies.back().size();
    }
    std::vector<TPlotRecord> records;
    // 8 replies × 1024 records. Reserving up front means clear() keeps the capacity, so growth is
    // never timed.
    records.reserve(8192);
    for (auto _ : state) {
        records.clear();
        for (const std::string& reply : replies)
            ParsePlotReply(reply, records);
        if (records.size() != 8192) state.SkipWithError("records lost");
        benchmark::DoNotOptimize(records.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["reply_bytes"] = double(bytes);
}
BENCHMARK(BM_PlotParseEightReplies)->Unit(benchmark::kMillisecond);

void BM_PlotDataExport(benchmark::State& state) {
    std::array<TPlotSeries, 4> lines;
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 4499; ++i)
            lines[size_t(s)].push_back({(long double)i, (long double)(s * 1000 + i) / 1.0558L});
    // Each motor point sits at (+3, −2) from its reference point.
    std::vector<std::unique_ptr<TExtendedPointClass>> reference, motor;
    for (int i = 0; i < 8192; ++i) {
        reference.push_back(std::make_unique<TExtendedPointClass>());
        reference.back()->Point = {(long double)i * 7919, -(long double)i * 4447};
        motor.push_back(std::make_unique<TExtendedPointClass>());
        motor.back()->Point = {(long double)i * 7919 + 3, -(long double)i * 4447 - 2};
    }
    TTempDir dir;
    for (auto _ : state) {
        // Both the text build and the atomic write fall inside the timed loop.
        const std::string text = PlotDataText(lines, reference, motor);
        if (!WriteFileAtomically(dir / "plotdata.xls", text)) state.SkipWithError("not written");
    }
}
BENCHMARK(BM_PlotDataExport)->Unit(benchmark::kMillisecond);

} // namespace
