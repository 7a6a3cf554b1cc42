#pragma once
// The simulated cutter's numbered diagnostics and the label interconnect
// board: a screen of terminal text for each diagnostic the panel starts,
// the nominal calibration constants of diagnostic 8, the interconnect's
// switches, revision and sensors, the amplifier status, and the FO report
// (the job reset ".r:" is SimNvrom's).
#include "sim/SimCutter.h"

#include <span>

// The dot-commands of this group, listed in SimCutter.cpp's commandTables.
extern const std::span<const TSimCommand> SimJobCommands;

// What diagnostic n does to the cutter, and the screen it shows (empty for
// a number without one).
TSimPieces RunSimDiagnostic(TSimCutter& cutter, long long n);

// The nominal calibration constants that diagnostic 8 writes.
constexpr long long SimCalibrationX = 270300, SimCalibrationXAddress = 0x6000001C;
constexpr long long SimCalibrationY = 176000, SimCalibrationYAddress = 0x60000004;
extern const char* const SimRevisionText;
