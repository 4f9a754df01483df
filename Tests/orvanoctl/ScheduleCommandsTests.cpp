/*
 * Tests the schedule words that the command line reads and writes: times of day as hours and
 * minutes, weekday sets as names and ranges, the rule table, and finding a rule by the start of
 * its id. The cases show the day numbering: 1 is Sunday and 7 is Saturday, so Mon-Fri is {2..6}.
 * Each parser returns an empty optional, or an error with a message, when it rejects its input.
 */
#include "orvanoctl/ScheduleCommands.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

using Days = std::set<std::int64_t>;

// The hour may have one or two digits but the minutes must have exactly two, so "8:5" is rejected.
// Hours run 0–23 and minutes 0–59, which makes "24:00" invalid. A sign, a seconds part, a missing
// colon or letters also give nullopt.
TEST(ScheduleWords, TimesOfDay) {
    const std::pair<std::string_view, std::optional<std::pair<std::int64_t, std::int64_t>>>
        cases[] = {
            {"08:30", std::pair{8, 30}},  {"8:30", std::pair{8, 30}}, {"00:00", std::pair{0, 0}},
            {"23:59", std::pair{23, 59}}, {"24:00", std::nullopt},    {"25:00", std::nullopt},
            {"12:60", std::nullopt},      {"8:5", std::nullopt},      {"8", std::nullopt},
            {"-1:30", std::nullopt},      {"+8:30", std::nullopt},    {"08:30:00", std::nullopt},
            {"", std::nullopt},           {"ab:cd", std::nullopt},    {"123:00", std::nullopt},
        };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseTimeOfDay(text), expected) << text;
    }
}

// Names are read in any case and in full or short form. A range wraps past Saturday, so fri-mon
// gives {6,7,1,2}. A trailing comma or dash gives nullopt.
TEST(ScheduleWords, WeekdaysByNameAndBack) {
    struct Case {
        std::string_view text;
        std::optional<Days> days;
        // The cases show how describeWeekdays prints: Monday first and Sunday last, and a full
        // week as "daily". Runs of three or more days become ranges, so {1,2,6,7} prints
        // "Mon,Fri-Sun", but two days stay apart ("Sat,Sun").
        std::string_view shown;  // describeWeekdays of the result
    };
    const Case cases[] = {
        {"mon-fri", Days{2, 3, 4, 5, 6}, "Mon-Fri"},
        {"weekdays", Days{2, 3, 4, 5, 6}, "Mon-Fri"},
        {"sat,sun", Days{1, 7}, "Sat,Sun"},
        {"weekends", Days{1, 7}, "Sat,Sun"},
        {"daily", Days{1, 2, 3, 4, 5, 6, 7}, "daily"},
        {"Monday,wed-FRI", Days{2, 4, 5, 6}, "Mon,Wed-Fri"},
        {"fri-mon", Days{6, 7, 1, 2}, "Mon,Fri-Sun"},
        {"sun", Days{1}, "Sun"},
        {"tue,thu", Days{3, 5}, "Tue,Thu"},
        {"funday", std::nullopt, ""},
        {"mon,", std::nullopt, ""},
        {"mon-", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto days = parseWeekdays(c.text);
        EXPECT_EQ(days, c.days) << c.text;
        if (days) {
            EXPECT_EQ(describeWeekdays(*days), c.shown) << c.text;
        }
    }
}

// The fields are id, hour, minute, days, action and enabled, as the table below prints them. Both
// ids begin with "7392", so a prefix of that length matches both rules.
std::vector<ScheduleRule> twoRules() {
    return {
        {*UUID::parse("73923FB3-7270-43DD-A6D2-BAA3239615DF"),
         8,
         30,
         {2, 3, 4, 5, 6},
         ScheduleAction::desk,
         true},
        {*UUID::parse("7392AAAA-0000-4000-8000-000000000000"),
         18,
         5,
         {1, 7},
         ScheduleAction::travel,
         false},
    };
}

TEST(ScheduleWords, TheListShowsEachRuleOnItsLine) {
    // The ID column shows only the first eight characters of each id.
    EXPECT_EQ(describeRules(twoRules()),
              "ID        TIME   DAYS             MODE       STATE\n"
              "73923FB3  08:30  Mon-Fri          desk       enabled\n"
              "7392AAAA  18:05  Sat,Sun          travel     disabled\n");
    EXPECT_NE(describeRules({}).find("No schedule rules."), std::string::npos);
}

// Matching ignores case, and the full id also matches. A prefix must have at least four
// characters. One that fits both rules, or none of them, returns an error whose message the test
// checks.
TEST(ScheduleWords, RulesAreFoundByTheStartOfTheirId) {
    auto rules = twoRules();
    struct Case {
        std::string_view prefix;
        std::optional<std::size_t> index;
        std::string_view says;
    };
    const Case cases[] = {
        {"73923fb3", 0, ""},
        {"73923FB3-7270-43DD-A6D2-BAA3239615DF", 0, ""},
        {"7392a", 1, ""},
        {"7392", std::nullopt, "Several rules"},
        {"739", std::nullopt, "at least the first four"},
        {"ffff", std::nullopt, "No schedule rule has an id starting with \"ffff\""},
    };
    for (const auto& c : cases) {
        auto found = findRule(rules, c.prefix);
        if (c.index) {
            ASSERT_TRUE(found) << c.prefix << ": " << found.error().description;
            EXPECT_EQ(*found, *c.index);
        } else {
            ASSERT_FALSE(found) << c.prefix;
            EXPECT_NE(found.error().description.find(c.says), std::string::npos)
                << found.error().description;
        }
    }
}

}  // namespace
}  // namespace orvano
