#pragma once
// The simulated cutter's engineering diagnostic (diagnostic 19): its menu,
// the engineering mode a lone ESC enters, the gains and periods of every
// axis code, and the data the motion tests record.
#include "sim/SimOutput.h"

#include <array>
#include <string>
#include <vector>

class TSimCutter;
class TSimFaults;
struct TSimWords;

constexpr int SimAxisCodes = 8; // 0..5 the pen modes, 6 x, 7 y
constexpr int SimGainCount = 50;
constexpr int SimPeriodCount = 19;
constexpr int SimAxisValues = SimGainCount + SimPeriodCount;
// The motion tests answer this long after their command.
constexpr TSimDelay SimCaptureDelay = std::chrono::milliseconds(100);

// Gain i (0..49) of axis code a is a * 1000 + i * 7 + 1; period j (0..18)
// is a * 100 + j + 10.
long long SimDefaultGain(int axis, int index);
long long SimDefaultPeriod(int axis, int index);

// How a motion test's record comes: noise lines first, then the header,
// lines data lines in all (the series - 1 "0,0" separators among them, the
// points shared out from the first series on), then "eof".
struct TSimCapturePlan {
    long long lines = 200;
    long long series = 2;
    long long noise = 1;
    bool begin = true;
    bool eof = true;
};

struct TSimEngineering {
    TSimEngineering();
    bool menu = false;   // diagnostic 19's menu is up: a lone ESC enters the mode
    bool active = false; // engineering mode: "S " messages are its commands
    bool highGain = false;
    // Values on the first line of an "S 9" answer; the rest on a second.
    size_t split = 30;
    // Per axis code: the 50 gains, then the 19 periods.
    std::array<std::array<long long, SimAxisValues>, SimAxisCodes> values{};
    TSimCapturePlan capture;
};

// Point i (from 0) of series s (from 0): x = i + 1, y = (s + 1) *
// ((i * 37 + 11) mod 201 - 100); never "0,0".
std::string SimCapturePoint(long long series, long long index);
// The whole record of a test: each line ended by CR LF.
std::string SimCaptureText(const TSimCapturePlan& plan, const std::string& header);
// The points of each series under the plan.
std::vector<long long> SimCaptureCounts(const TSimCapturePlan& plan);

// Diagnostic 19's start, the lone ESC, the engineering commands and the
// command that leaves; a message hook of the cutter.
bool TakeEngineeringMessage(TSimCutter& cutter, const std::string& message, TSimPieces& answer);
// The control lines "gains split K", "gains A" and
// "capture lines N [series M] [noise K]", "capture no-begin|no-eof|off".
std::string SimGainsControl(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
std::string SimCaptureControl(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
