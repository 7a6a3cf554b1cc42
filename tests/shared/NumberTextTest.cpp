/*
 * Checks the number-text helpers of shared/utils. These are fixed and general float formatting, in
 * the user's decimal separator or always with a point (the Dot forms), a lenient reader of
 * numbers, loading the separators from the locale, time text read as fractions of a day, CPU tick
 * counting, and freeing a list of owned objects. The fixture sets '.' and '-' before and after
 * each case, so cases that change the separators do not affect others.
 */
#include "shared/utils.h"

#include "FakeClock.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

// Every case starts from the point as the user's separator and restores it.
class NumberText : public testing::Test {
protected:
    void SetUp() override { SetLocaleSeparators('.', '-'); }
    void TearDown() override { SetLocaleSeparators('.', '-'); }
};

// Out-of-range values print as 1E100, which in fixed form is "1" and then 100 zeros.
const std::string hundredZeros(100, '0');

struct TFixedCase {
    int decimals;
    long double value;
    std::string text;
};

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. A value that rounds to zero loses
// its minus sign (-0.0001 at 3 places gives "0.000"). Negative decimals count as 0. Beyond 1E100,
// NaN and infinity all print as 1E100.
TEST_F(NumberText, FloatToTextFFollowsTheNotationAndRoundsHalvesAway) {
    const TFixedCase cases[] = {
        {3, 0.5L, "0.500"},
        {0, 999.6L, "1000"},
        {2, 123456.789L, "123456.79"},
        {0, 0.5L, "1"},
        {0, 2.5L, "3"},
        {0, -2.5L, "-3"},
        {2, 0.125L, "0.13"},
        // The typed 1.005 is a hair below it in binary; eighteen digits first.
        {2, 1.005L, "1.01"},
        {3, -0.0001L, "0.000"},
        {0, -0.4L, "0"},
        {1, 1e-11L, "0.0"},
        {1, -1e-11L, "0.0"},
        {2, -7.0L, "-7.00"},
        {4, 1.0L / 3, "0.3333"},
        {0, 99999.5L, "100000"},
        {-2, 1.5L, "2"},
        {1, 1e100L, "1" + hundredZeros + ".0"},
        {1, 2e200L, "1" + hundredZeros + ".0"},
        {1, -2e200L, "-1" + hundredZeros + ".0"},
        {1, std::numeric_limits<long double>::quiet_NaN(), "1" + hundredZeros + ".0"},
        {0, std::numeric_limits<long double>::infinity(), "1" + hundredZeros},
    };
    for (const TFixedCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.decimals) + ", " + std::to_string(double(c.value)));
        EXPECT_EQ(FloatToTextF(c.decimals, c.value), c.text);
        EXPECT_EQ(FloatToTextFDot(c.decimals, c.value), c.text);
    }
    // 2e200 prints exactly as 1e100 does.
    EXPECT_EQ(FloatToTextF(1, 2e200L), FloatToTextF(1, 1e100L));
}

struct TGeneralCase {
    long double value;
    const char* text;
};

// Values below some tiny size print as "0". Fixed notation covers 1E-5 up to 17 significant
// digits. 1E17 and 1E-6 switch to exponent form with no plus sign or padding. 17 digits make 2/3
// end in a rounded 7.
TEST_F(NumberText, FloatToTextGUsesFixedNotationDownToTenThousandthsOfAThousandth) {
    const TGeneralCase cases[] = {
        {0.25L, "0.25"},
        {1e-11L, "0"},
        {0, "0"},
        {100, "100"},
        {-12.5L, "-12.5"},
        {0.1L, "0.1"},
        {1.0L / 3, "0.33333333333333333"},
        {2.0L / 3, "0.66666666666666667"},
        {0.00001L, "0.00001"},
        {0.000123L, "0.000123"},
        {12345678901234567.0L, "12345678901234567"},
        {99999999999999999.0L, "99999999999999999"},
        {1e17L, "1E17"},
        {0.000001L, "1E-6"},
        {-1.5e-7L, "-1.5E-7"},
        {2e200L, "1E100"},
        {-2e200L, "-1E100"},
        {std::numeric_limits<long double>::quiet_NaN(), "1E100"},
        {1234.5L, "1234.5"},
    };
    for (const TGeneralCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FloatToTextG(c.value), c.text);
        EXPECT_EQ(FloatToTextGDot(c.value), c.text);
    }
}

