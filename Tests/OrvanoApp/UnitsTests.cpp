// One way to write a number with its unit on every surface, and times of
// day as the reader's clock shows them.

#include "OrvanoApp/Units.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace orvano {
namespace {

const Date saturdayStart{1'797'033'600};  // Sat 2026-12-12 00:00 UTC

// A narrow no-break space (U+202F) joins each number to its unit. Temperatures show as whole
// degrees, with Fahrenheit converted (30 °C gives 86 °F); a missing or NaN reading shows an em
// dash. Energy keeps three significant digits: 123, 12.3, 1.23. For durations, 16 h 59 min 40 s
// shows as 17 h, so seconds round to the nearest minute; from three days on, whole days lead.
TEST(Units, NumbersWithTheirUnit) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {percentText(std::int64_t{78}), "78\u202F%"},
        {percentText(std::int64_t{0}), "0\u202F%"},
        {percentText(91.84, 1), "91.8\u202F%"},
        {temperatureText(31.4, TemperatureUnit::celsius), "31\u202F°C"},
        {temperatureText(30.0, TemperatureUnit::fahrenheit), "86\u202F°F"},
        {temperatureText(std::nullopt, TemperatureUnit::celsius), "—"},
        {temperatureText(std::numeric_limits<double>::quiet_NaN(), TemperatureUnit::celsius), "—"},
        {energyText(123.4), "123\u202FWh"},
        {energyText(12.34), "12.3\u202FWh"},
        {energyText(1.234), "1.23\u202FWh"},
        {durationWords(20), "under a minute"},
        {durationWords(45 * 60), "45 min"},
        {durationWords(60 * 60), "1 h"},
        {durationWords(16 * 3600 + 55 * 60), "16 h 55 min"},
        {durationWords(16 * 3600 + 59 * 60 + 40), "17 h"},
        {durationWords(3 * 86400), "3 days"},
        {durationWords(3 * 86400 + 4 * 3600), "3 days 4 h"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(Units, TimesFollowTheClockStyle) {
    // The "C" locale fixes the locale's time form, which clockFormat must give as %H:%M without
    // seconds.
    std::setlocale(LC_TIME, "C");
    const Date afternoon = saturdayStart + 14 * 3600 + 5 * 60 + 30;
    // The locale's own time form loses its seconds.
    EXPECT_EQ(clockFormat(ClockStyle::locale), "%H:%M");
    EXPECT_EQ(clockText(afternoon, 0), "14:05");
    // The second argument is an offset in seconds. +3600 turns 14:05 into 15:05, and -14.5 h takes
    // 14:05 back to 23:35 on Friday.
    EXPECT_EQ(clockText(afternoon, 3600), "15:05");
    EXPECT_EQ(clockText(afternoon, -14.5 * 3600), "23:35");  // the day before, west
    // setClockStyle changes a shared setting, so the test sets the locale style back before the
    // day texts.
    setClockStyle(ClockStyle::twelveHour);
    EXPECT_EQ(clockText(afternoon, 0), "2:05 PM");
    EXPECT_EQ(clockText(saturdayStart, 0), "12:00 AM");
    setClockStyle(ClockStyle::twentyFourHour);
    EXPECT_EQ(clockText(saturdayStart + 9 * 3600, 0), "09:00");
    setClockStyle(ClockStyle::locale);
    EXPECT_EQ(dayText(afternoon, 0), "Sat 12 Dec");
    EXPECT_EQ(dayAndClockText(saturdayStart + 3 * 86400 + 60, 0), "Tue 15 Dec, 00:01");
    // A date no calendar can show gives an em dash instead of a formatted time.
    EXPECT_EQ(localDateText(Date{std::numeric_limits<double>::infinity()}, 0, "%H"), "—");
}

}  // namespace
}  // namespace orvano
