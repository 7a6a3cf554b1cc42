/*
 * Keeps the simulated non-volatile memory in the settings' cells, one byte per even address, and
 * reads and writes the 32-bit calibration constants in it, most significant byte first.
 * Calibration reads both constants, scales them and writes them back. The checksum command must
 * come before the flash command for the flash to count. The control lines let a test read and
 * force setup values and single cells, ask for the memory's CRC and flash state, and read both
 * constants.
 */
#include "sim/SimNvrom.h"

#include "sim/SimLoader.h"

#include <cmath>
#include <cstdlib>

void PresetSimNvrom(TSimSettings& settings) {
    // Cell i gets i mod 256, so cell 256 starts the pattern over at 0.
    for (int i = 0; i < SimNvromCells; ++i)
        settings.WriteCell(SimNvromBase + 2 * i, i % 256);
    // Written after the pattern, so the constants overwrite cells 14 to 17 (X) and 2 to 5 (Y).
    WriteSimLong(settings, SimXCalibrationAddress, SimNominalX);
    WriteSimLong(settings, SimYCalibrationAddress, SimNominalY);
}

long long ReadSimLong(const TSimSettings& settings, long long address) {
    uint32_t value = 0;
    // Only each cell's low byte counts: SimNominalX, 270300, is held as the cells 0x00, 0x04,
    // 0x1F, 0xDC.
    for (int i = 0; i < 4; ++i)
        value = value * 256 + uint32_t(settings.ReadCell(address + 2 * i) & 0xFF);
    // The cast takes the 32 bits as signed, so 0xFFFFFFFF reads back as -1.
    return int32_t(value);
}

void WriteSimLong(TSimSettings& settings, long long address, long long value) {
    // A value beyond 32 bits keeps only its low 32 bits.
    const uint32_t bits = uint32_t(value);
    for (int i = 0; i < 4; ++i)
        settings.WriteCell(address + 2 * i, int((bits >> (8 * (3 - i))) & 0xFF));
}

unsigned SimNvromCrc(const TSimSettings& settings) {
    std::string bytes;
    bytes.reserve(SimNvromCells);
    // Only the low byte of each cell goes into the CRC.
    for (int i = 0; i < SimNvromCells; ++i)
        bytes += char(settings.ReadCell(SimNvromBase + 2 * i) & 0xFF);
    return SimCrc16(bytes);
}

// Our rule, so that a restore's ".ccalibrate;fx;x;fy;y:" puts the backup's
// constants back exactly.
bool SimCalibrate(TSimSettings& settings, const std::vector<long long>& arguments) {
    // Every check comes before any write, so a rejected call leaves both constants as they were.
    if (arguments.size() != 4 || arguments[1] == 0 || arguments[3] == 0) return false;
    const long long addresses[2] = {SimXCalibrationAddress, SimYCalibrationAddress};
    for (int axis = 0; axis < 2; ++axis) {
        const long double constant = ReadSimLong(settings, addresses[axis]);
        // Done in long double so that a constant times a large multiplier does not overflow a long
        // long. With X at 270300, d 1001 and m 1000, the result is 270570.3, which rounds to
        // 270570.
        const long double scaled =
            constant * arguments[2 * axis] / static_cast<long double>(arguments[2 * axis + 1]);
        WriteSimLong(settings, addresses[axis], std::llround(scaled));
    }
    return true;
}

namespace {

const TSimCommand nvromCommands[] = {
    {'c', "calibrate", 4,
     [](TSimCutter& cutter, const TSimCall& call) {
         // A rejected call answers the bad-argument line; an accepted one answers nothing.
         if (!SimCalibrate(cutter.settings, call.numbers)) return SimLine(SimBadArgumentText);
         return TSimPieces{};
     }},
    {'c', "eerominit_checksum", 0,
     [](TSimCutter& cutter, const TSimCall&) {
         cutter.nvromChecksum = true;
         return TSimPieces{};
     }},
    {'c', "eeromSendFlash", 0,
     [](TSimCutter& cutter, const TSimCall&) {
         // The flash counts only if the checksum command came earlier; nothing here clears the
         // checksum flag.
         cutter.nvromFlashed = cutter.nvromChecksum;
         return TSimPieces{};
     }},
};

// A decimal or 0x-prefixed hexadecimal address.
bool ParseAddress(const std::string& text, long long& address) {
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
        // The prefix must be followed by one to sixteen hex digits. Any other character stops
        // strtoll short of the end and fails the parse.
        if (text.size() < 3 || text.size() > 18) return false;
        char* end = nullptr;
        address = std::strtoll(text.c_str() + 2, &end, 16);
        return *end == 0;
    }
    return ParseSimInteger(text, address);
}

std::string Setup(TSimFaults&, TSimCutter& cutter, const TSimWords& w) {
    long long number = 0;
    if (!ParseSimInteger(w.first, number) || number < 1 || number > SimSetupCount)
        return SimBadArgumentText;
    const size_t blank = w.rest.find(' ');
    // The name runs to the first blank; everything after that blank, spaces included, is the value
    // to force.
    const std::string name = w.rest.substr(0, blank);
    if (blank == std::string::npos) {
        std::optional<std::string> value = cutter.settings.ReadSetup(int(number), name);
        return value ? *value : SimUnknownNameText;
    }
    return cutter.settings.ForceSetup(int(number), name, w.rest.substr(blank + 1))
               ? "ok"
               : SimUnknownNameText;
}

std::string Cell(TSimFaults&, TSimCutter& cutter, const TSimWords& w) {
    long long address = 0, value = 0;
    if (!ParseAddress(w.first, address)) return SimBadArgumentText;
    // Without a value, the line reads the cell.
    if (w.rest.empty()) return SimIntegerText(cutter.settings.ReadCell(address));
    if (!ParseSimInteger(w.rest, value)) return SimBadArgumentText;
    cutter.settings.WriteCell(address, int(value));
    return "ok";
}

std::string Nvrom(TSimFaults&, TSimCutter& cutter, const TSimWords& w) {
    if (w.first == "crc") return SimIntegerText(SimNvromCrc(cutter.settings));
    if (w.first == "flashed") return cutter.nvromFlashed ? "yes" : "no";
    return SimBadArgumentText;
}

std::string Constants(TSimFaults&, TSimCutter& cutter, const TSimWords& w) {
    // "constants" takes no arguments.
    if (!w.first.empty()) return SimBadArgumentText;
    return SimIntegerText(ReadSimLong(cutter.settings, SimXCalibrationAddress)) + " " +
           SimIntegerText(ReadSimLong(cutter.settings, SimYCalibrationAddress));
}

const TSimControl nvromControls[] = {
    {"setup", Setup}, {"cell", Cell}, {"nvrom", Nvrom}, {"constants", Constants}};

} // namespace

const std::span<const TSimCommand> SimNvromCommands = nvromCommands;
const std::span<const TSimControl> SimNvromControls = nvromControls;

// Returns false for any other message so the caller can look elsewhere. A true return with an
// empty answer means the message was taken and answered with nothing.
bool TakeNvromMessage(TSimCutter&, const std::string& message, TSimPieces& answer) {
    const std::string e = std::string(1, SimEscape) + ".e", r = std::string(1, SimEscape) + ".r";
    if (message == e || message == e + ":") {
        answer = SimLine("0");
        return true;
    }
    if (message == r || message == r + ":") {
        answer = {};
        return true;
    }
    return false;
}
