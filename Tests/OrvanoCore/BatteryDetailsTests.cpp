/*
 * Tests the battery detail figures: time estimates to empty or to a charge target, the duration
 * and temperature texts, the balance between cells, and the voltage's position within the
 * battery's lifetime range. Estimates use the gauge's own minutes where the cases allow, and
 * otherwise compute from capacity, percent and current. An estimate is given only from one minute
 * to under two days. Each figure is an optional that stays empty when an input is missing, out of
 * range or unusable.
 */
#include "OrvanoCore/BatteryDetails.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvano {
namespace {

// Sets only percent and a capacity of 5000; the computed estimates below divide it by the current
// in milliamps. charging() adds the plug and charging flags on top.
BatteryInfo onBattery(std::optional<std::int64_t> percent) {
    BatteryInfo info;
    info.percent = percent;
    info.nominalCapacity = 5000;
    return info;
}

BatteryInfo charging(std::int64_t percent) {
    BatteryInfo info = onBattery(percent);
    info.pluggedIn = true;
    info.isCharging = true;
    return info;
}

TEST(TimeEstimate, ToEmpty) {
    BatteryInfo info = onBattery(60);
    info.avgTimeToEmpty = 300;
    info.amperageA = -1.5;
    auto result = timeEstimate(info, 80);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (TimeEstimate{TimeEstimate::Kind::toEmpty(), 300}));
    // Gauge minutes of 300 are shown in whole hours.
    EXPECT_EQ(result->text(), "About 5 h left");

    // No usable gauge figure: computed from the current.
    for (std::optional<std::int64_t> gauge : {std::optional<std::int64_t>{}, {0}, {-1}}) {
        // An absent, zero or negative gauge figure is passed over, and the estimate comes from the
        // current instead.
        info.avgTimeToEmpty = gauge;
        result = timeEstimate(info, 80);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->minutes, 120);  // 0.6 × 5000 ÷ 1500 × 60
        EXPECT_EQ(result->kind, TimeEstimate::Kind::toEmpty());
    }
    info.amperageA = -0.05;  // inside the dead band
    EXPECT_FALSE(timeEstimate(info, 80));
    info.amperageA = -1.5;
    // Without capacity nothing can be computed, and the gauge still holds the -1 left from the
    // loop.
    info.nominalCapacity = 0;
    EXPECT_FALSE(timeEstimate(info, 80));
    info.nominalCapacity = 5000;
    // No percent gives nothing, even with a usable gauge figure of 300.
    info.percent.reset();
    info.avgTimeToEmpty = 300;
    EXPECT_FALSE(timeEstimate(info, 80));
}

TEST(TimeEstimate, ToTarget) {
    BatteryInfo info = charging(50);
    info.amperageA = 2.5;
    auto result = timeEstimate(info, 80);
    ASSERT_TRUE(result);
    // 30 % of 5000 is 1500, at 2500 mA: 1500 ÷ 2500 × 60 = 36 minutes.
    EXPECT_EQ(*result, (TimeEstimate{TimeEstimate::Kind::toTarget(80), 36}));
    EXPECT_EQ(result->text(), "80% in 36 min");

    // A full charge prefers the gauge's time to full over the current.
    info.avgTimeToFull = 95;
    result = timeEstimate(info, 100);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (TimeEstimate{TimeEstimate::Kind::toTarget(100), 95}));
    EXPECT_EQ(result->text(), "Full in 1 h 35 min");
    // …but not a partial one.
    EXPECT_EQ(timeEstimate(info, 80)->minutes, 36);

    info.avgTimeToFull.reset();
    EXPECT_EQ(timeEstimate(info, 100)->minutes, 60);  // 0.5 × 5000 ÷ 2500 × 60
    // A small charging current falls in the dead band too.
    info.amperageA = 0.05;
    EXPECT_FALSE(timeEstimate(info, 100));

    // Without a current only a full charge is estimated, from the gauge alone.
    info.amperageA.reset();
    info.avgTimeToFull = 95;
    EXPECT_FALSE(timeEstimate(info, 80));
    EXPECT_EQ(timeEstimate(info, 100)->minutes, 95);
    info.avgTimeToFull = 0;
    EXPECT_FALSE(timeEstimate(info, 100));
}

TEST(TimeEstimate, NoEstimateWhenNotChargingTowardsTheTarget) {
    BatteryInfo info = charging(80);
    info.amperageA = 2.5;
    info.avgTimeToFull = 30;
    EXPECT_FALSE(timeEstimate(info, 80));  // p = T
    EXPECT_FALSE(timeEstimate(info, 70));  // p > T
    info.percent = 50;
    info.isCharging = false;
    EXPECT_FALSE(timeEstimate(info, 80));
}