TEST_F(NumberText, DisplayTextsTakeTheUsersSeparatorAndCutterTextsNever) {
    SetLocaleSeparators(',', '-');
    EXPECT_EQ(FloatToTextF(3, 0.5L), "0,500");
    // -12.25 rounds away from zero to -12.3 at one place.
    EXPECT_EQ(FloatToTextF(1, -12.25L), "-12,3");
    EXPECT_EQ(FloatToTextG(-12.5L), "-12,5");
    EXPECT_EQ(FloatToTextG(1.5e-7L), "1,5E-7");
    EXPECT_EQ(FloatToTextF(0, 12.5L), "13");
    EXPECT_EQ(FloatToTextFDot(3, 0.5L), "0.500");
    EXPECT_EQ(FloatToTextGDot(-12.5L), "-12.5");
}

struct TReadCase {
    const char* text;
    long double value;
};

void ExpectReads(const TReadCase& c) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    long double read = TextToFloat(c.text);
    // The comparison is in double, and 1e-17 relative is below double precision. In effect the
    // reading must round to the same double, and the 1e-30 term only matters for expected zeros.
    EXPECT_NEAR(double(read), double(c.value), std::fabs(double(c.value)) * 1e-17 + 1e-30);
}

// The cases show the reading rules. The integer part must fit a signed 32-bit value, so 2147483648
// reads 0. An exponent or a trailing space makes the whole text 0. Each minus sign flips the sign
// wherever it stands. Points after the first are skipped. A space after the point counts as a 0
// digit, so "1. 5" reads 1.05.
TEST_F(NumberText, TextToFloatReadsSignsSeparatorsAndBadPartsAsZero) {
    const TReadCase cases[] = {
        {"12.5", 12.5L},
        {"-3,25", -3.25L},
        {",5", 0.5L},
        {"", 0},
        {"1e5", 0},
        {"1.5x", 1},
        {"3000000000", 0},
        {"2147483647", 2147483647.0L},
        {"2147483648", 0},
        {"--5", 5},
        {"5-", -5},
        {"1.2.3", 1.23L},
        {"abc", 0},
        {"12 ", 0},
        {" 12", 12},
        {"+7", 7},
        {"0.0625", 0.0625L},
        {"1. 5", 1.05L},
        // Past the precision, the tail of a long fraction is dropped, not the whole.
        {"0.333333333333333333333333", 1.0L / 3},
        {"0.00000000000000000000001", 1e-23L},
        {"0.123456789012345678", 0.123456789012345678L},
    };
    for (const TReadCase& c : cases)
        ExpectReads(c);
    // Exact equality: 0.0625 is exact in binary, and "0.1" must give the same long double as the
    // literal.
    EXPECT_EQ(TextToFloat("0.0625"), 0.0625L);
    EXPECT_EQ(TextToFloat("0.1"), 0.1L);
}

TEST_F(NumberText, TextToFloatTakesTheLocalesSignsBesideThePlainOnes) {
    // The locale's ';' and '~' are read, and so are '.', ',' and '-'.
    SetLocaleSeparators(';', '~');
    const TReadCase cases[] = {
        {"~5;5", -5.5L}, {"-5.5", -5.5L}, {"5,5", 5.5L}, {"~~2", 2}, {"12;5", 12.5L}};
    for (const TReadCase& c : cases)
        ExpectReads(c);
}

