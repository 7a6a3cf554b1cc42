/*
 * Recognises a capture's header and end lines and collects each data line's first two comma fields
 * as integer X and Y, with running minimum, maximum and sums. Take is called for each line after
 * the header until it returns false. StatisticsText and CaptureGroups then read what was
 * collected.
 */
#include "panel/core/EngineeringCapture.h"

#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

bool IsCaptureHeader(const std::string& line) {
    // "begin" at the start, or after one leading character.
    return line.compare(0, 5, "begin") == 0 ||
           (line.size() > 1 && line.compare(1, 5, "begin") == 0);
}

bool IsCaptureEnd(const std::string& line) {
    // Exactly "eof", or four characters whose last three are "eof".
    return line == "eof" || (line.size() == 4 && line.compare(1, 3, "eof") == 0);
}

double CaptureDivisor(const std::string& text) {
    const double value = double(TextToFloat(text));
    return (value == 0 || !std::isfinite(value)) ? 1.0 : value;
}

void TCaptureData::Add(const std::string& line) {
    const int32_t x = LeadingInteger(GetField(line, ",", 1));
    const int32_t y = LeadingInteger(GetField(line, ",", 2));
    X.push_back(x);
    Y.push_back(y);
    // The bounds start at 0, so 0 always lies within them: X values 5 and 9 give MinX 0.
    MinX = std::min(MinX, x);
    MaxX = std::max(MaxX, x);
    MinY = std::min(MinY, y);
    MaxY = std::max(MaxY, y);
    SumX += x;
    SumY += y;
    SumAbsY += std::llabs(y);
}

bool TCaptureData::Take(const std::string& line) {
    if (IsCaptureEnd(line) || int(X.size()) >= MaxLines) return false;
    Add(line);
    return true;
}

TCaptureGroups CaptureGroups(const TCaptureData& data, const std::array<double, 4>& divisors) {
    TCaptureGroups groups;
    size_t s = 0;
    for (size_t i = 0; i < data.X.size() && s < groups.size(); ++i) {
        // A 0,0 entry only moves on to the next group; once the four groups are passed, the loop
        // stops.
        if (data.X[i] == 0 && data.Y[i] == 0) {
            ++s;
            continue;
        }
        // In double: the chart draws the very values the export writes.
        groups[s].push_back({(long double)data.X[i], (long double)(data.Y[i] / divisors[s])});
    }
    return groups;
}

std::string TCaptureData::StatisticsText() const {
    const long double n = X.empty() ? 1 : X.size();
    auto avg = [&](int64_t sum) { return FloatToTextF(2, X.empty() ? 0 : sum / n); };
    return "x (" + IntegerText(MinX) + ", " + IntegerText(MaxX) + ") y (" + IntegerText(MinY) +
           ", " + IntegerText(MaxY) + ") avg (" + avg(SumX) + ", " + avg(SumY) + ", |" +
           avg(SumAbsY) + "|)";
}
