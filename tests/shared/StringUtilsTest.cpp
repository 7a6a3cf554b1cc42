/*
 * Tests the shared text helpers: one-based field extraction, case-blind comparison, strict integer
 * parsing, printable forms of raw bytes with run compression, and the conversions between internal
 * length units, percentages and power and the texts shown to the user. The unit tests use a
 * fixture that sets the decimal point before and after each test, so the comma-locale test cannot
 * pass its setting on to the next one.
 */
#include "shared/StringUtils.h"
#include "shared/utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Field numbers are one-based: 1 is the text before the first delimiter.
struct TFieldCase {
    const char* text;
    const char* delimiter;
    int index;
    const char* field;
};

TEST(Fields, CountEmptyFieldsAndMatchOnlyOneCharacterDelimiters) {
    // Worked cases: "10:1,50.0," split on commas has fields "10:1", "50.0" and an empty third
    // field, and field 5 is past the end. A two-character or empty delimiter never splits, so
    // field 1 is the whole text. Index 0, negative indexes and indexes past the end all give an
    // empty field.
    const TFieldCase cases[] = {
        {"10:1,50.0,", ":", 2, "1,50.0,"},
        {"10:1,50.0,", ":", 1, "10"},
        {"10:1,50.0,", ",", 5, ""},
        {"10:1,50.0,", ",", 3, ""},
        {"a,,b", ",", 2, ""},
        {"a,,b", ",", 3, "b"},
        {"a,b", ",", 0, ""},
        {"a,b", ",", -1, ""},
        {"a,b", ",", 3, ""},
        {"abc", ",", 1, "abc"},
        {"a::b", "::", 1, "a::b"},
        {"a::b", "::", 2, ""},
        {"a,b", "", 1, "a,b"},
        {"", ",", 1, ""},
        {",x", ",", 1, ""},
        {",x", ",", 2, "x"},
    };
    for (const TFieldCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.delimiter + " / " + std::to_string(c.index));
        EXPECT_EQ(ExtractField(c.text, c.delimiter, c.index), c.field);
    }
}

TEST(Fields, WideAndTrimmedForms) {
    EXPECT_EQ(ExtractFieldW(L"x;y;;z", L';', 4), L"z");
    EXPECT_EQ(ExtractFieldW(L"x;y;;z", L';', 3), L"");
    EXPECT_EQ(ExtractFieldW(L"\u00e9;\u4e2d", L';', 2), L"\u4e2d");
    EXPECT_EQ(ExtractFieldW(L"x;y", L';', 0), L"");
    // GetField trims the spaces and carriage return around a field, so " b \r" gives "b" and a
    // field of only spaces gives an empty text.
    EXPECT_EQ(GetField(" a , b \r", ",", 2), "b");
    EXPECT_EQ(GetField(" a , b", ",", 1), "a");
    EXPECT_EQ(GetField("a,   ", ",", 2), "");
}

// Only letter case is ignored: '_' and '-' stay different, and a prefix never counts as equal.
TEST(Fields, SameTextIgnoresOnlyTheCaseOfLetters) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"include", "Include", true}, {"FILL", "fill", true}, {"", "", true},
        {"fil", "fill", false},       {"fill", "fil", false}, {"on", "off", false},
        {"a-1", "A-1", true},         {"a_1", "A-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(SameText(c.a, c.b), c.same);
    }
}

// At most one leading sign, then one or more digits and nothing after them.
TEST(TextToInteger, OneSignAndDigitsOnly) {
    const std::pair<const char*, std::optional<int32_t>> cases[] = {
        {"12", 12},
        {"-3", -3},
        {"+7", 7},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"5x", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        int32_t value = 0;
        const bool ok = TextToInteger(text, value);
        // A failed parse becomes nullopt, so the success flag and the value are checked in one
        // comparison.
        EXPECT_EQ(ok ? std::optional<int32_t>(value) : std::nullopt, expected) << text;
    }
}

struct TTextCase {
    std::string in;
    std::string out;
};

// Control bytes, 127 and bytes above it become " #code ". 0xff shows as 255 rather than a negative
// number.
TEST(Printable, CharactersOutsideThePrintableRangeBecomeCodes) {
    const TTextCase cases[] = {
        {"A", "A"},        {" ", " "},         {"~", "~"},         {"\r", " #13 "},
        {"\x1f", " #31 "}, {"\x7f", " #127 "}, {"\xff", " #255 "}, {std::string(1, '\0'), " #0 "},
    };
    for (const TTextCase& c : cases)
        EXPECT_EQ(CharToPrintable(c.in[0]), c.out) << c.out;
}

