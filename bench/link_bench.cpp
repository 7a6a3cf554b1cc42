// The link core: a request answered at once by an in-memory cutter behind
// a real reader thread (the waits wake on data instead of sleeping out
// their 50 ms rounds), and the terminal emulator on mixed cutter output.
//   build/bench/link_bench
#include "ScriptedPort.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

void BM_RequestAnsweredAtOnce(benchmark::State& state) {
    TScopedMainLink main;
    auto cutter = std::make_shared<TScriptedCutter>();
    cutter->threaded = true;
    cutter->answer = [](TScriptedCutter& c, const std::string&) { c.Say("1016\r\n"); };
    main.link.make_port = [&] { return MakeScriptedPort(cutter); };
    main.link.OpenPort();
    std::shared_ptr<TSerial> port = main.link.ComPort();
    std::string reply;
    for (auto _ : state) {
        port->send_and_read_retry("\x1b.vcutter_speed:", 80, reply);
        if (reply != "1016") {
            state.SkipWithError("wrong reply");
            break;
        }
    }
    main.link.SetComPort(nullptr);
}
BENCHMARK(BM_RequestAnsweredAtOnce)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What a cutter prints in terminal mode: text lines, prompts with cursor
// positioning, a clear now and then, and some control bytes.
std::string MixedOutput(size_t size) {
    std::mt19937 random(7);
    std::string out;
    const char* const lines[] = {"Confidence test 02 passed\r\n",
                                 "X axis 12345 Y axis 678\r\n",
                                 "ready> ",
                                 "\x1b[5;10H",
                                 "\x07",
                                 "speed 400 mm/s\r\n",
                                 "\x1b[2J",
                                 "\tforce\xb0 80\r\n",
                                 "abc\bd\r\n"};
    std::uniform_int_distribution<int> pick(0, 8);
    std::uniform_int_distribution<int> often(0, 40);
    while (out.size() < size) {
        int i = pick(random);
        if (i == 6 && often(random) != 0) i = 0; // clears are rare
        out += lines[i];
    }
    return out;
}

void BM_TerminalMixedOutput(benchmark::State& state) {
    auto port =
        std::make_shared<TSerial>("none", 9600, uint8_t{0}, 8, uint8_t{0}, 100, false, nullptr);
    TTerminalLines lines;
    std::recursive_mutex lock;
    port->terminal_lines = &lines;
    port->terminal_lock = &lock;
    port->max_terminal_lines = 40;
    const std::string data = MixedOutput(1 << 20);
    const bool perByte = state.range(0) == 1;
    for (auto _ : state) {
        if (perByte)
            for (char c : data)
                port->terminal_char(static_cast<unsigned char>(c));
        else
            port->terminal_text(data);
        benchmark::DoNotOptimize(lines.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_TerminalMixedOutput)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace
