#pragma once

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/Schedule.hpp"

namespace orvano::testing {

// An instant given in UTC.
inline Date utc(int year, unsigned month, unsigned day, int hour, int minute, int second = 0) {
    const auto days = date::sys_days(date::year(year) / date::month(month) / date::day(day));
    const auto seconds = days.time_since_epoch() + std::chrono::hours(hour) +
                         std::chrono::minutes(minute) + std::chrono::seconds(second);
    return Date{
        static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(seconds).count())};
}

// The calendar of a tz database zone; the test fails when it is unknown.
inline Calendar calendarNamed(const char* name) {
    auto calendar = Calendar::named(name);
    EXPECT_TRUE(calendar.has_value()) << name;
    return calendar.value_or(Calendar::utc());
}

}  // namespace orvano::testing
