/*
 * Checks two number formatters: an integer rounding that sends halves away from zero and
 * saturates, and a fixed-decimal printer that must match the C printf "%.*f" form while ignoring
 * the process locale.
 */
#include "OrvanoCore/Formatting.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace orvano {
namespace {

// Each value is rounded and compared. 1e15 + 0.5 is exactly representable because 1e15 is below
// 2^53, so it must come out as 1e15 + 1 rather than losing the half. Negative zero must give plain
// 0.
TEST(RoundHalfAwayFromZero, RoundsHalvesAwayFromZero) {
    struct Case {
        double value;
        std::int64_t expected;
    };
    const Case cases[] = {
        {0.5, 1},   {1.5, 2},  {2.5, 3},    {-0.5, -1},
        {-2.5, -3}, {2.49, 2}, {-2.49, -2}, {31.5, 32},
        {0.0, 0},   {-0.0, 0}, {86.0, 86},  {1e15 + 0.5, 1'000'000'000'000'001},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(roundHalfAwayFromZero(c.value), c.expected) << c.value;
    }
}

// NaN has no integer, so it maps to 0. Anything past the int64 range clamps to the nearest end.
// 2^63 (9223372036854775808.0) is one past the maximum, so it clamps to max. -2^63 is exactly the
// minimum.
TEST(RoundHalfAwayFromZero, OutOfRangeSaturatesAndNaNIsZero) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(roundHalfAwayFromZero(std::nan("")), 0);
    EXPECT_EQ(roundHalfAwayFromZero(1e300), max);
    EXPECT_EQ(roundHalfAwayFromZero(-1e300), min);
    EXPECT_EQ(roundHalfAwayFromZero(9223372036854775808.0), max);
    EXPECT_EQ(roundHalfAwayFromZero(-9223372036854775808.0), min);
    EXPECT_EQ(roundHalfAwayFromZero(std::numeric_limits<double>::infinity()), max);
}

// Each case is checked twice: against its literal and against what snprintf prints. The two paths
// must agree, so the formatter can never drift from printf rounding.
TEST(FixedDecimals, MatchesPrintfFixedForm) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
        {2.5, 1, "2.5"},
        {1.975, 2, "1.98"},
        {0.125, 2, "0.12"},  // an exact binary tie goes to
                             // even, as printf does
        {0.0, 0, "0"},
        {12.34, 0, "12"},
        {-0.04, 1, "-0.0"},
        {1234.5678, 3, "1234.568"},
        {3.0, -2, "3"},
    };
    for (const auto& c : cases) {
        char printed[64];
        // printf treats a negative precision as if none were given, which means six places. The
        // precision is clamped to 0 here so the {3.0, -2, "3"} case also matches.
        std::snprintf(printed, sizeof printed, "%.*f", c.decimals < 0 ? 0 : c.decimals, c.value);
        EXPECT_EQ(fixedDecimals(c.value, c.decimals), c.expected) << c.value;
        EXPECT_EQ(fixedDecimals(c.value, c.decimals), printed) << c.value;
    }
}

// Switches LC_NUMERIC to a comma-decimal locale, tries German and then French, and expects "2.5"
// all the same. EXPECT_EQ does not return early, so the restore below always runs.
TEST(FixedDecimals, UsesAPointWhateverTheLocale) {
    // A locale with a decimal comma must not leak in. Skip when none is installed.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The string setlocale returns may be overwritten by the next setlocale call, so it is copied
    // before the locale changes.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(fixedDecimals(2.5, 1), "2.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// NaN and infinities print as printf spells them, lowercase and with the sign kept.
TEST(FixedDecimals, NonFiniteValues) {
    EXPECT_EQ(fixedDecimals(std::nan(""), 1), "nan");
    EXPECT_EQ(fixedDecimals(std::numeric_limits<double>::infinity(), 1), "inf");
    EXPECT_EQ(fixedDecimals(-std::numeric_limits<double>::infinity(), 1), "-inf");
}

}  // namespace
}  // namespace orvano
