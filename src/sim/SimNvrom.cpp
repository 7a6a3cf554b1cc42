#include "sim/SimNvrom.h"

#include "sim/SimLoader.h"

#include <cmath>

void PresetSimNvrom(TSimSettings& settings) {
    for (int i = 0; i < SimNvromCells; ++i)
        settings.WriteCell(SimNvromBase + 2 * i, i % 256);
    WriteSimLong(settings, SimXCalibrationAddress, SimNominalX);
    WriteSimLong(settings, SimYCalibrationAddress, SimNominalY);
}

long long ReadSimLong(const TSimSettings& settings, long long address) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value * 256 + uint32_t(settings.ReadCell(address + 2 * i) & 0xFF);
    return int32_t(value);
}

void WriteSimLong(TSimSettings& settings, long long address, long long value) {
    const uint32_t bits = uint32_t(value);
    for (int i = 0; i < 4; ++i)
        settings.WriteCell(address + 2 * i, int((bits >> (8 * (3 - i))) & 0xFF));
}

unsigned SimNvromCrc(const TSimSettings& settings) {
    std::string bytes;
    bytes.reserve(SimNvromCells);
    for (int i = 0; i < SimNvromCells; ++i)
        bytes += char(settings.ReadCell(SimNvromBase + 2 * i) & 0xFF);
    return SimCrc16(bytes);
}

// Our rule, so that a restore's ".ccalibrate;fx;x;fy;y:" puts the backup's
// constants back exactly.
bool SimCalibrate(TSimSettings& settings, const std::vector<long long>& arguments) {
    if (arguments.size() != 4 || arguments[1] == 0 || arguments[3] == 0) return false;
    const long long addresses[2] = {SimXCalibrationAddress, SimYCalibrationAddress};
    for (int axis = 0; axis < 2; ++axis) {
        const long double constant = ReadSimLong(settings, addresses[axis]);
        const long double scaled =
            constant * arguments[2 * axis] / static_cast<long double>(arguments[2 * axis + 1]);
        WriteSimLong(settings, addresses[axis], std::llround(scaled));
    }
    return true;
}
