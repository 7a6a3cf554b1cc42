/*
 * Runs the registration-mark scan and reports its results. An FO with a size fills in the found
 * numbers at once from the rectangle origin, the size and the spot. It then moves the head, pen
 * up, over the targets and back. The answer stays an empty line until that motion ends, then gives
 * the numbers as shaped by the mirror and broken switches, which control lines set along with the
 * origin and spot.
 */
#include "sim/SimScan.h"

#include "sim/SimCutter.h"
#include "sim/SimFaults.h"

#include "platform/Clock.h"

#include <cmath>

namespace {

// Indexes into the six found numbers.
enum TField { OriginX, OriginY, SkewX, SkewY, ScaleX, ScaleY };

// The sensor reads the scan with the pen up: the targets are printed, not cut.
void RunScan(TSimCutter& cutter, TSimPoint size) {
    TSimScan& scan = cutter.scan;
    const TSimPoint o = scan.origin;
    // With origin 100,200, size 1000,500 and spot 5,5, the found numbers are
    // 100,200,100,710,1110,200.
    scan.found = {o.x, o.y, o.x, o.y + size.y + 2 * scan.spot.y, o.x + size.x + 2 * scan.spot.x,
                  o.y};
    const TSimPoint start = cutter.HeadTarget();
    const bool penDown = cutter.head.penDown;
    cutter.head.penDown = false;
    // The head visits the targets without the spot's widening and returns to the target it had
    // before the scan.
    for (TSimPoint to : {o, TSimPoint{o.x, o.y + size.y}, TSimPoint{o.x + size.x, o.y}, start})
        cutter.MoveHead(to);
    // The pen goes back to what it was, so plotter text after FO draws as before.
    cutter.head.penDown = penDown;
}

std::string FoundText(const TSimScan& scan) {
    // A copy, so mirroring never changes the stored result. Mirrors reflect about the origin: in
    // the example above, mirror x turns Scale.x 1110 into -910, and mirror y turns Skew.y 710 into
    // -310.
    std::array<long long, 6> found = *scan.found;
    if (scan.mirrorX) found[ScaleX] = 2 * found[OriginX] - found[ScaleX];
    if (scan.mirrorY) found[SkewY] = 2 * found[OriginY] - found[SkewY];
    // Five drops Scale.y; Word puts "lost" in place of Skew.x.
    const size_t count = scan.broken == TSimScan::TBroken::Five ? 5 : 6;
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        const bool word = scan.broken == TSimScan::TBroken::Word && i == SkewX;
        text += word ? std::string("lost") : SimIntegerText(found[i]);
    }
    return text;
}

// A bad point leaves the one set before.
bool PointArguments(const TSimWords& w, TSimPoint& point) {
    TSimPoint read;
    if (!ParseSimInteger(w.first, read.x) || !ParseSimInteger(w.rest, read.y)) return false;
    point = read;
    return true;
}

struct TScanSwitch {
    const char* option;
    const char* value;
    void (*apply)(TSimScan& scan);
};

// Mirror x and mirror y add up; only off clears both.
const TScanSwitch scanSwitches[] = {
    {"mirror", "x", [](TSimScan& s) { s.mirrorX = true; }},
    {"mirror", "y", [](TSimScan& s) { s.mirrorY = true; }},
    {"mirror", "off", [](TSimScan& s) { s.mirrorX = s.mirrorY = false; }},
    {"broken", "five", [](TSimScan& s) { s.broken = TSimScan::TBroken::Five; }},
    {"broken", "word", [](TSimScan& s) { s.broken = TSimScan::TBroken::Word; }},
    {"broken", "off", [](TSimScan& s) { s.broken = TSimScan::TBroken::None; }},
};

} // namespace

TSimPieces SimFoMnemonic(TSimCutter& cutter, const TSimPlotterCommand& command) {
    cutter.plotter.recorded.push_back(command.mnemonic + command.parameters);
    // Any other count of numbers records the FO but starts no scan and keeps the last result.
    if (command.numbers.size() == 2)
        RunScan(cutter, {std::llround(command.numbers[0]), std::llround(command.numbers[1])});
    return {};
}

std::optional<TSimPieces> SimScanAnswer(TSimCutter& cutter) {
    if (!cutter.scan.found) return std::nullopt;
    // The result is set when the scan starts, so while its motion runs the answer is an empty
    // line.
    if (cutter.head.Moving(GetClock().Steady())) return SimLine("");
    return SimLine(FoundText(cutter.scan));
}

std::string SimRectangleControl(TSimFaults&, TSimCutter& cutter, const TSimWords& w) {
    return PointArguments(w, cutter.scan.origin) ? "ok" : "error: bad point";
}

std::string SimSpotControl(TSimFaults&, TSimCutter& cutter, const TSimWords& w) {
    return PointArguments(w, cutter.scan.spot) ? "ok" : "error: bad point";
}

std::string SimFoOutputControl(TSimFaults&, TSimCutter& cutter, const TSimWords& w) {
    for (const TScanSwitch& entry : scanSwitches)
        if (w.first == entry.option && w.rest == entry.value) {
            entry.apply(cutter.scan);
            return "ok";
        }
    return "error: bad switch";
}