TEST(TimeEstimate, ProducedOnlyFromOneMinuteToBelowTwoDays) {
    struct Case {
        std::int64_t gaugeMinutes;
        bool produced;
    };
    // 2880 minutes is two days and is refused, as is anything above it; 1 to 2879 pass.
    for (const Case c : {Case{2879, true}, Case{2880, false}, Case{1, true}, Case{100000, false}}) {
        BatteryInfo info = onBattery(60);
        info.avgTimeToEmpty = c.gaugeMinutes;
        EXPECT_EQ(timeEstimate(info, 80).has_value(), c.produced) << c.gaugeMinutes;
    }
    // A computed figure that rounds to 0, or one far beyond the range.
    BatteryInfo info = charging(79);
    info.amperageA = 1000.0;
    // 1 % of 5000 at 1,000,000 mA is 0.003 minutes, which rounds to 0.
    EXPECT_FALSE(timeEstimate(info, 80));
    info.amperageA = 0.06;
    // The largest capacity gives a figure far past two days.
    info.nominalCapacity = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(timeEstimate(info, 80));
    // Rounding is half away from zero: 10 % of 2500 mAh at 2 A is 7.5 minutes.
    info = charging(90);
    info.nominalCapacity = 2500;
    info.amperageA = 2.0;
    EXPECT_EQ(timeEstimate(info, 100)->minutes, 8);
}

TEST(DurationText, HoursAndMinutes) {
    struct Case {
        std::int64_t minutes;
        const char* expected;
    };
    // Hours and minutes come from truncating division, so -75 gives -1 h and -15 min. Whole hours
    // drop the minutes part.
    const Case cases[] = {{45, "45 min"}, {120, "2 h"},         {135, "2 h 15 min"},
                          {0, "0 min"},   {60, "1 h"},          {61, "1 h 1 min"},
                          {59, "59 min"}, {-75, "-1 h -15 min"}};
    for (const auto& c : cases) {
        EXPECT_EQ(durationText(c.minutes), c.expected) << c.minutes;
    }
}

TEST(CellBalance, SpreadAndVerdict) {
    struct Case {
        std::vector<std::int64_t> values;
        std::int64_t spread;
        double spreadPercent;
        CellBalance::Verdict verdict;
        const char* text;
    };
    // The spread is largest minus smallest, and its percent is taken of the largest: 100 of 4000
    // is 2.5 %. These cases give even at 1.975 %, slight at 2.5 % and uneven at 5 %. Values keep
    // their input order.
    const Case cases[] = {
        {{4000, 3900}, 100, 2.5, CellBalance::Verdict::slight, "Slightly uneven"},
        {{4000, 3921}, 79, 1.975, CellBalance::Verdict::even, "Wearing evenly"},
        {{4000, 3800}, 200, 5.0, CellBalance::Verdict::uneven, "Uneven — worth watching"},
        {{3900, 4000, 3950}, 100, 2.5, CellBalance::Verdict::slight, "Slightly uneven"},
        {{4000, 4000}, 0, 0.0, CellBalance::Verdict::even, "Wearing evenly"},
    };
    for (const auto& c : cases) {
        auto balance = CellBalance::make(c.values);
        ASSERT_TRUE(balance);
        EXPECT_EQ(balance->values, c.values);
        EXPECT_EQ(balance->spread(), c.spread);
        EXPECT_DOUBLE_EQ(balance->spreadPercent, c.spreadPercent);
        EXPECT_EQ(balance->verdict(), c.verdict);
        EXPECT_EQ(text(balance->verdict()), c.text);
    }
    // Fewer than two values, or a largest value that is not positive, give no balance.
    EXPECT_FALSE(CellBalance::make({}));
    EXPECT_FALSE(CellBalance::make({4100}));
    EXPECT_FALSE(CellBalance::make({0, 0}));
    EXPECT_FALSE(CellBalance::make({-5, 0}));
    // Extreme values must not overflow.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // max − min would overflow, so the spread stops at the largest int64 and counts as uneven.
    auto extreme = CellBalance::make({max, min});
    ASSERT_TRUE(extreme);
    EXPECT_EQ(extreme->spread(), max);
    EXPECT_EQ(extreme->verdict(), CellBalance::Verdict::uneven);
}

