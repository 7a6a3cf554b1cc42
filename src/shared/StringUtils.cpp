/*
 * Text helpers for fields, case-insensitive comparison, integers and printable log text, and
 * conversions between cutter units and the values and texts shown to the user. A display value is
 * cutter units divided by 400 when metric is nonzero and by 1016 otherwise; the reverse multiplies
 * and rounds half to even. Texts meant for dot-commands use FloatToTextFDot, the others
 * FloatToTextF.
 */
#include "shared/StringUtils.h"

#include "shared/utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

std::string ExtractField(const std::string& text, const std::string& delimiter, int index) {
    // A delimiter is one character; a longer one matches nothing.
    const bool single = delimiter.size() == 1;
    std::string field;
    // Fields count from 1: "a,bc,d" with "," and index 2 gives "bc"; an index of 0 or less, or
    // past the last field, gives an empty text.
    int counter = 1;
    for (char c : text) {
        if (single && c == delimiter[0])
            ++counter;
        else if (counter == index)
            field += c;
        else if (counter > index)
            break;
    }
    return field;
}

std::string GetField(const std::string& text, const std::string& delimiter, int index) {
    std::string field = ExtractField(text, delimiter, index);
    // Every character up to space counts as blank, so tabs and other control characters are
    // trimmed from both ends; an all-blank field gives an empty text.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    auto first = std::find_if_not(field.begin(), field.end(), blank);
    auto last = std::find_if_not(field.rbegin(), field.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

bool SameText(const std::string& a, const std::string& b) {
    // The four-iterator std::equal also requires equal lengths; letters are folded one byte at a
    // time.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool TextToInteger(const std::string& text, int32_t& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // One sign only: "+-5" is no number.
    if (last - first > 1 && *first == '+' && first[1] >= '0' && first[1] <= '9') ++first;
    // An empty text fails through first != last, and leading blanks fail because from_chars does
    // not skip them.
    auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last && first != last;
}

int32_t LeadingInteger(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 32);
    value = negative ? -value : value;
    return int32_t(std::clamp<long long>(value, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max()));
}

std::string IntegerText(long long value) {
    char text[24];
    // 24 characters hold any long long with its sign, so to_chars has room for every value.
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string CharToPrintable(char ch) {
    unsigned code = static_cast<unsigned char>(ch);
    if (code >= 32 && code <= 126) return std::string(1, ch);
    // Byte 13 becomes " #13 "; bytes 127 and above count as unprintable.
    return " #" + std::to_string(code) + " ";
}

std::string CompressRuns(const std::string& text) {
    constexpr size_t shortestRun = 4;
    if (text.size() <= 1) return text;
    std::string result;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find_first_not_of(text[start], start);
        if (end == std::string::npos) end = text.size();
        size_t length = end - start;
        // Runs of four or more become a blank, the count, "*" and the character: "aaaaab" gives "
        // 5*ab", while "aaab" stays as it is.
        if (length >= shortestRun)
            result += " " + std::to_string(length) + "*" + text[start];
        else
            result.append(length, text[start]);
        start = end;
    }
    return result;
}

std::string MakePrintable(const std::string& text) {
    std::string result;
    // Compression comes first, so a run of five CRs shows as " 5*" followed by " #13 ".
    for (char c : CompressRuns(text))
        result += CharToPrintable(c);
    return result;
}

// ---- cutter unit texts

namespace {

long double UnitsPer(int metric) {
    return metric ? 400.0L : 1016.0L;
}

// Halves to the even neighbour (the default rounding mode).
long double RoundHalfEven(long double value) {
    return std::nearbyint(value);
}

long double Clamped(long double value, long double low, long double high) {
    return std::clamp(value, low, high);
}

} // namespace

long double UnitsToDisplayValue(int units, int metric) {
    return units / UnitsPer(metric);
}

long double UnitsRealToDisplayValue(int metric, long double units) {
    return units / UnitsPer(metric);
}

int DisplayValueToUnits(int metric, long double value) {
    // Non-metric 1.5 gives 1524. A NaN product stays NaN through rounding and returns 0, and
    // values beyond the int32 range saturate before the cast.
    long double units = RoundHalfEven(value * UnitsPer(metric));
    if (std::isnan(units)) return 0;
    // Saturates: a typed 1e12 must not wrap into a small or negative length.
    constexpr long double low = std::numeric_limits<int32_t>::min();
    constexpr long double high = std::numeric_limits<int32_t>::max();
    return static_cast<int>(Clamped(units, low, high));
}

long double DisplayValueToUnitsReal(int metric, long double value) {
    // Unlike DisplayValueToUnits, nothing saturates here and NaN passes through.
    return RoundHalfEven(value * UnitsPer(metric));
}

std::string UnitsToDisplayText(int units, int decimals, int metric) {
    return FloatToTextF(decimals, UnitsToDisplayValue(units, metric));
}

int DisplayTextToUnits(const std::string& text, int metric) {
    return DisplayValueToUnits(metric, TextToFloat(text));
}

std::string ScaledUnitsToDisplayText(const std::string& text, int metric, int decimals,
                                     long double factor) {
    return FloatToTextF(decimals, UnitsRealToDisplayValue(metric, TextToFloat(text) * factor));
}

// The two texts below go into dot-commands, so they never take the user's
// separators.
std::string DisplayTextToScaledUnits(const std::string& text, int metric, long double factor) {
    return FloatToTextFDot(0, DisplayValueToUnitsReal(metric, TextToFloat(text) / factor));
}

namespace {

constexpr long double lowestPercent = 0.1L, highestPercent = 100.0L, highestPower = 99.9L;

long double ClampPower(long double force) {
    // NaN fails the test and gives 0; a force above 99.9 becomes 99.9, while device tenths allow
    // up to 100.
    if (!(force >= 0)) return 0;
    return std::min(force, highestPower);
}

} // namespace

std::string DeviceTenthsToText(const std::string& text) {
    // Tenths from the cutter: "500" shows as 50.0, and the result is kept within 0.1 to 100.
    return FloatToTextF(1, Clamped(TextToFloat(text) / 10, lowestPercent, highestPercent));
}

std::string TextToDeviceTenths(const std::string& text) {
    // "50" gives 500, and "0" is raised to 0.1, which gives 1.
    return FloatToTextFDot(0, Clamped(TextToFloat(text), lowestPercent, highestPercent) * 10);
}

std::string PowerToText(long double force) {
    return FloatToTextF(1, ClampPower(force));
}

long double TextToPower(const std::string& text) {
    // Whatever TextToFloat reads is kept within 0 to 99.9.
    return ClampPower(TextToFloat(text));
}
