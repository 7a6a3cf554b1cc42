// The engineering capture's reading of a motion test's record, as the
// window reads it once the lines are in: the first line holds the three
// divisor texts ("|" between them), the rest are the cutter's lines. Any
// record keeps at most 4499 entries, its statistics stay within the kept
// values, and the groups hold only what was kept, each point finite.
#include "panel/core/EngineeringCapture.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(bytes), size));
    std::string divisorTexts, line;
    std::getline(in, divisorTexts);
    std::array<double, 4> divisors{};
    std::istringstream texts(divisorTexts);
    for (size_t i = 0; i < 3; ++i) {
        std::string text;
        std::getline(texts, text, '|');
        divisors[i] = CaptureDivisor(text);
        Check(divisors[i] != 0 && std::isfinite(divisors[i]));
    }
    divisors[3] = divisors[2];

    bool header = false;
    TCaptureData data;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!header) {
            header = IsCaptureHeader(line);
            continue;
        }
        if (!data.Take(line)) break;
    }
    Check(data.X.size() == data.Y.size() && data.X.size() <= size_t(TCaptureData::MaxLines));
    Check(data.MinX <= 0 && data.MaxX >= 0 && data.MinY <= 0 && data.MaxY >= 0);
    int64_t sumX = 0;
    for (size_t i = 0; i < data.X.size(); ++i) {
        Check(data.X[i] >= data.MinX && data.X[i] <= data.MaxX);
        Check(data.Y[i] >= data.MinY && data.Y[i] <= data.MaxY);
        sumX += data.X[i];
    }
    Check(sumX == data.SumX && data.SumAbsY >= 0);
    Check(!data.StatisticsText().empty());

    size_t plotted = 0;
    for (const TPlotSeries& group : CaptureGroups(data, divisors))
        for (const TExtendedPoint& point : group) {
            Check(std::isfinite(point.X) && std::isfinite(point.Y));
            Check(point.X != 0 || point.Y != 0);
            ++plotted;
        }
    Check(plotted <= data.X.size());
    return 0;
}
