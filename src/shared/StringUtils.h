#pragma once
// Taking texts apart, making raw bytes readable for the log, and the
// cutter unit texts of the settings pages.
#include "shared/widestringutils.h"

#include <cstdint>
#include <string>

// The index-th field (from 1) of text split at a one-character delimiter;
// empty fields count, a longer delimiter never matches.
std::string ExtractField(const std::string& text, const std::string& delimiter, int index);
// ExtractField with the result trimmed of blanks.
std::string GetField(const std::string& text, const std::string& delimiter, int index);
// The same text but for the case of ASCII letters.
bool SameText(const std::string& a, const std::string& b);
// Whole decimal numbers (an optional sign, digits, nothing else), in 32 bits.
bool TextToInteger(const std::string& text, int32_t& value);
// The value of the leading digits (an optional sign first), saturated to
// 32 bits; 0 when there are none.
int32_t LeadingInteger(const std::string& text);
// The decimal text of an integer, whatever the locale.
std::string IntegerText(long long value);

std::string CharToPrintable(char ch);
std::string CompressRuns(const std::string& text);
std::string MakePrintable(const std::string& text);

// A position in cutter units.
struct TPoint {
    int32_t X = 0;
    int32_t Y = 0;
};

// Cutter lengths: 1016 units an inch, 400 a centimetre; metric 0 is inch,
// any other value centimetre. Texts use the user's decimal separator.
long double UnitsToDisplayValue(int units, int metric);
long double UnitsRealToDisplayValue(int metric, long double units);
int DisplayValueToUnits(int metric, long double value);
long double DisplayValueToUnitsReal(int metric, long double value);
std::string UnitsToDisplayText(int units, int decimals, int metric);
int DisplayTextToUnits(const std::string& text, int metric);
std::string ScaledUnitsToDisplayText(const std::string& text, int metric, int decimals,
                                     long double factor);
std::string DisplayTextToScaledUnits(const std::string& text, int metric, long double factor);

// Forces in tenths of a percent, material powers in percent.
std::string DeviceTenthsToText(const std::string& text);
std::string TextToDeviceTenths(const std::string& text);
std::string PowerToText(long double force);
long double TextToPower(const std::string& text);
