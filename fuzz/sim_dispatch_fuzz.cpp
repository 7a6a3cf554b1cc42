// cutter-sim's message dispatch and loader: any text from the panel, with
// time passing, is answered without a fault, the loader taking the line
// while it is active as on the pty.
#include "FuzzClock.h"
#include "sim/SimDispatch.h"
#include "sim/SimLoader.h"

#include <cstdint>
#include <string>

namespace {

class TTransport : public TSimTransport {
public:
    void HangUp() override {}
    bool TakeMessage(const std::string& message) override {
        if (!TSimLoader::IsLoadCommand(message)) return false;
        loader.Enter();
        return true;
    }
    bool Control(const std::string& line, std::string& answer) override {
        return loader.ApplyControl(line, answer);
    }
    TSimLoader loader;
};

} // namespace

// A 0xFF byte lets the clock move by the next byte's count of 10 ms steps
// and takes what is due; every other byte goes to the line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzClock clock;
    TSimCutter cutter;
    TSimFaults faults;
    TTransport transport;
    TSimDispatch dispatch(cutter, faults, transport);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size) {
            clock.Advance(std::chrono::milliseconds(10 * data[++i]));
            transport.loader.Tick();
            (void)dispatch.TakeDue(clock.Steady(), 65536);
            continue;
        }
        const char c = char(data[i]);
        if (transport.loader.Active())
            transport.loader.Feed(&c, 1);
        else
            dispatch.OnTextByte(c);
    }
    clock.Advance(std::chrono::hours(1));
    (void)dispatch.TakeDue(clock.Steady(), 1 << 20);
    return 0;
}
