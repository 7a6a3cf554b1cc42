#pragma once
// The registration-mark scan: plotter text "FO Rx,Ry" sends the head over
// the three targets of a printed rectangle (origin corner, skew and scale
// points) and back to where it started; once the head is idle
// ESC ".vfooutput:" answers where the sensor found them,
// "Origin.x,Origin.y,Skew.x,Skew.y,Scale.x,Scale.y". The sensor's spot makes
// each side look two spot sizes longer: Scale.x = Origin.x + Rx + 2 SX and
// Skew.y = Origin.y + Ry + 2 SY.
#include "sim/SimHead.h"
#include "sim/SimOutput.h"

#include <array>
#include <optional>
#include <string>

class TSimCutter;
class TSimFaults;
struct TSimWords;
struct TSimPlotterCommand;

struct TSimScan {
    TSimPoint origin; // "rectangle X0 Y0"
    TSimPoint spot;   // "spot SX SY"
    bool mirrorX = false;
    bool mirrorY = false;
    enum class TBroken { None, Five, Word } broken = TBroken::None;
    // The six numbers found by the last scan; nothing before the first.
    std::optional<std::array<long long, 6>> found;
};

// FO: recorded like the other taken mnemonics; with two numbers a scan.
TSimPieces SimFoMnemonic(TSimCutter& cutter, const TSimPlotterCommand& command);
// The answer to ".vfooutput:" without arguments, nothing before any scan.
// An empty line while the scan's motion is still on.
std::optional<TSimPieces> SimScanAnswer(TSimCutter& cutter);

// The control lines "rectangle X0 Y0", "spot SX SY",
// "fooutput mirror x|y|off" and "fooutput broken five|word|off".
std::string SimRectangleControl(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
std::string SimSpotControl(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
std::string SimFoOutputControl(TSimFaults& faults, TSimCutter& cutter, const TSimWords& words);
