// The motor-position decoder on a memory buffer of about 1 MB of records,
// writing its capture file.
//   build/bench/panel_core_bench
#include "TempDir.h"
#include "panel/core/MotorCapture.h"

#include <benchmark/benchmark.h>

namespace {

// The stream opens with CR LF and each record, two int32 values sent low byte first, ends with
// one; record 1 starts with 2592, bytes 0x20 0x0A 0x00 0x00.
std::string Stream(int records) {
    std::string out = "\r\n";
    for (int k = 1; k <= records; ++k) {
        for (int32_t v : {(k * 2573 + 19) % 30480000, -((k * 4444 + 17) % 30480000)})
            for (int i = 0; i < 4; ++i) {
                const auto b = static_cast<unsigned char>(uint32_t(v) >> (8 * i));
                // These six values go out as a backslash and the value plus 0x20, so 0x0A becomes
                // a backslash and '*'.
                if (b == 0x00 || b == 0x0A || b == 0x0D || b == 0x11 || b == 0x13 || b == 0x5C)
                    out += {'\\', char(b + 0x20)};
                else
                    out += char(b);
            }
        out += "\r\n";
    }
    return out;
}

void BM_CaptureDecoder(benchmark::State& state) {
    const std::string stream = Stream(100000);
    TTempDir dir;
    for (auto _ : state) {
        TCaptureFile file;
        file.Create(dir / "motorpos.xls");
        TPositionDecoder decoder(&file);
        decoder.Reset();
        // Slices of 500 bytes split records and escape pairs across Feed calls, so the decoder
        // carries its state between them.
        for (size_t at = 0; at < stream.size(); at += 500)
            decoder.Feed(std::string_view(stream).substr(at, 500));
        file.Commit();
        // Any record lost fails the run.
        if (decoder.PointsCollected != 100000) state.SkipWithError("records lost");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["stream_bytes"] = double(stream.size());
}
BENCHMARK(BM_CaptureDecoder)->Unit(benchmark::kMillisecond);

} // namespace
