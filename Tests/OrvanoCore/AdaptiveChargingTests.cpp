/*
 * Tests the adaptive-charging functions against synthetic charge histories. A helper turns a
 * predicate about when the laptop sits on its adapter into a point every few minutes. Table-driven
 * cases feed these histories to the unplug forecast, routine progress, the charge-rate estimate,
 * the planner, the stateful charger and the status sentence. Most cases reuse one commuter routine
 * and a "now" on the fifth Monday evening, so the expected forecast is the next morning's 07:50.
 * The charger fixture keeps one AdaptiveCharger across the calls within a test, so the order of
 * those calls is the sequence of events being checked.
 */
#include "OrvanoCore/AdaptiveCharging.hpp"
#include "Support/TestTime.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace orvano {
namespace {

using testing::calendarNamed;
using testing::utc;

// Durations in seconds; Date arithmetic here adds plain seconds, as `start + at` and `Date{minute
// * 60}` show.
constexpr double hour = 3600.0;
constexpr double day = 24 * hour;
constexpr double week = 7 * day;

// Where a local clock stands: the day (0 is the first recorded day, a
// Monday in every history here) and the seconds since its midnight.
struct Clock {
    int day = 0;
    double second = 0;
    // Counted from the first recorded day, so it matches the real weekday only because every
    // history starts on a Monday.
    int weekday() const { return day % 7; }  // 0 Monday … 6 Sunday
    bool weekend() const { return weekday() >= 5; }
    int week() const { return day / 7; }
    // Half-open: 18:00 itself is outside, so the commuter is back on the adapter at exactly 18:00
    // but already off at exactly 07:50.
    bool between(double fromHour, double toHour) const {
        return second >= fromHour * hour && second < toHour * hour;
    }
};

// A recorded history: a point every `step` seconds from `start` (a local
// midnight `offset` seconds east of UTC) for `days` days, on a 65 W adapter
// whenever `plugged` says so and nothing where `recorded` says not (asleep).
std::vector<ChargePoint> history(Date start, int days,
                                 const std::function<bool(const Clock&)>& plugged,
                                 double step = 300,
                                 const std::function<bool(const Clock&)>& recorded = nullptr,
                                 double offset = 0) {
    std::vector<ChargePoint> points;
    // The loop stops before `days * day`, so a 29-day history covers days 0 to 28. Its last point
    // is 23:55 on the fifth Monday, which puts fifthMondayEvening inside the recorded span.
    for (double at = 0; at < days * day; at += step) {
        const Clock clock{static_cast<int>(at / day), at - std::floor(at / day) * day};
        // A skipped moment leaves a gap in the history rather than a point off the adapter.
        if (recorded && !recorded(clock)) {
            continue;
        }
        ChargePoint point;
        // A local midnight east of UTC comes earlier in UTC. With an offset of one hour, a local
        // 07:50 is stored as 06:50 UTC.
        point.date = start + at - offset;
        point.percent = 80;
        // Percent stays 80 throughout, so only the adapter field tells plugged from unplugged
        // points, and unplugged ones keep ChargePoint's default there.
        if (plugged(clock)) {
            point.adapterWatts = 65;
        }
        points.push_back(point);
    }
    return points;
}

// Off the adapter on weekdays from 07:50 until 18:00.
bool commuter(const Clock& clock) {
    // With 5-minute steps, 07:50 is step 94 of the day, so the first point off the adapter falls
    // exactly on it.
    return clock.weekend() || !clock.between(7 + 50 / 60.0, 18);
}

// 2026-01-05 is a Monday.
const Date monday = utc(2026, 1, 5, 0, 0);
// After four weeks of history, the fifth Monday's evening.
const Date fifthMondayEvening = monday + 4 * week + 21 * hour;

TEST(ForecastUnplug, SyntheticHistories) {
    const Calendar utcCalendar = Calendar::utc();
    const Calendar berlin = calendarNamed("Europe/Berlin");
    // Scattered unplug hours, one per day, no three of the same weekday in
    // an hour of each other.
    const double scattered[] = {6.5, 9, 13, 10.2, 16, 7.1, 11.4, 15, 8.3, 12, 17.5, 9.9, 14.1, 6.2};
    // Off the adapter from `unplugHour` until 20:00, on it otherwise.
    auto unplugAt = [](double unplugHour) {
        return [unplugHour](const Clock& clock) { return !clock.between(unplugHour, 20); };
    };
    struct Case {
        const char* name;
        std::vector<ChargePoint> points;
        Date now;
        Calendar calendar;
        std::optional<Date> expected;
    };
    // `fifthMondayEvening - 21 * hour` is the fifth Monday's midnight (day 28). Adding a day and 7
    // h 50 min gives Tuesday 07:50, 10 h 50 min after now.
    const Case cases[] = {
        {"weekday commuter: Tuesday 07:50", history(monday, 29, commuter), fifthMondayEvening,
         utcCalendar, fifthMondayEvening - 21 * hour + day + 7 * hour + 50 * 60},
        {"the coarse record's 15 minutes: the first point off is 08:00",
         history(monday, 29, commuter, 900), fifthMondayEvening, utcCalendar,
         fifthMondayEvening - 21 * hour + day + 8 * hour},
        {"the same routine, now after today's unplug: tomorrow", history(monday, 29, commuter),
         monday + 4 * week + 8 * hour, utcCalendar, monday + 4 * week + day + 7 * hour + 50 * 60},
        {"weekends differ: nothing on Saturday or within 36 h of Friday evening",
         history(monday, 33,
                 [&](const Clock& clock) {
                     // On weekend days, `day % 14` only reaches indices 5, 6, 12 and 13. Saturdays
                     // therefore alternate 7.1 and 12, Sundays 11.4 and 17.5, giving at most two
                     // alike. Now is Friday (day 32) 21:00, and the next routine unplug, Monday
                     // 07:50, is 58 h 50 min away.
                     if (clock.weekend()) {
                         return unplugAt(scattered[clock.day % 14])(clock);
                     }
                     return commuter(clock);
                 }),
         monday + 4 * week + 4 * day + 21 * hour, utcCalendar, std::nullopt},
        {"weekends differ: Sunday evening forecasts Monday",
         history(monday, 34,
                 [&](const Clock& clock) {
                     // The 34-day history ends with Saturday (day 33), and now is Sunday 21:00.
                     // The weekday routine's Monday 07:50 is 10 h 50 min ahead.
                     if (clock.weekend()) {
                         return unplugAt(scattered[clock.day % 14])(clock);
                     }
                     return commuter(clock);
                 }),
         monday + 4 * week + 6 * day + 21 * hour, utcCalendar,
         monday + 5 * week + 7 * hour + 50 * 60},
        {"shift work rotating weekly between 06:00 and 14:00: no three alike",
         history(monday, 29,
                 [](const Clock& clock) {
                     // Even weeks work 06:00–14:00 and odd weeks 14:00–22:00, so the four Tuesdays
                     // before now split two and two.
                     const double start = clock.week() % 2 == 0 ? 6 : 14;
                     return clock.weekend() || !clock.between(start, start + 8);
                 }),
         fifthMondayEvening, utcCalendar, std::nullopt},
        {"shift work with three weeks alike: the common time",
         history(monday, 29,
                 [](const Clock& clock) {
                     // Only week 1 starts at 14:00, so weeks 0, 2 and 3 give three Tuesdays
                     // unplugging at 06:00.
                     const double start = clock.week() == 1 ? 14 : 6;
                     return clock.weekend() || !clock.between(start, start + 8);
                 }),
         fifthMondayEvening, utcCalendar, fifthMondayEvening - 21 * hour + day + 6 * hour},
        // The same weekday's unplugs step 3 hours (6 half hours in 23) apart.
        {"irregular",
         history(monday, 29,
                 [&](const Clock& clock) {
                     // For example, day 1 gives (37 + 11) % 23 = 2, an unplug at 07:00, and day 8
                     // gives 307 % 23 = 8, an unplug at 10:00.
                     return unplugAt(6 + ((clock.day * 37 + 11) % 23) * 0.5)(clock);
                 }),
         fifthMondayEvening, utcCalendar, std::nullopt},
        {"two weeks: fewer than three observations", history(monday + 2 * week, 15, commuter),
         fifthMondayEvening, utcCalendar, std::nullopt},
        {"three weeks are enough", history(monday + week, 22, commuter), fifthMondayEvening,
         utcCalendar, fifthMondayEvening - 21 * hour + day + 7 * hour + 50 * 60},
        {"asleep on the adapter every night from 23:00 to 07:30 for a month",
         history(monday, 29, commuter, 300,
                 [](const Clock& clock) {
                     // No points from 23:00 to 07:30. The commuter is still on the adapter from
                     // 07:30 to 07:50, so each unplug follows recorded plugged points.
                     return !(clock.second >= 23 * hour || clock.second < 7.5 * hour);
                 }),
         fifthMondayEvening, utcCalendar,
         fifthMondayEvening - 21 * hour + day + 7 * hour + 50 * 60},
        {"a laptop that never unplugs", history(monday, 29, [](const Clock&) { return true; }),
         fifthMondayEvening, utcCalendar, std::nullopt},
        {"on battery now: no forecast",
         history(monday, 29,
                 [](const Clock& clock) {
                     // From 20:00 on day 28 the laptop is on battery, so the last point before now
                     // (21:00) is off the adapter.
                     return commuter(clock) && !(clock.day == 28 && clock.second >= 20 * hour);
                 }),
         fifthMondayEvening, utcCalendar, std::nullopt},
        // Berlin moved from UTC+1 to UTC+2 on 2026-03-29 (a Sunday). The
        // history is of 07:50 in winter time; the forecast is 07:50 in summer.
        {"clock change: 07:50 stays 07:50",
         history(utc(2026, 3, 2, 0, 0), 29, commuter, 300, nullptr, hour), utc(2026, 3, 30, 19, 0),
         berlin, utc(2026, 3, 31, 5, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The calendar decides where local days start. In the clock-change row the history uses a
        // fixed one-hour offset, so its unplugs sit at 06:50 UTC. The expected 05:50 UTC is 07:50
        // at UTC+2, so the forecast keeps the wall-clock time.
        auto forecast = forecastUnplug(c.points, c.now, c.calendar);
        EXPECT_EQ(forecast, c.expected);
    }
}

TEST(ForecastUnplug, LooksAtMost36HoursAhead) {
    // Only Wednesdays at 07:50 (the rest of the week on the adapter).
    auto points = history(monday, 30, [](const Clock& clock) {
        // Weekday 2 is Wednesday in Clock's numbering, where 0 is Monday.
        return clock.weekday() != 2 || !clock.between(7 + 50 / 60.0, 18);
    });
    const Date wednesday = monday + 4 * week + 2 * day + 7 * hour + 50 * 60;
    // Now exactly 36 h before the Wednesday unplug still gets the forecast. One minute earlier
    // gets none, so the window includes its end.
    EXPECT_EQ(forecastUnplug(points, wednesday - 36 * hour, Calendar::utc()), wednesday);
    EXPECT_EQ(forecastUnplug(points, wednesday - 36 * hour - 60, Calendar::utc()), std::nullopt);
}

TEST(ForecastUnplug, ShortStaysDoNotCount) {
    // Plugged in only for an hour before each 07:50 unplug.
    auto points = history(monday, 29, [](const Clock& clock) {
        // Each weekday stay on the adapter lasts only the hour from 06:50 to 07:50.
        return !clock.weekend() && clock.between(6 + 50 / 60.0, 7 + 50 / 60.0);
    });
    // Day 28's recorded points after 07:50 are off the adapter, so this appended 65 W point is
    // what makes the laptop plugged in now.
    points.push_back({fifthMondayEvening, 80, std::nullopt, 65});
    EXPECT_EQ(forecastUnplug(points, fifthMondayEvening, Calendar::utc()), std::nullopt);
}

TEST(RoutineProgress, CountsTheAgreeingDaysWhileLearning) {
    const Calendar calendar = Calendar::utc();
    // The two Tuesdays in the two-week history agree on 07:50, so progress reports 2 days at 28
    // 200 seconds after midnight.
    EXPECT_EQ(
        routineProgress(history(monday + 2 * week, 15, commuter), fifthMondayEvening, calendar),
        (RoutineProgress{2, static_cast<std::int64_t>(7 * hour + 50 * 60)}));
    EXPECT_EQ(routineProgress({}, fifthMondayEvening, calendar), RoutineProgress{});
    auto points = history(monday, 29, commuter);
    // These weekday numbers run from 1 for Sunday to 7 for Saturday, as in weekdayPhrase below, so
    // {2…6} is Monday to Friday. The 11-hour window only reaches Tuesday 08:00, yet every routine
    // weekday is returned.
    EXPECT_EQ(routineWeekdays(points, fifthMondayEvening, fifthMondayEvening + 11 * hour, calendar),
              (std::set<std::int64_t>{2, 3, 4, 5, 6}));
}

TEST(ChargeRate, MedianRiseOnTheCurrentAdapter) {
    auto point = [](double minute, std::int64_t percent, std::optional<double> watts) {
        return ChargePoint{Date{minute * 60}, percent, std::nullopt, watts};
    };
    struct Case {
        const char* name;
        std::vector<ChargePoint> points;
        std::optional<double> expected;
        std::int64_t fromPercent = 0;
    };
    // Case one: the rises are 2, 2, 0.2, 0.2 and 0.2 points per minute. The three starting at or
    // above 80 have median 0.2. Case two has a single rise from 80, so all three rises count, and
    // the median of 2, 2 and 0.2 is 2.0.
    const Case cases[] = {
        {"the slower rises near full, once there are three",
         {point(0, 60, 65), point(5, 70, 65), point(10, 80, 65), point(15, 81, 65),
          point(20, 82, 65), point(25, 83, 65)},
         0.2,
         80},
        {"fewer than three near full: all rises",
         {point(0, 60, 65), point(5, 70, 65), point(10, 80, 65), point(15, 81, 65)},
         2.0,
         80},
        {"rises of 2, 1 and 3 points in 5 minutes",
         {point(0, 50, 65), point(5, 52, 65), point(10, 53, 65), point(15, 56, 65)},
         0.4},
        {"holding and discharge are not rises",
         {point(0, 50, 65), point(5, 55, 65), point(10, 55, 65), point(15, 54, 65)},
         1.0},
        {"another adapter's rises are left out",
         {point(0, 50, 100), point(5, 60, 100), point(10, 60, 30), point(15, 61, 30)},
         0.2},
        {"a sleep between two points says nothing",
         {point(0, 50, 65), point(300, 90, 65), point(305, 91, 65)},
         0.2},
        {"never charged", {point(0, 80, 65), point(5, 80, 65)}, std::nullopt},
        {"on battery now",
         {point(0, 50, 65), point(5, 55, 65), point(10, 54, std::nullopt)},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 2, 1 and 3 points in 5 minutes give a median of 0.4. In the adapter case, only the 30 W
        // rise of 1 point counts (0.2), because the last point is on 30 W. The 40-point jump
        // across 300 minutes is left out.
        auto rate = chargeRate(c.points, c.fromPercent);
        ASSERT_EQ(rate.has_value(), c.expected.has_value());
        if (rate) {
            EXPECT_NEAR(*rate, *c.expected, 1e-9);
        }
    }
}

TEST(PlanAdaptiveCharge, FullAQuarterHourBeforeTheUnplug) {
    const Date forecast = utc(2026, 2, 3, 7, 50);
    const Date evening = utc(2026, 2, 2, 21, 0);
    // The plan aims to be full 15 minutes before the forecast unplug.
    const Date fullBy = forecast - 15 * 60;
    struct Case {
        const char* name;
        Date now;
        std::int64_t percent;
        std::int64_t limit;
        std::optional<double> rate;
        Date start;
    };
    // Above the limit, 10 points at 0.5 take 20 minutes, stretched to 30. The unknown rate's 2
    // hours for 20 points implies a default of 0.25 %/min. A start earlier than now becomes now,
    // but never later than fullBy.
    const Case cases[] = {
        // 20 points at 0.5 %/min is 40 minutes, stretched by half for the
        // slower end: an hour.
        {"at the limit", evening, 80, 80, 0.5, fullBy - hour},
        {"below the limit: reaches it first on its own", evening, 40, 80, 0.5, fullBy - hour},
        {"above the limit: less to charge", evening, 90, 80, 0.5, fullBy - 30 * 60},
        {"unknown rate: the slow default", evening, 80, 80, std::nullopt, fullBy - 2 * hour},
        {"not enough time: at once", fullBy - 20 * 60, 80, 80, 0.5, fullBy - 20 * 60},
        {"already full: at the time to be full", evening, 100, 80, 0.5, fullBy},
        {"past the time to be full: at once, no later", fullBy + 60, 80, 80, 0.5, fullBy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdaptivePlan plan = planAdaptiveCharge(forecast, c.now, c.percent, c.limit, c.rate);
        EXPECT_EQ(plan.start, c.start);
        EXPECT_EQ(plan.fullBy, fullBy);
        // The charge is held at full until an hour after the forecast.
        EXPECT_EQ(plan.holdUntil, forecast + hour);
        EXPECT_EQ(plan.forecast, forecast);
    }
}

// The charger through one evening, night and morning of the commuter's.
class AdaptiveChargerTest : public ::testing::Test {
  protected:
    // Only the moment, the switch, the adapter and the percent vary; the history comes from the
    // fixture's `points`, which no call changes.
    AdaptiveStatus at(Date now, std::int64_t percent = 80, bool onAdapter = true,
                      bool enabled = true) {
        return charger.update({now, enabled, onAdapter, percent, 80}, points, calendar);
    }

    Calendar calendar = Calendar::utc();
    std::vector<ChargePoint> points = history(monday, 29, commuter);
    AdaptiveCharger charger;
    // The fifth Tuesday at 07:50, the commuter's next unplug after the fifth Monday evening.
    const Date forecast = fifthMondayEvening - 21 * hour + day + 7 * hour + 50 * 60;
};

TEST_F(AdaptiveChargerTest, WaitsChargesHoldsThenReturnsToTheLimit) {
    auto waiting = at(fifthMondayEvening);
    ASSERT_EQ(waiting.state, AdaptiveState::waiting);
    ASSERT_TRUE(waiting.plan);
    EXPECT_FALSE(waiting.releaseLimit);
    // While waiting, the next look is due exactly when charging should start.
    EXPECT_EQ(waiting.nextLook, waiting.plan->start);
    EXPECT_EQ(waiting.plan->forecast, forecast);
    const Date start = waiting.plan->start;

    auto charging = at(start);
    EXPECT_EQ(charging.state, AdaptiveState::charging);
    EXPECT_TRUE(charging.releaseLimit);
    // Once charging, the charger next looks at holdUntil, an hour after the forecast.
    EXPECT_EQ(charging.nextLook, forecast + hour);

    // Full, and the forecast passes without an unplug: held until an hour
    // after it.
    EXPECT_EQ(at(forecast + 30 * 60, 100).state, AdaptiveState::full);
    // After the hold ends without an unplug, the limit returns and the plan moves to Wednesday's
    // 07:50.
    auto after = at(forecast + hour, 100);
    EXPECT_FALSE(after.releaseLimit);
    ASSERT_TRUE(after.plan);
    EXPECT_EQ(after.plan->forecast, forecast + day) << "the next morning's plan";
}

TEST_F(AdaptiveChargerTest, UnpluggingEndsTheChargeAndPluggingBackDoesNotRestartIt) {
    const Date start = at(fifthMondayEvening).plan->start;
    EXPECT_TRUE(at(start + 60).releaseLimit);
    // The history still shows Tuesday on the adapter, so the charger itself must remember this
    // unplug for the next call.
    EXPECT_FALSE(at(forecast - 10 * 60, 97, false).releaseLimit);
    auto back = at(forecast - 5 * 60, 97);
    EXPECT_FALSE(back.releaseLimit);
    // Plugging back in before the forecast does not resume the charge; the plan already targets
    // the next morning.
    EXPECT_EQ(back.plan->forecast, forecast + day);
}

TEST_F(AdaptiveChargerTest, NotTodaySkipsTheNextForecastOrTheChargeUnderWay) {
    // Skipping before any update moves the first plan to Wednesday.
    ASSERT_TRUE(charger.skipNext(fifthMondayEvening, points, calendar));
    auto waiting = at(fifthMondayEvening);
    ASSERT_TRUE(waiting.plan);
    EXPECT_EQ(waiting.plan->forecast, forecast + day);

    const Date nextStart = waiting.plan->start;
    EXPECT_TRUE(at(nextStart).releaseLimit);
    // Skipping during a charge stops the release at the next update.
    ASSERT_TRUE(charger.skipNext(nextStart, points, calendar));
    EXPECT_FALSE(at(nextStart + 60).releaseLimit);

    AdaptiveCharger learning;
    // With no history there is nothing to skip, so skipNext reports false.
    EXPECT_FALSE(learning.skipNext(fifthMondayEvening, {}, calendar));
}

TEST_F(AdaptiveChargerTest, OffAndLearningNeverRelease) {
    auto off = at(forecast - 10 * 60, 80, true, false);
    // Switched off, the status is the default one, with no plan and no release.
    EXPECT_EQ(off, AdaptiveStatus{});
    // Replacing the fixture's history changes what every later `at()` call sees.
    points = history(monday + 2 * week, 15, commuter);
    auto learning = at(fifthMondayEvening);
    EXPECT_EQ(learning.state, AdaptiveState::learning);
    EXPECT_EQ(learning.progress.days, 2);
    EXPECT_FALSE(learning.releaseLimit);
    EXPECT_FALSE(learning.nextLook);
}

TEST(AdaptiveSentence, SaysWhatItWillDo) {
    const Calendar calendar = Calendar::utc();
    // The fields are forecast, start, fullBy and holdUntil, matching the order the planner test
    // checks: fullBy is 15 minutes before the forecast and holdUntil an hour after it.
    AdaptivePlan plan{utc(2026, 2, 3, 7, 50), utc(2026, 2, 3, 5, 40), utc(2026, 2, 3, 7, 35),
                      utc(2026, 2, 3, 8, 50)};
    const std::set<std::int64_t> weekdays{2, 3, 4, 5, 6};
    struct Case {
        AdaptiveStatus status;
        bool wakeAlarm;
        const char* expected;
    };
    // Weekday sets use 1 for Sunday to 7 for Saturday. {2…6} reads "on weekdays", {2} "on Mondays"
    // and {1, 7} "at weekends". An empty set with no wake alarm adds the warning, and a default
    // status yields an empty sentence.
    const Case cases[] = {
        {{AdaptiveState::charging, plan, true, {}, {}, weekdays},
         true,
         "Charging to 100 % by 07:35 — you usually unplug around 07:50 on weekdays"},
        {{AdaptiveState::learning, {}, false, {}, {2, 7 * 3600 + 50 * 60}, {}},
         true,
         "Learning your routine: 2 of 3 mornings so far"},
        {{AdaptiveState::waiting, plan, false, {}, {}, {2}}, true, "Holding at 80 % until 05:40"},
        {{AdaptiveState::waiting, plan, false, {}, {}, {}},
         false,
         "Holding at 80 % until 05:40. The battery may not be full by 07:50: this computer "
         "cannot be woken to charge"},
        {{AdaptiveState::charging, plan, true, {}, {}, {2}},
         true,
         "Charging to 100 % by 07:35 — you usually unplug around 07:50 on Mondays"},
        {{AdaptiveState::full, plan, true, {}, {}, {1, 7}},
         true,
         "Full until 08:50 — you usually unplug around 07:50 at weekends"},
        {{}, true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(adaptiveSentence(c.status, 80, calendar, c.wakeAlarm), c.expected);
    }
    EXPECT_EQ(weekdayPhrase({2, 5, 7}), "on Mondays, Thursdays and Saturdays");
    // All seven days collapse into "every day" instead of a list.
    EXPECT_EQ(weekdayPhrase({1, 2, 3, 4, 5, 6, 7}), "every day");
}

}  // namespace
}  // namespace orvano