// A run of four or more equal characters becomes a space, the count, a star and the character, so
// "xxxxxab" gives " 5*xab"; runs of three or fewer stay as they are.
TEST(Printable, RunsOfFourOrMoreAreCompressed) {
    const TTextCase cases[] = {
        {"", ""},         {"x", "x"},       {"xxxxxab", " 5*xab"},     {"abbbb", "a 4*b"},
        {"aaab", "aaab"}, {"aaaa", " 4*a"}, {"aaaabbbbb", " 4*a 5*b"},
    };
    for (const TTextCase& c : cases)
        EXPECT_EQ(CompressRuns(c.in), c.out) << c.in;
}

// Compression runs first, so twenty zero bytes become " 20*" followed by one spelled " #0 ", not
// twenty codes.
TEST(Printable, MakePrintableCompressesThenSpellsCodes) {
    const TTextCase cases[] = {
        {"AAAA", " 4*A"},
        {"AAA", "AAA"},
        {"\r", " #13 "},
        {std::string(20, '\0'), " 20* #0 "},
        {"OK\r\n", "OK #13  #10 "},
        {"\x1b.v", " #27 .v"},
    };
    for (const TTextCase& c : cases)
        EXPECT_EQ(MakePrintable(c.in), c.out) << c.out;
}

// ---- cutter unit texts

class UnitTexts : public testing::Test {
protected:
    // Restored in TearDown too, so a test that switches to commas cannot affect the tests after
    // it.
    void SetUp() override { SetLocaleSeparators('.', '-'); }
    void TearDown() override { SetLocaleSeparators('.', '-'); }
};

// Metric selectors: 0 is inch, and any non-zero value is centimetre.
constexpr int inch = 0, cm = 1;

TEST_F(UnitTexts, UnitsToDisplayAndBackWithEachFactor) {
    EXPECT_EQ(UnitsToDisplayText(1016, 3, inch), "1.000");
    EXPECT_EQ(UnitsToDisplayText(400, 3, cm), "1.000");
    EXPECT_EQ(UnitsToDisplayText(400, 3, 2), "1.000"); // any non-zero value is centimetre
    EXPECT_EQ(UnitsToDisplayText(508, 2, inch), "0.50");
    EXPECT_EQ(UnitsToDisplayText(-1016, 1, inch), "-1.0");
    EXPECT_EQ(UnitsToDisplayValue(1016, inch), 1.0L);
    EXPECT_EQ(UnitsRealToDisplayValue(cm, 600), 1.5L);

    EXPECT_EQ(DisplayTextToUnits("0.5", inch), 508);
    EXPECT_EQ(DisplayTextToUnits("2.54", cm), 1016);
    EXPECT_EQ(DisplayTextToUnits("abc", cm), 0);

    // Scaled texts divide the units by the factor: one inch is 1016 units, which with factor 10 is
    // 101.6 and rounds to 102; with factor 1/16 it is 16256. Text that does not parse gives "0".
    struct TScaled {
        const char* text;
        int metric;
        long double factor;
        const char* units;
    };
    // Hole distance 10, offsets 1, anticipation vinyl 1/16 and rubber 1/2.
    const TScaled toUnits[] = {
        {"1", inch, 10, "102"},    {"1", inch, 1, "1016"},  {"1", inch, 1.0L / 16, "16256"},
        {"1", inch, 0.5L, "2032"}, {"2.54", cm, 1, "1016"}, {"2.54", cm, 10, "102"},
        {"-2.54", cm, 1, "-1016"}, {"0", inch, 10, "0"},    {"x", cm, 1, "0"},
    };
    for (const TScaled& c : toUnits)
        EXPECT_EQ(DisplayTextToScaledUnits(c.text, c.metric, c.factor), c.units) << c.text;

    struct TShown {
        const char* units;
        int metric;
        int decimals;
        long double factor;
        const char* text;
    };
    // Going back multiplies by the factor: 102 times 10 is 1020 units, and 1020 / 1016 = 1.0039,
    // shown as 1.004; -40 times 10 is -400 cm units, shown as -1.00.
    const TShown toDisplay[] = {
        {"102", inch, 3, 10, "1.004"},
        {"1016", inch, 3, 1, "1.000"},
        {"16256", inch, 3, 1.0L / 16, "1.000"},
        {"2032", inch, 2, 0.5L, "1.00"},
        {"400", cm, 1, 1, "1.0"},
        {"-40", cm, 2, 10, "-1.00"},
    };
    for (const TShown& c : toDisplay)
        EXPECT_EQ(ScaledUnitsToDisplayText(c.units, c.metric, c.decimals, c.factor), c.text)
            << c.units;
}