TEST(LocaleSeparators, ComeFromTheEnvironmentsNumericLocale) {
    {
        TScopedEnv all("LC_ALL", "de_DE.UTF-8");
        // With LC_ALL set, the separators come from that locale's numeric category.
        LoadLocaleSeparators();
        EXPECT_EQ(GetLocaleSeparators().Decimal, ',');
        EXPECT_EQ(GetLocaleSeparators().Negative, '-');
        EXPECT_TRUE(GetLocaleSeparators().Loaded);
        EXPECT_EQ(FloatToTextF(2, 1.5L), "1,50");
        EXPECT_EQ(FloatToTextFDot(2, 1.5L), "1.50");
    }
    {
        TScopedEnv all("LC_ALL", "C");
        LoadLocaleSeparators();
        EXPECT_EQ(GetLocaleSeparators().Decimal, '.');
        EXPECT_EQ(FloatToTextF(2, 1.5L), "1.50");
    }
}

TEST(LocaleSeparators, FirstUseFromSeveralThreadsLoadsOnce) {
    std::vector<std::thread> threads;
    // Several threads use the separators from the start at once, and every text and value must
    // match the point form throughout.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                EXPECT_EQ(TextToFloat("2.5"), 2.5L);
                EXPECT_EQ(FloatToTextFDot(1, 2.5L), "2.5");
                EXPECT_EQ(FloatToTextF(0, 2.5L), "3");
            }
        });
    for (auto& t : threads)
        t.join();
}

struct TTimeCase {
    const char* text;
    double seconds;
};

// Results are days, so each expected value is divided by 86400. The cases show that leading digits
// of a field are read ("5x" as 5). Text without a colon, or empty fields, reads 0. Two fields give
// only the hours. Hours may exceed 24.
TEST(TimeText, ReadsHoursMinutesSecondsAndFractions) {
    const TTimeCase cases[] = {
        {"00:00:05", 5},
        {"00:10:00", 600},
        {"00:00:00.3", 0.3},
        {"00:00:00.25", 0.25},
        {"00:00:00.250", 0.25},
        // Four fraction digits are still a fraction of a second.
        {"00:00:00.2500", 0.25},
        {"00:00:01.5x", 1.5},
        {"00:20:00", 1200},
        {"1:2:3", 3723},
        {"01:30", 3600},
        {"5x:00:00", 18000},
        {"no colon", 0},
        {"", 0},
        {":", 0},
        {"::", 0},
        {"a:b:c.d", 0},
        {"00:00:", 0},
        {"48:00:00", 172800},
    };
    for (const TTimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(TimeTextToDays(c.text), c.seconds / 86400);
    }
    EXPECT_EQ(TimeTextToDays("00:00:01"), OneSecond);
    // OneSecond equals 1/86400 exactly.
    EXPECT_EQ(OneSecond, 1.0 / 86400);
}

TEST(CpuTicks, RunForward) {
    uint64_t first = ReadCpuTicks();
    uint64_t second = ReadCpuTicks();
    EXPECT_GE(second, first);
}

// Ticks of the test clock itself, a billion a second: a handler that keeps
// the loop two seconds longer must not make a second of ticks look three.
TEST(CpuTicks, PerSecondCountsOverTheLoopsElapsedTime) {
    TScopedFakeClock fake;
    const auto ticks = [&] {
        return uint64_t(fake.clock.Steady().time_since_epoch() / std::chrono::nanoseconds(1));
    };
    for (int longHandler : {0, 2000}) {
        SCOPED_TRACE(longHandler);
        int rounds = 0;
        const uint64_t perSecond = TicksPerSecond(ticks, [&] {
            if (rounds++ == 0) fake.clock.Advance(std::chrono::milliseconds(longHandler));
        });
        EXPECT_EQ(perSecond, 1000000000u);
        EXPECT_EQ(rounds, longHandler ? 1 : 100);
    }
}

TEST(ObjectLists, FreeEveryItemInOrderAndEmpty) {
    std::vector<int> freed;
    struct TItem {
        std::vector<int>* freed;
        int id;
        ~TItem() { freed->push_back(id); }
    };
    std::vector<std::unique_ptr<TItem>> list;
    for (int i = 1; i <= 3; ++i)
        list.push_back(std::make_unique<TItem>(&freed, i));
    FreeObjectsAndClear(list);
    EXPECT_TRUE(list.empty());
    // The destructors record the ids, so this shows the items were destroyed front to back.
    EXPECT_EQ(freed, (std::vector<int>{1, 2, 3}));
}

} // namespace
