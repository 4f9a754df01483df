/*
 * Checks which battery alerts fire for a reading. Each kind has its own threshold, fires only when
 * enabled and outside a one-hour cooldown kept per kind, and comes back in a fixed order. A fixed
 * clock and an all-kinds set keep every case deterministic. The JSON tests pin the exact,
 * case-sensitive text of each kind.
 */
#include "OrvanoCore/Alerts.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvano {
namespace {

// Fixed clock, so the cooldown cases can place the last firing at exact offsets from it.
const Date alertNow{1'700'000'000};
const std::set<AlertKind> everyKind{AlertKind::slowCharger, AlertKind::tooHot,
                                    AlertKind::lowBattery};

// The fourth field is always false here, so only percent, temperature and the plug state vary
// between cases.
BatteryReading reading(std::optional<std::int64_t> percent, std::optional<double> temperature,
                       bool pluggedIn) {
    return BatteryReading{percent, temperature, pluggedIn, false};
}

TEST(AlertsToFire, Conditions) {
    struct Case {
        const char* what;
        BatteryReading reading;
        std::optional<double> adapterWatts;
        bool charging;
        std::vector<AlertKind> expected;
    };
    const std::vector<AlertKind> none;
    // The thresholds as these cases pin them: slowCharger below 30 W, and only with a positive,
    // finite rating while charging and plugged in; tooHot from 40 degrees up; lowBattery at 20
    // percent or less, and only unplugged. A missing or NaN input never fires its kind.
    const Case cases[] = {
        {"weak adapter", reading(50, 30, true), 29.9, true, {AlertKind::slowCharger}},
        {"30 W adapter", reading(50, 30, true), 30.0, true, none},
        {"rating 0", reading(50, 30, true), 0.0, true, none},
        {"no rating", reading(50, 30, true), std::nullopt, true, none},
        {"rating NaN", reading(50, 30, true), std::nan(""), true, none},
        {"not charging", reading(50, 30, true), 29.9, false, none},
        {"weak adapter unplugged", reading(50, 30, false), 29.9, true, none},
        {"40 degrees", reading(50, 40.0, true), std::nullopt, false, {AlertKind::tooHot}},
        {"39.9 degrees", reading(50, 39.9, true), std::nullopt, false, none},
        {"no temperature", reading(50, std::nullopt, true), std::nullopt, false, none},
        {"NaN temperature", reading(50, std::nan(""), true), std::nullopt, false, none},
        {"20 percent", reading(20, 30, false), std::nullopt, false, {AlertKind::lowBattery}},
        {"21 percent", reading(21, 30, false), std::nullopt, false, none},
        {"5 percent plugged", reading(5, 30, true), std::nullopt, false, none},
        {"no percent", reading(std::nullopt, 30, false), std::nullopt, false, none},
        {"hot and low",
         reading(10, 45, false),
         20.0,
         true,
         {AlertKind::tooHot, AlertKind::lowBattery}},
        {"slow and hot",
         reading(10, 45, true),
         20.0,
         true,
         {AlertKind::slowCharger, AlertKind::tooHot}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty last-fired map means no cooldown applies. Wherever two kinds fire, they come
        // back in the order slowCharger, tooHot, lowBattery.
        EXPECT_EQ(alertsToFire(c.reading, c.adapterWatts, c.charging, everyKind, {}, alertNow),
                  c.expected);
    }
}

TEST(AlertsToFire, OnlyEnabledKindsFire) {
    const auto hotAndLow = reading(10, 45, false);
    // The reading qualifies for tooHot too, but only the enabled kind comes back.
    EXPECT_EQ(alertsToFire(hotAndLow, std::nullopt, false, {AlertKind::lowBattery}, {}, alertNow),
              std::vector<AlertKind>{AlertKind::lowBattery});
    EXPECT_TRUE(alertsToFire(hotAndLow, std::nullopt, false, {}, {}, alertNow).empty());
}

TEST(AlertsToFire, CooldownOfAnHourPerKind) {
    const auto hotAndLow = reading(10, 45, false);
    struct Case {
        double tooHotAgo;
        std::vector<AlertKind> expected;
    };
    const Case cases[] = {
        {3599, {AlertKind::lowBattery}},
        {3600, {AlertKind::tooHot, AlertKind::lowBattery}},
        {-10, {AlertKind::lowBattery}},  // fired "in the future": held back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tooHotAgo);
        // Only tooHot has a last firing, so lowBattery fires in every case: the cooldown is kept
        // per kind. Fired 3599 seconds ago, tooHot is held back; at exactly 3600 it fires again.
        const std::map<AlertKind, Date> lastFired{{AlertKind::tooHot, alertNow - c.tooHotAgo}};
        EXPECT_EQ(alertsToFire(hotAndLow, std::nullopt, false, everyKind, lastFired, alertNow),
                  c.expected);
    }
}

TEST(AlertKindJson, TextValues) {
    EXPECT_EQ(toJson(AlertKind::slowCharger), Json("slowCharger"));
    EXPECT_EQ(*decodeJsonText<AlertKind>(R"("lowBattery")"), AlertKind::lowBattery);
    // Kind names are matched case-sensitively when decoding.
    EXPECT_FALSE(decodeJsonText<AlertKind>(R"("LowBattery")").ok());
    // A set decodes from a JSON array given in any order.
    EXPECT_EQ(*decodeJsonText<std::set<AlertKind>>(R"(["tooHot","slowCharger"])"),
              (std::set<AlertKind>{AlertKind::slowCharger, AlertKind::tooHot}));
}

}  // namespace
}  // namespace orvano