TEST(CellBalance, DerivedFromBatteryInfo) {
    BatteryInfo info;
    info.cellCapacitiesMAh = {4000, 3800};
    // One voltage is too few, while the two capacities still give a wear balance.
    info.cellVoltagesMV = {4100};
    EXPECT_EQ(cellWear(info)->spread(), 200);
    EXPECT_FALSE(cellVoltageBalance(info));
    info.cellVoltagesMV = {4100, 4090};
    EXPECT_EQ(cellVoltageBalance(info)->spread(), 10);
}

TEST(VoltageRange, PositionIsKeptWithinTheRange) {
    struct Case {
        double now;
        double position;
    };
    // Position is (now − min) ÷ (max − min), held between 0 and 1. So 11.3 gives 1.3 ÷ 2.6 = 0.5,
    // and a NaN voltage gives 0.
    for (const Case c : {Case{13.0, 1.0}, Case{9.0, 0.0}, Case{11.3, 0.5}, Case{10.0, 0.0},
                         Case{std::nan(""), 0.0}}) {
        auto range = VoltageRange::make(10.0, 12.6, c.now);
        ASSERT_TRUE(range);
        EXPECT_NEAR(range->position(), c.position, 1e-12) << c.now;
    }
    // An empty or reversed range, a missing or NaN bound, or a missing present voltage gives no
    // range.
    EXPECT_FALSE(VoltageRange::make(12.6, 12.6, 12.0));
    EXPECT_FALSE(VoltageRange::make(12.6, 10.0, 12.0));
    EXPECT_FALSE(VoltageRange::make(std::nan(""), 12.6, 12.0));
    EXPECT_FALSE(VoltageRange::make(std::nullopt, 12.6, 12.0));
    EXPECT_FALSE(VoltageRange::make(10.0, 12.6, std::nullopt));

    BatteryInfo info;
    info.lifetimeMinVoltageV = 10.0;
    info.lifetimeMaxVoltageV = 12.6;
    // The lifetime bounds alone are not enough; the present voltage is needed too.
    EXPECT_FALSE(voltageRange(info));
    info.voltageV = 11.3;
    EXPECT_EQ(voltageRange(info), (VoltageRange{10.0, 12.6, 11.3}));
}

TEST(TemperatureUnit, TextsAndValues) {
    // Texts round half away from zero, so 31.5 becomes 32 and -0.5 becomes -1. 31 °C is 87.8 °F,
    // shown as 88.
    EXPECT_EQ(text(TemperatureUnit::celsius, 31.5), "32°C");
    EXPECT_EQ(text(TemperatureUnit::celsius, -0.5), "-1°C");
    EXPECT_EQ(text(TemperatureUnit::fahrenheit, 30.0), "86°F");
    EXPECT_EQ(text(TemperatureUnit::fahrenheit, 31.0), "88°F");  // 87.8
    EXPECT_EQ(text(TemperatureUnit::celsius, std::nullopt), "—");
    EXPECT_EQ(text(TemperatureUnit::fahrenheit, std::nullopt), "—");
    EXPECT_DOUBLE_EQ(value(TemperatureUnit::fahrenheit, 100.0), 212.0);
    EXPECT_DOUBLE_EQ(value(TemperatureUnit::celsius, 21.25), 21.25);
    // Non-finite input gives some text rather than stopping.
    EXPECT_FALSE(text(TemperatureUnit::celsius, std::nan("")).empty());
}

TEST(TemperatureUnit, RawValuesAndJson) {
    EXPECT_EQ(allCases<TemperatureUnit>(),
              (std::vector{TemperatureUnit::celsius, TemperatureUnit::fahrenheit}));
    // Raw names are matched case-sensitively, and JSON uses the same lower-case name as a string.
    EXPECT_EQ(fromString<TemperatureUnit>("fahrenheit"), TemperatureUnit::fahrenheit);
    EXPECT_EQ(fromString<TemperatureUnit>("Celsius"), std::nullopt);
    EXPECT_EQ(*encodeJson(TemperatureUnit::fahrenheit), "\"fahrenheit\"");
    EXPECT_EQ(decodeJsonText<TemperatureUnit>("\"celsius\"").value(), TemperatureUnit::celsius);
    EXPECT_FALSE(decodeJsonText<TemperatureUnit>("\"kelvin\""));
    EXPECT_EQ(symbol(TemperatureUnit::celsius), "°C");
    EXPECT_EQ(symbol(TemperatureUnit::fahrenheit), "°F");
}

}  // namespace
}  // namespace orvano
