/*
 * Checks healthForecast. It returns one of four results: learning while there is too little
 * history, steady without a clear decline, alreadyBelow once the newest health is at or under the
 * target, or the months until a fitted line reaches the target. The file also checks monthsUntil,
 * the per-month slope from healthTrend, and the HealthSnapshot JSON members.
 */
#include "OrvanoCore/Forecast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orvano {
namespace {

constexpr double daySeconds = 86400;
const Date start{1'700'000'000.0};

// Days are offsets from start. Cycles count up from 100 in list order, not date order.
std::vector<HealthSnapshot> series(std::initializer_list<std::pair<double, double>> dayAndHealth) {
    std::vector<HealthSnapshot> result;
    std::int64_t cycles = 100;
    for (const auto& [days, health] : dayAndHealth) {
        result.push_back(HealthSnapshot{start + days * daySeconds, health, cycles++});
    }
    return result;
}

TEST(HealthForecast, StraightDecline) {
    const auto snapshots = series({{0, 100}, {30, 99}, {60, 98}});
    const HealthForecast forecast = healthForecast(80, snapshots);
    ASSERT_TRUE(std::holds_alternative<HealthForecast::Months>(forecast.value));
    // b = −1/30 per day; the line is at 98 on day 60; 18 ÷ (1/30) = 540 days.
    EXPECT_NEAR(std::get<HealthForecast::Months>(forecast.value).months, 540 / 30.44, 1e-9);
    // 540 days / 30.44 days per month ≈ 17.74 months.
    EXPECT_NEAR(*monthsUntil(80, snapshots), 17.74, 0.005);
}

TEST(HealthForecast, OrderOfSnapshotsDoesNotMatter) {
    auto snapshots = series({{0, 100}, {10, 99.6}, {25, 99.1}, {40, 98.3}, {70, 97.2}});
    const HealthForecast sorted = healthForecast(80, snapshots);
    std::reverse(snapshots.begin(), snapshots.end());
    // The result does not depend on input order: reversed and rotated inputs give the same
    // forecast.
    EXPECT_EQ(healthForecast(80, snapshots), sorted);
    std::rotate(snapshots.begin(), snapshots.begin() + 2, snapshots.end());
    EXPECT_EQ(healthForecast(80, snapshots), sorted);
    EXPECT_TRUE(std::holds_alternative<HealthForecast::Months>(sorted.value));
}

TEST(HealthForecast, LearningUntilEnoughHistory) {
    EXPECT_EQ(healthForecast(80, {}), HealthForecast::learning());
    // Two readings are too few. Three readings spanning only 13 days are still too short.
    EXPECT_EQ(healthForecast(80, series({{0, 100}, {60, 50}})), HealthForecast::learning());
    EXPECT_EQ(healthForecast(80, series({{0, 100}, {6, 90}, {13, 70}})),
              HealthForecast::learning());
    // Learning wins over "already below".
    EXPECT_EQ(healthForecast(99, series({{0, 80}, {6, 80}, {13, 80}})), HealthForecast::learning());
    EXPECT_EQ(monthsUntil(80, series({{0, 100}, {60, 50}})), std::nullopt);
    // Exactly 14 days passes the span rule.
    std::vector<HealthSnapshot> fourteen = {
        {start, 100, 1}, {start + 7 * daySeconds, 99, 2}, {start + 1209600.0, 98, 3}};
    EXPECT_TRUE(std::holds_alternative<HealthForecast::Months>(healthForecast(80, fourteen).value));
    fourteen[2].date = start + 1209599.0;
    EXPECT_EQ(healthForecast(80, fourteen), HealthForecast::learning());
}

TEST(HealthForecast, AlreadyBelowIncludesEquality) {
    const auto snapshots = series({{0, 90}, {20, 85}, {40, 79.5}});
    EXPECT_EQ(healthForecast(80, snapshots), HealthForecast::alreadyBelow());
    // At a target equal to the newest health, the result is still alreadyBelow, and monthsUntil
    // gives 0.
    EXPECT_EQ(healthForecast(79.5, snapshots), HealthForecast::alreadyBelow());
    EXPECT_EQ(monthsUntil(79.5, snapshots), 0.0);
    // Only the newest reading counts, not the oldest.
    EXPECT_NE(healthForecast(79.6, series({{40, 80}, {0, 70}, {20, 75}})),
              HealthForecast::alreadyBelow());
}

TEST(HealthForecast, SteadyWithoutAClearDecline) {
    struct Case {
        const char* name;
        std::vector<HealthSnapshot> snapshots;
    };
    const Case cases[] = {
        {"constant", series({{0, 95}, {20, 95}, {40, 95}, {60, 95}})},
        {"rising", series({{0, 90}, {20, 91}, {40, 92}})},
        // Fitted slope −0.0297 %/day with a standard error of 0.0259: a
        // decline, but not by two standard errors.
        {"noisy decline",
         series({{0, 95}, {10, 94.5}, {20, 96}, {30, 93.5}, {40, 95.2}, {50, 93}})},
    };
    for (const auto& c : cases) {
        // A flat, rising or noisy series gives steady, and monthsUntil then gives no value.
        EXPECT_EQ(healthForecast(80, c.snapshots), HealthForecast::steady()) << c.name;
        EXPECT_EQ(monthsUntil(80, c.snapshots), std::nullopt) << c.name;
    }
    // A steadier fall with a little noise is a clear decline.
    const auto clear = series({{0, 95}, {10, 94}, {20, 93.5}, {30, 92}, {40, 91.5}, {50, 90}});
    EXPECT_TRUE(std::holds_alternative<HealthForecast::Months>(healthForecast(80, clear).value));
}

TEST(HealthForecast, LineAlreadyPastTheTargetGivesZeroMonths) {
    // The newest reading is above the target, but the fitted line at that
    // moment is already below it.
    const auto snapshots = series({{0, 100}, {10, 90}, {20, 80}, {30, 81}});
    const auto forecast = healthForecast(80.5, snapshots);
    ASSERT_TRUE(std::holds_alternative<HealthForecast::Months>(forecast.value));
    EXPECT_EQ(std::get<HealthForecast::Months>(forecast.value).months, 0.0);
}

TEST(HealthTrend, SlopeInPointsAMonthOrNothingWithoutTime) {
    struct Case {
        const char* name;
        std::vector<HealthSnapshot> sorted;
        std::optional<double> perMonth;
    };
    // healthTrend needs at least two readings at different times. It reports the slope per
    // 30.44-day month: for the noisy rise, 1/30.44 a day gives 1.0 a month.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"one reading", series({{0, 95}}), std::nullopt},
        {"two readings at one time", series({{3, 95}, {3, 94}}), std::nullopt},
        {"a point a month down", series({{0, 100}, {30.44, 99}, {60.88, 98}}), -1.0},
        {"flat", series({{0, 90}, {10, 90}}), 0.0},
        {"noisy rise", series({{0, 90}, {15.22, 92}, {30.44, 91}}), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto trend = healthTrend(c.sorted);
        ASSERT_EQ(trend.has_value(), c.perMonth.has_value());
        if (trend) {
            EXPECT_NEAR(trend->pointsPerMonth, *c.perMonth, 1e-9);
            EXPECT_EQ(trend->readings, c.sorted.size());
        }
    }
}

TEST(HealthSnapshotJson, RoundTripAndRequiredMembers) {
    const HealthSnapshot snapshot{Date{1'700'000'000.25}, 91.5, 312};
    auto text = encodeJson(snapshot);
    ASSERT_TRUE(text);
    // The fractional date survives the round trip. Each member is required, healthPercent must be
    // a number, and cycles must be a non-null integer. An integer health decodes as a double.
    EXPECT_EQ(decodeJsonText<HealthSnapshot>(*text).value(), snapshot);
    const char* failing[] = {
        R"({"healthPercent":91.5,"cycles":312})",
        R"({"date":1700000000,"cycles":312})",
        R"({"date":1700000000,"healthPercent":91.5})",
        R"({"date":1700000000,"healthPercent":"91.5","cycles":312})",
        R"({"date":1700000000,"healthPercent":91.5,"cycles":312.5})",
        R"({"date":1700000000,"healthPercent":91.5,"cycles":null})",
    };
    for (const char* json : failing) {
        EXPECT_FALSE(decodeJsonText<HealthSnapshot>(json)) << json;
    }
    EXPECT_EQ(decodeJsonText<HealthSnapshot>(R"({"date":1700000000,"healthPercent":90,"cycles":3})")
                  .value(),
              (HealthSnapshot{Date{1'700'000'000.0}, 90.0, 3}));
}

}  // namespace
}  // namespace orvano
