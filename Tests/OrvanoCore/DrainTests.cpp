/*
 * Checks the sleep-drain logic. drainEvent compares a snapshot taken at sleep with one taken at
 * wake, and it returns a DrainEvent only for a noteworthy loss on battery. The event names at most
 * three apps, ranked by average watts. The file also checks the event's rate and the sentence
 * drainMessage builds from it. Finally, it checks that SleepSnapshot and DrainEvent survive a JSON
 * round trip and which JSON members each one requires.
 */
#include "OrvanoCore/Drain.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

// Nanojoules in one watt-hour: 3600 J × 10^9 nJ per joule. App energy counters in the snapshots
// are in nJ, so 2 × this is 2 Wh.
constexpr std::uint64_t njPerWattHour = 3'600'000'000'000;

// Every case offsets from this fixed sleep moment by whole seconds, so the durations are exact.
const Date asleep{1'700'000'000};

// The app map holds each app's cumulative energy counter in nJ, keyed by name.
SleepSnapshot snapshot(Date date, std::optional<std::int64_t> percent, bool pluggedIn = false,
                       std::map<std::string, std::uint64_t> apps = {}) {
    return SleepSnapshot{date, percent, pluggedIn, std::move(apps)};
}

// The cases bracket the threshold. Losing 5 points in 5 h (1% an hour) is reported, but the same
// loss over 6 h is not, and neither is a steep 4-point loss in a minute. A charge gain, either end
// plugged in, either percent missing, zero or negative elapsed time, and a drop too large for
// int64_t all give no event.
TEST(DrainEvent, ReportsOnlyNoteworthyLossesOnBattery) {
    struct Case {
        const char* what;
        SleepSnapshot before, after;
        bool reported;
    };
    const Case cases[] = {
        {"5 over 5 h", snapshot(asleep, 80), snapshot(asleep + 5 * 3600, 75), true},
        {"5 over 6 h", snapshot(asleep, 80), snapshot(asleep + 6 * 3600, 75), false},
        {"4 in a minute", snapshot(asleep, 80), snapshot(asleep + 60, 76), false},
        {"gain", snapshot(asleep, 50), snapshot(asleep + 60, 70), false},
        {"plugged at sleep", snapshot(asleep, 80, true), snapshot(asleep + 3600, 60), false},
        {"plugged at wake", snapshot(asleep, 80), snapshot(asleep + 3600, 60, true), false},
        {"no percent at sleep", snapshot(asleep, std::nullopt), snapshot(asleep + 3600, 60), false},
        {"no percent at wake", snapshot(asleep, 80), snapshot(asleep + 3600, std::nullopt), false},
        {"same moment", snapshot(asleep, 80), snapshot(asleep, 60), false},
        {"woke before sleeping", snapshot(asleep, 80), snapshot(asleep - 60, 60), false},
        {"drop does not fit", snapshot(asleep, std::numeric_limits<std::int64_t>::max()),
         snapshot(asleep + 60, -10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto event = drainEvent(c.before, c.after);
        // ASSERT ends the whole test on a mismatch, so the cases after a failing one go unchecked.
        ASSERT_EQ(event.has_value(), c.reported);
        if (event) {
            EXPECT_EQ(event->start, c.before.date);
            EXPECT_EQ(event->end, c.after.date);
            // The drop is the sleep percent minus the wake percent, so a loss is positive.
            EXPECT_EQ(event->drop, *c.before.percent - *c.after.percent);
            EXPECT_TRUE(event->isNoteworthy());
        }
    }
}

// Identical snapshots still yield distinct ids, so the id is not derived from the inputs.
TEST(DrainEvent, EveryEventGetsItsOwnId) {
    const auto first = drainEvent(snapshot(asleep, 80), snapshot(asleep + 3600, 60));
    const auto second = drainEvent(snapshot(asleep, 80), snapshot(asleep + 3600, 60));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
}

// Growth is wake minus sleep. "tiny" grows one nJ under the 0.05 Wh floor, so it is left out.
// "back" shrinks, and "started" has no sleep reading, so neither counts. Over 2 h, b gives 4 Wh /
// 2 h = 2.0 W, d gives 1.5 W and a gives 1.0 W. These three beat c (0.5 W), e (0.25 W) and exact
// (0.025 W), so only they are kept.
TEST(DrainEvent, ListsAtMostThreeAppsThatGrewEnoughLargestFirst) {
    const std::uint64_t floor = 180'000'000'000;  // 0.05 Wh
    const std::map<std::string, std::uint64_t> atSleep{
        {"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}, {"tiny", 0}, {"exact", 5}, {"back", 900},
    };
    const std::map<std::string, std::uint64_t> atWake{
        {"a", 2 * njPerWattHour},       {"b", 4 * njPerWattHour},
        {"c", njPerWattHour},           {"d", 3 * njPerWattHour},
        {"e", njPerWattHour / 2},       {"tiny", floor - 1},
        {"exact", 5 + floor},           {"back", 100},
        {"started", 9 * njPerWattHour},
    };
    const auto event = drainEvent(snapshot(asleep, 90, false, atSleep),
                                  snapshot(asleep + 2 * 3600, 70, false, atWake));
    ASSERT_TRUE(event);
    // Average power over the two-hour sleep.
    const std::vector<AppEnergy> expected{{"b", 2.0}, {"d", 1.5}, {"a", 1.0}};
    EXPECT_EQ(event->topApps, expected);

    // Over one hour, "exact" grows by exactly the floor and is listed at 0.05 Wh / 1 h = 0.05 W,
    // so the floor is inclusive.
    const auto few =
        drainEvent(snapshot(asleep, 90, false, {{"exact", 5}, {"tiny", 0}}),
                   snapshot(asleep + 3600, 70, false, {{"exact", 5 + floor}, {"tiny", floor - 1}}));
    ASSERT_TRUE(few);
    ASSERT_EQ(few->topApps.size(), 1u);
    EXPECT_EQ(few->topApps[0].name, "exact");
    EXPECT_DOUBLE_EQ(few->topApps[0].watts, 0.05);
}

TEST(DrainEvent, RateAndNoteworthiness) {
    // Rate is drop ÷ hours: 12 points over 7 h is 12/7% an hour.
    DrainEvent event{UUID{}, asleep, asleep + 7 * 3600, 12, {}};
    EXPECT_DOUBLE_EQ(event.percentPerHour(), 12.0 / 7);
    event.end = event.start;
    // A zero-length event reports a rate of 0 rather than dividing by zero, and it is never
    // noteworthy.
    EXPECT_EQ(event.percentPerHour(), 0);
    EXPECT_FALSE(event.isNoteworthy());
}

TEST(DrainMessage, WordsTheDurationRateAndTopApp) {
    struct Case {
        double seconds;
        std::int64_t drop;
        std::vector<AppEnergy> apps;
        const char* expected;
    };
    const std::vector<AppEnergy> a{{"A", 1.0}, {"B", 0.5}};
    // Under an hour, the duration is written in rounded minutes: 150 s becomes 3 min, and 59 min
    // 40 s becomes 60 min. From an hour up, it is written in rounded hours, so 90 min becomes 2 h.
    // A rate under 10 gets one decimal (1.7, 5.0, 0.0), and 10 or more is a whole number (18,
    // 120). The first top app is named; an empty list yields the system-tasks sentence.
    const Case cases[] = {
        {7 * 3600, 12, a,
         "Battery dropped 12% while asleep (7 h, about 1.7% an hour). Most energy: A."},
        {20 * 60,
         6,
         {},
         "Battery dropped 6% while asleep (20 min, about 18% an hour). No single app stood out "
         "\u2014 likely system tasks."},
        {59 * 60 + 40,
         5,
         {},
         "Battery dropped 5% while asleep (60 min, about 5.0% an hour). No single app stood out "
         "\u2014 likely system tasks."},
        {3600, 10, a, "Battery dropped 10% while asleep (1 h, about 10% an hour). Most energy: A."},
        {90 * 60, 15, a,
         "Battery dropped 15% while asleep (2 h, about 10% an hour). Most energy: A."},
        // 9.96 % an hour keeps its decimal: the integer form starts at 10.
        {3600 * 83 / 9.96, 83, a,
         "Battery dropped 83% while asleep (8 h, about 10.0% an hour). Most energy: A."},
        {0, 7, a, "Battery dropped 7% while asleep (0 min, about 0.0% an hour). Most energy: A."},
        {2.5 * 60, 5, a,
         "Battery dropped 5% while asleep (3 min, about 120% an hour). Most energy: A."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The fields are id, start, end, drop, topApps. The end may carry fractional seconds.
        EXPECT_EQ(drainMessage(DrainEvent{UUID{}, asleep, asleep + c.seconds, c.drop, c.apps}),
                  c.expected);
    }
}

TEST(DrainJson, SnapshotLeavesOutAbsentPercent) {
    const SleepSnapshot bare =
        snapshot(asleep, std::nullopt, true, {{"Mail", 18'000'000'000'000'000'000u}});
    EXPECT_EQ(
        toJson(bare),
        Json::parse(
            R"({"date":1700000000,"pluggedIn":true,"appEnergyNJ":{"Mail":18000000000000000000}})"));
    EXPECT_EQ(*decodeJson<SleepSnapshot>(toJson(bare)), bare);
    const SleepSnapshot full = snapshot(asleep, 42, false, {});
    EXPECT_EQ(*decodeJson<SleepSnapshot>(toJson(full)), full);

    EXPECT_TRUE(decodeJsonText<SleepSnapshot>(
                    R"({"date":1,"percent":null,"pluggedIn":false,"appEnergyNJ":{}})")
                    .ok());
    EXPECT_FALSE(decodeJsonText<SleepSnapshot>(R"({"date":1,"pluggedIn":false})").ok());
    EXPECT_FALSE(decodeJsonText<SleepSnapshot>(R"({"date":1,"appEnergyNJ":{}})").ok());
    EXPECT_FALSE(
        decodeJsonText<SleepSnapshot>(R"({"date":1,"pluggedIn":false,"appEnergyNJ":{"A":-1}})")
            .ok());
    EXPECT_FALSE(
        decodeJsonText<SleepSnapshot>(R"({"date":1,"pluggedIn":false,"appEnergyNJ":{"A":1.5}})")
            .ok());
}

// The id is always written in upper case. A lower-case id decodes and is written back upper case.
// A malformed id, a missing id, missing topApps, or an app without watts all fail to decode.
TEST(DrainJson, EventIdIsAnUpperCaseUuid) {
    const DrainEvent event{*UUID::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"),
                           asleep,
                           asleep + 3600,
                           7,
                           {{"Mail", 0.5}}};
    const Json json = toJson(event);
    EXPECT_EQ(json, Json::parse(R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","start":1700000000,
        "end":1700003600,"drop":7,"topApps":[{"name":"Mail","watts":0.5}]})"));
    EXPECT_EQ(*decodeJson<DrainEvent>(json), event);

    const auto lower = decodeJsonText<DrainEvent>(
        R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","start":1,"end":2,"drop":1,"topApps":[]})");
    ASSERT_TRUE(lower.ok());
    EXPECT_EQ(toJson(*lower)["id"], "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

    for (
        const char* bad : {
            R"({"id":"not-a-uuid","start":1,"end":2,"drop":1,"topApps":[]})",
            R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","start":1,"end":2,"drop":1})",
            R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","start":1,"end":2,"drop":1,"topApps":[{"name":"A"}]})",
            R"({"start":1,"end":2,"drop":1,"topApps":[]})",
        }) {
        EXPECT_FALSE(decodeJsonText<DrainEvent>(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace orvano
