#pragma once
// The simulated cutter's non-volatile memory: 3000 cells at even addresses
// from 0x60000000, preset to a pattern of 0 to 255 with the two calibration
// constants in theirs, and the calibration command that scales them.
#include "sim/SimCutter.h"
#include "sim/SimFaults.h"
#include "sim/SimSettings.h"

#include <span>
#include <string>
#include <vector>

constexpr long long SimNvromBase = 0x60000000;
constexpr int SimNvromCells = 3000;
// Four cells each, the most significant first.
constexpr long long SimXCalibrationAddress = 0x6000001C;
constexpr long long SimYCalibrationAddress = 0x60000004;
// The nominal constants diagnostic 8 writes.
constexpr long long SimNominalX = 270300;
constexpr long long SimNominalY = 176000;

void PresetSimNvrom(TSimSettings& settings);
// The 32-bit value of four cells from address, the first the most significant.
long long ReadSimLong(const TSimSettings& settings, long long address);
void WriteSimLong(TSimSettings& settings, long long address, long long value);
// CRC-16/ARC of the 3000 cell values taken as bytes.
unsigned SimNvromCrc(const TSimSettings& settings);
// xd, xm, yd, ym: each constant := round(constant x d / m). False (and
// nothing changed) for a zero m.
bool SimCalibrate(TSimSettings& settings, const std::vector<long long>& arguments);

// ".ccalibrate;xd;xm;yd;ym:", ".ceerominit_checksum:", ".ceeromSendFlash:".
extern const std::span<const TSimCommand> SimNvromCommands;
// ".e" and ".r", with or without the closing ":": the error report
// (answered "0") and the restart (no answer).
bool TakeNvromMessage(TSimCutter& cutter, const std::string& message, TSimPieces& answer);
// "setup N NAME [VALUE]", "cell ADDR [VALUE]", "nvrom crc", "nvrom flashed",
// "constants" (the X and Y calibration constants).
extern const std::span<const TSimControl> SimNvromControls;
