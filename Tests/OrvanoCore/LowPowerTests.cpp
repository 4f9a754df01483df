/*
 * Tests lowPowerAction, which decides whether to turn low power mode on, restore it, or do
 * nothing. It works from the feature flag, a threshold of 20, a battery reading, the mode as read
 * (or unread) and the byOrvano flag.
 */
#include "OrvanoCore/LowPower.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

TEST(LowPowerAction, TurnsOnOnlyOnBatteryAtOrBelowTheThresholdWithTheModeReadOff) {
    struct Case {
        const char* name;
        bool enabled;
        std::optional<std::int64_t> percent;
        bool pluggedIn;
        std::optional<bool> profileOn;
        bool byOrvano;
        LowPowerAction want;
    };
    // Turning on needs all of these: the feature enabled, running on battery, a known percent from
    // 0 to 20, and the mode read as off. An unread mode or a negative percent gives none. With
    // byOrvano set, plugging in or disabling the feature restores. Staying on battery does
    // nothing, even when the mode reads off.
    const Case cases[] = {
        {"at the threshold, mode off", true, 20, false, false, false, LowPowerAction::turnOn},
        {"below, mode off", true, 5, false, false, false, LowPowerAction::turnOn},
        {"empty battery", true, 0, false, false, false, LowPowerAction::turnOn},
        {"one above", true, 21, false, false, false, LowPowerAction::none},
        {"mode already on", true, 20, false, true, false, LowPowerAction::none},
        {"mode not read", true, 20, false, std::nullopt, false, LowPowerAction::none},
        {"feature off", false, 20, false, false, false, LowPowerAction::none},
        {"plugged in", true, 20, true, false, false, LowPowerAction::none},
        {"percent unknown", true, std::nullopt, false, false, false, LowPowerAction::none},
        {"negative percent", true, -1, false, false, false, LowPowerAction::none},
        {"owned, on battery", true, 50, false, std::nullopt, true, LowPowerAction::none},
        {"owned, plugged in", true, 15, true, std::nullopt, true, LowPowerAction::restore},
        {"owned, feature off", false, 15, false, std::nullopt, true, LowPowerAction::restore},
        {"owned, mode read off", true, 15, false, false, true, LowPowerAction::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the percent and plugged-in state vary between cases; the reading's other two
        // members stay fixed.
        const BatteryReading reading{c.percent, 30.0, c.pluggedIn, false};
        EXPECT_EQ(lowPowerAction(c.enabled, 20, reading, c.profileOn, c.byOrvano), c.want);
    }
}

}  // namespace
}  // namespace orvano
