/*
 * Tests schedule evaluation: dueRules reports each enabled rule whose hour and minute, on one of
 * its weekdays in the calendar's zone, falls in the span after from and up to to;
 * dueRulesByLatestFiring returns the same rules sorted by when they last fired. Weekdays are
 * numbered 1 for Sunday to 7 for Saturday. The helpers build one enabled rule with a fresh random
 * id and ask whether it alone is due. Further tests cover clock changes, calendar lookup by zone
 * name, the JSON form of a rule and UUID text.
 */
#include "OrvanoCore/Schedule.hpp"
#include "Support/TestTime.hpp"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

namespace orvano {
namespace {

using testing::calendarNamed;
using testing::utc;

ScheduleRule rule(std::int64_t hour, std::int64_t minute, std::set<std::int64_t> weekdays,
                  ScheduleAction action = ScheduleAction::desk, bool enabled = true) {
    // A new random id per call keeps rules with the same time and action distinct when results are
    // compared.
    return ScheduleRule{UUID::random(), hour, minute, std::move(weekdays), action, enabled};
}

bool due(const ScheduleRule& r, Date from, Date to, const Calendar& calendar) {
    // True only when dueRules returns the single rule it was given.
    return dueRules({r}, from, to, calendar).size() == 1;
}

// With 1 as Sunday, 2024-01-07 is 1 and 2024-01-08 is 2.
constexpr std::int64_t sunday = 1;
constexpr std::int64_t mondayNumber = 2;
constexpr std::int64_t saturday = 7;

// The cases pin the span to open at from and closed at to: a firing exactly at to counts, one
// exactly at from belongs to the span before, and empty or reversed spans hold nothing. Starting
// from the beginning of from's day lets a Sunday 23:00 from still find Monday 07:30. A from a
// quarter second before the firing still catches it.
TEST(DueRules, SpanEndsDecideOwnership) {
    const Calendar calendar = Calendar::utc();
    const ScheduleRule mondayMorning = rule(7, 30, {mondayNumber});  // 2024-01-08 is a Monday
    struct Case {
        const char* name;
        Date from;
        Date to;
        bool expected;
    };
    const Case cases[] = {
        {"firing at `to` belongs to this span", utc(2024, 1, 8, 7, 29, 59), utc(2024, 1, 8, 7, 30),
         true},
        {"firing at `from` belongs to the previous span", utc(2024, 1, 8, 7, 30),
         utc(2024, 1, 8, 7, 31), false},
        {"walk starts at the start of `from`'s day", utc(2024, 1, 7, 23, 0), utc(2024, 1, 8, 8, 0),
         true},
        {"span before the firing", utc(2024, 1, 8, 6, 0), utc(2024, 1, 8, 7, 29, 59), false},
        {"empty span at the firing", utc(2024, 1, 8, 7, 30), utc(2024, 1, 8, 7, 30), false},
        {"reversed span over the firing", utc(2024, 1, 8, 8, 0), utc(2024, 1, 8, 7, 0), false},
        {"fractional `from` just before", Date{utc(2024, 1, 8, 7, 30).secondsSince1970 - 0.25},
         utc(2024, 1, 8, 7, 30), true},
        {"wrong weekday", utc(2024, 1, 9, 0, 0), utc(2024, 1, 9, 23, 59), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(due(mondayMorning, c.from, c.to, calendar), c.expected) << c.name;
    }
}

// Over two months none of these fires: a disabled rule, no weekdays, weekdays 0 and 8 outside 1 to
// 7, hour 24 and minute 60.
TEST(DueRules, RulesThatNeverFire) {
    const Calendar calendar = Calendar::utc();
    const Date from = utc(2024, 1, 1, 0, 0);
    const Date to = utc(2024, 3, 1, 0, 0);
    EXPECT_FALSE(due(rule(7, 30, {mondayNumber}, ScheduleAction::desk, false), from, to, calendar));
    EXPECT_FALSE(due(rule(7, 30, {}), from, to, calendar));
    EXPECT_FALSE(due(rule(7, 30, {0, 8}), from, to, calendar));
    EXPECT_FALSE(due(rule(24, 0, {mondayNumber}), from, to, calendar));
    EXPECT_FALSE(due(rule(7, 60, {mondayNumber}), from, to, calendar));
}

// Sixty days give many firings, yet each due rule appears once, in input order, and the disabled
// rule is left out.
TEST(DueRules, KeepsGivenOrderAndReturnsEachRuleOnce) {
    const Calendar calendar = Calendar::utc();
    const ScheduleRule daily = rule(12, 0, {1, 2, 3, 4, 5, 6, 7}, ScheduleAction::travel);
    const ScheduleRule weekend = rule(9, 15, {saturday}, ScheduleAction::calibrate);
    const ScheduleRule off = rule(12, 0, {1, 2, 3, 4, 5, 6, 7}, ScheduleAction::normal, false);
    // Sixty days: many firings of `daily`, several of `weekend`.
    const auto result =
        dueRules({weekend, off, daily}, utc(2024, 1, 1, 0, 0), utc(2024, 3, 1, 0, 0), calendar);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0], weekend);
    EXPECT_EQ(result[1], daily);
}

// Rules are sorted by their last firing in the span, earliest first. In the first case desk last
// fires Sunday 22:00 Berlin and travel Monday 07:00 Berlin, so travel comes last. In the third,
// desk and alsoDesk both fire at 22:00 and keep their input order, while travel's Friday 07:00
// falls before the span.
TEST(DueRules, ByLatestFiringTheRuleThatFellDueLastComesLast) {
    const Calendar calendar = calendarNamed("Europe/Berlin");
    const std::set<std::int64_t> weekdays{2, 3, 4, 5, 6};
    const ScheduleRule travel = rule(7, 0, weekdays, ScheduleAction::travel);
    const ScheduleRule desk = rule(22, 0, {1, 2, 3, 4, 5, 6, 7}, ScheduleAction::desk);
    const ScheduleRule alsoDesk = rule(22, 0, {1, 2, 3, 4, 5, 6, 7}, ScheduleAction::normal);
    struct Case {
        const char* name;
        std::vector<ScheduleRule> rules;
        Date from;
        Date to;
        std::vector<ScheduleRule> expected;
    };
    // 2024-01-05 is a Friday; Berlin is UTC+1 in January.
    const Case cases[] = {
        {"lid closed Friday 18:00, opened Monday 08:00: Monday's 07:00 wins",
         {travel, desk},
         utc(2024, 1, 5, 17, 0),
         utc(2024, 1, 8, 7, 0),
         {desk, travel}},
        {"Monday 06:00 to 23:00: the evening's rule wins",
         {desk, travel},
         utc(2024, 1, 8, 5, 0),
         utc(2024, 1, 8, 22, 0),
         {travel, desk}},
        {"the same moment keeps the given order",
         {alsoDesk, desk, travel},
         utc(2024, 1, 5, 17, 0),
         utc(2024, 1, 5, 22, 0),
         {alsoDesk, desk}},
        {"an empty span", {travel, desk}, utc(2024, 1, 8, 7, 0), utc(2024, 1, 8, 7, 0), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dueRulesByLatestFiring(c.rules, c.from, c.to, calendar), c.expected) << c.name;
        // The same rules as dueRules, only ordered.
        EXPECT_EQ(dueRulesByLatestFiring(c.rules, c.from, c.to, calendar).size(),
                  dueRules(c.rules, c.from, c.to, calendar).size())
            << c.name;
    }
}

// 12:00 UTC Monday is 13:00 in Berlin, and 08:15 UTC Saturday is 09:15 in Berlin, five days later;
// one second less misses the firing.
TEST(DueRules, LongSpanFindsAFiringFarFromTheStart) {
    // The first Saturday 09:15 after `from` is days into the span.
    const Calendar calendar = calendarNamed("Europe/Berlin");
    const ScheduleRule weekend = rule(9, 15, {saturday});
    EXPECT_TRUE(due(weekend, utc(2024, 1, 8, 12, 0), utc(2024, 1, 13, 8, 15), calendar));
    EXPECT_FALSE(due(weekend, utc(2024, 1, 8, 12, 0), utc(2024, 1, 13, 8, 14, 59), calendar));
}

TEST(DueRules, FiringTimeIsInTheCalendarsZone) {
    const ScheduleRule mondayMorning = rule(7, 30, {mondayNumber});
    // 07:30 in New York in January is 12:30 UTC.
    const Calendar newYork = calendarNamed("America/New_York");
    EXPECT_FALSE(due(mondayMorning, utc(2024, 1, 8, 7, 0), utc(2024, 1, 8, 8, 0), newYork));
    EXPECT_TRUE(due(mondayMorning, utc(2024, 1, 8, 12, 29), utc(2024, 1, 8, 12, 30), newYork));
    // Sunday evening in New York is already Monday in UTC: no Monday firing yet.
    EXPECT_FALSE(
        due(rule(23, 0, {mondayNumber}), utc(2024, 1, 8, 3, 0), utc(2024, 1, 8, 5, 0), newYork));
    // Sunday 23:00 in New York is Monday 04:00 UTC, inside the 03:00 to 05:00 span.
    EXPECT_TRUE(due(rule(23, 0, {sunday}), utc(2024, 1, 8, 3, 0), utc(2024, 1, 8, 5, 0), newYork));
}

struct ClockChangeCase {
    const char* zone;
    std::int64_t hour;
    std::int64_t minute;
    Date expectedFiring;  // the one moment the rule fires on that Sunday
};

// Each case checks three spans: one second ending at the expected moment must fire, and three
// hours after it or three hours before it must not. On the spring day 02:30 is mapped to the first
// moment after the gap: 07:00 UTC is 03:00 EDT, not 03:30.
TEST(DueRules, ClockChangeDays) {
    const ClockChangeCase cases[] = {
        // Spring forward: 02:30 does not exist; the clock jumps from 02:00 to 03:00.
        {"America/New_York", 2, 30, utc(2024, 3, 10, 7, 0)},
        {"Europe/Berlin", 2, 30, utc(2024, 3, 31, 1, 0)},
        // Fall back: 01:30 (New York) and 02:30 (Berlin) happen twice; the first counts.
        {"America/New_York", 1, 30, utc(2024, 11, 3, 5, 30)},
        {"Europe/Berlin", 2, 30, utc(2024, 10, 27, 0, 30)},
        // Late on the 25-hour day the offset after the change applies.
        {"America/New_York", 23, 30, utc(2024, 11, 4, 4, 30)},
        {"Europe/Berlin", 23, 30, utc(2024, 10, 27, 22, 30)},
        // Late on the 23-hour day.
        {"America/New_York", 23, 30, utc(2024, 3, 11, 3, 30)},
    };
    for (const auto& c : cases) {
        const Calendar calendar = calendarNamed(c.zone);
        const ScheduleRule sundayRule = rule(c.hour, c.minute, {sunday});
        const std::string label =
            std::string(c.zone) + " " + std::to_string(c.hour) + ":" + std::to_string(c.minute);
        // Date supports adding and subtracting a count of seconds, so these spans are one second
        // and three hours long.
        EXPECT_TRUE(due(sundayRule, c.expectedFiring - 1, c.expectedFiring, calendar)) << label;
        EXPECT_FALSE(due(sundayRule, c.expectedFiring, c.expectedFiring + 3 * 3600, calendar))
            << label << ": fired again after the first firing";
        EXPECT_FALSE(due(sundayRule, c.expectedFiring - 3 * 3600, c.expectedFiring - 1, calendar))
            << label << ": fired before the expected moment";
    }
}

// Walking consecutive spans across a clock-change week, a daily rule fires
// exactly once a day: never skipped, never twice.
TEST(DueRules, ConsecutiveSpansCountEachFiringOnce) {
    // Each span starts where the last one ended, so a firing on a shared boundary must be counted
    // by exactly one of them. The times chosen fall in the skipped or repeated hour of each week's
    // clock change.
    struct Case {
        const char* zone;
        Date weekStart;
        std::int64_t hour;
        std::int64_t minute;
    };
    const Case cases[] = {
        {"America/New_York", utc(2024, 3, 7, 12, 0), 2, 30},
        {"America/New_York", utc(2024, 10, 31, 12, 0), 1, 30},
        {"Europe/Berlin", utc(2024, 3, 28, 12, 0), 2, 30},
        {"Europe/Berlin", utc(2024, 10, 24, 12, 0), 2, 30},
    };
    for (const auto& c : cases) {
        const Calendar calendar = calendarNamed(c.zone);
        const ScheduleRule daily = rule(c.hour, c.minute, {1, 2, 3, 4, 5, 6, 7});
        int firings = 0;
        // Twenty-minute steps give 504 spans in the seven days, so the week is covered with no
        // gaps.
        constexpr double step = 20 * 60;
        for (Date from = c.weekStart; from < c.weekStart + 7 * 86400; from = from + step) {
            firings += static_cast<int>(dueRules({daily}, from, from + step, calendar).size());
        }
        EXPECT_EQ(firings, 7) << c.zone << " week from " << c.weekStart.secondsSince1970;
    }
}

// named yields nullopt for an unknown or empty zone name, and a found calendar reports the name it
// was asked for.
TEST(Calendar, UnknownZoneIsAbsent) {
    EXPECT_FALSE(Calendar::named("Nowhere/Atlantis").has_value());
    EXPECT_FALSE(Calendar::named("").has_value());
    ASSERT_TRUE(Calendar::named("Europe/Berlin").has_value());
    EXPECT_EQ(Calendar::named("Europe/Berlin")->zoneName(), "Europe/Berlin");
}

// The id is written in upper case even though it was parsed from lower case, the action is written
// as its lower-case raw string, and decoding the text gives back an equal rule.
TEST(ScheduleRuleJson, RoundTripsWithUpperCaseId) {
    ScheduleRule original = rule(6, 45, {2, 4, 6}, ScheduleAction::travel);
    original.id = *UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    auto text = encodeJson(original);
    ASSERT_TRUE(text) << text.error().description;
    EXPECT_NE(text->find("\"id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\""), std::string::npos)
        << *text;
    EXPECT_NE(text->find("\"action\":\"travel\""), std::string::npos) << *text;
    auto decoded = decodeJsonText<ScheduleRule>(*text);
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ(*decoded, original);
}

// A lower-case id reads back in upper case, and the repeated weekday 2 collapses into the set. The
// failing tails show that action must match its raw spelling exactly and that enabled is required,
// may not be null and must be a boolean. A malformed id fails the whole rule.
TEST(ScheduleRuleJson, ReadingRules) {
    const std::string valid =
        R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e","hour":7,"minute":30,"weekdays":[6,2,2])";
    auto decoded =
        decodeJsonText<ScheduleRule>("{" + valid + R"(,"action":"desk","enabled":true})");
    ASSERT_TRUE(decoded) << decoded.error().description;
    EXPECT_EQ(decoded->id.text(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(decoded->weekdays, (std::set<std::int64_t>{2, 6}));
    EXPECT_EQ(decoded->action, ScheduleAction::desk);

    const char* failing[] = {
        R"(,"action":"Desk","enabled":true})",   // not a raw value
        R"(,"action":"sleep","enabled":true})",  // unknown action
        R"(,"action":"desk"})",                  // enabled missing
        R"(,"action":"desk","enabled":null})",   // required null
        R"(,"action":"desk","enabled":1})",      // wrong type
    };
    for (const char* tail : failing) {
        EXPECT_FALSE(decodeJsonText<ScheduleRule>("{" + valid + tail)) << tail;
    }
    EXPECT_FALSE(decodeJsonText<ScheduleRule>(
        R"({"id":"not-a-uuid","hour":7,"minute":30,"weekdays":[],"action":"desk","enabled":true})"));
}

// Both cases parse to the same value. Only the 36-character hyphenated form is accepted; the
// strings built with an explicit length keep their NUL bytes, one after the text and one inside
// it, and both must be rejected.
TEST(UUIDText, ParsesEitherCaseAndRejectsOtherForms) {
    auto lower = UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    auto upper = UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    const std::string invalid[] = {
        "",
        "0f8fad5bd9cb469fa16570867728950e",        // no hyphens
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",  // braces
        "0f8fad5b-d9cb-469f-a165-70867728950",     // short
        "0f8fad5b-d9cb-469f-a165-70867728950g",    // not hex
        std::string("0f8fad5b-d9cb-469f-a165-70867728950e\0", 37),
        std::string("0f8fad5b-d9cb-469f-a165-7086772895\0e", 36),
    };
    for (const auto& text : invalid) {
        EXPECT_FALSE(UUID::parse(text).has_value()) << text;
    }
}

TEST(UUIDText, RandomIdentifiersAreVersionFourAndDistinct) {
    const UUID a = UUID::random();
    const UUID b = UUID::random();
    EXPECT_NE(a, b);
    // Index 14 is the first character of the third group, the version digit in the standard text
    // form of a UUID.
    EXPECT_EQ(a.text()[14], '4');
    EXPECT_EQ(UUID::parse(a.text()), a);
}

}  // namespace
}  // namespace orvano