TEST_F(UnitTexts, RoundingGoesToTheEvenNeighbourAndSaturates) {
    struct TRound {
        int metric;
        long double value;
        int units;
    };
    // Exact halves go to the even neighbour, so 63.5 gives 64 and 190.5 gives 190. Results beyond
    // the int32 range saturate at its ends: 2200000 inch is about 2.2e9 units. Infinity saturates
    // too, and NaN gives 0.
    const TRound cases[] = {
        {inch, 0.0625L, 64},  // 63.5
        {inch, 0.1875L, 190}, // 190.5
        {cm, 0.03125L, 12},   // 12.5
        {cm, 0.09375L, 38},   // 37.5
        {cm, -0.03125L, -12},
        {inch, 2200000.0L, std::numeric_limits<int32_t>::max()},
        {inch, -2200000.0L, std::numeric_limits<int32_t>::min()},
        {cm, 1e30L, std::numeric_limits<int32_t>::max()},
        {cm, std::numeric_limits<long double>::infinity(), std::numeric_limits<int32_t>::max()},
        {cm, std::numeric_limits<long double>::quiet_NaN(), 0},
    };
    for (const TRound& c : cases)
        EXPECT_EQ(DisplayValueToUnits(c.metric, c.value), c.units) << double(c.value);
    EXPECT_EQ(DisplayValueToUnitsReal(inch, 0.0625L), 64.0L);
    EXPECT_EQ(DisplayValueToUnitsReal(cm, 0.09375L), 38.0L);
    EXPECT_GT(DisplayValueToUnitsReal(cm, 1e30L), 1e32L); // a real, so no 32-bit limit
    EXPECT_EQ(DisplayTextToUnits("0.0625", inch), 64);
    EXPECT_EQ(DisplayTextToUnits("0.1875", inch), 190);
    EXPECT_EQ(DisplayTextToUnits("2200000", inch), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(DisplayTextToScaledUnits("0.1875", inch, 1), "190");
}

TEST_F(UnitTexts, PercentTextsClampToTheirRanges) {
    // Tenths texts clamp to the range 0.1 to 100.0: 0, negative values and unparsable text give
    // 0.1, and 2000 tenths give 100.0.
    const TTextCase tenthsToText[] = {{"0", "0.1"},   {"505", "50.5"}, {"2000", "100.0"},
                                      {"abc", "0.1"}, {"1", "0.1"},    {"1000", "100.0"},
                                      {"-5", "0.1"},  {"999", "99.9"}};
    for (const TTextCase& c : tenthsToText)
        EXPECT_EQ(DeviceTenthsToText(c.in), c.out) << c.in;

    // Reading clamps to 1 to 1000 tenths and accepts a comma as the separator even in the point
    // locale.
    const TTextCase textToTenths[] = {{"50.5", "505"}, {"0.5", "5"}, {"250", "1000"},
                                      {"0", "1"},      {"abc", "1"}, {"50,5", "505"},
                                      {"100", "1000"}, {"-20", "1"}};
    for (const TTextCase& c : textToTenths)
        EXPECT_EQ(TextToDeviceTenths(c.in), c.out) << c.in;

    // Power clamps to the range 0.0 to 99.9, both when shown and when read; NaN and unparsable
    // text give 0.
    EXPECT_EQ(PowerToText(-3), "0.0");
    EXPECT_EQ(PowerToText(120), "99.9");
    EXPECT_EQ(PowerToText(45), "45.0");
    EXPECT_EQ(PowerToText(std::numeric_limits<long double>::quiet_NaN()), "0.0");
    EXPECT_EQ(TextToPower("45"), 45);
    EXPECT_EQ(TextToPower("120"), 99.9L);
    EXPECT_EQ(TextToPower("-3"), 0);
    EXPECT_EQ(TextToPower("x"), 0);
}

// Shown texts use the comma, while reading accepts a comma or a point; the scaled and tenths
// results are plain digit strings, so they carry no separator.
TEST_F(UnitTexts, CommaLocaleShowsCommasAndSendsNone) {
    SetLocaleSeparators(',', '-');
    EXPECT_EQ(UnitsToDisplayText(508, 2, inch), "0,50");
    EXPECT_EQ(DisplayTextToUnits("0,5", inch), 508);
    EXPECT_EQ(DisplayTextToUnits("0.5", inch), 508);
    EXPECT_EQ(ScaledUnitsToDisplayText("102", inch, 3, 10), "1,004");
    EXPECT_EQ(DisplayTextToScaledUnits("-2,54", cm, 1), "-1016");
    EXPECT_EQ(DeviceTenthsToText("505"), "50,5");
    EXPECT_EQ(TextToDeviceTenths("50,5"), "505");
    EXPECT_EQ(PowerToText(45.5L), "45,5");
    EXPECT_EQ(TextToPower("45,5"), 45.5L);
}

} // namespace
