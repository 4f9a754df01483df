/*
 * Decides the low-power step. Ownership comes first, then a one-way switch-on when the battery
 * runs low.
 */
#include "OrvanoCore/LowPower.hpp"

namespace orvano {

LowPowerAction lowPowerAction(bool enabled, std::int64_t threshold, const BatteryReading& reading,
                              std::optional<bool> batteryProfileOn, bool byOrvano) {
    if (byOrvano) {
        return enabled && !reading.pluggedIn ? LowPowerAction::none : LowPowerAction::restore;
    }
    // A missing or negative percent is never low. With threshold 20, a reading of 20 is low and 21
    // is not.
    const bool low = reading.percent && *reading.percent >= 0 && *reading.percent <= threshold;
    if (enabled && !reading.pluggedIn && low && batteryProfileOn && !*batteryProfileOn) {
        return LowPowerAction::turnOn;
    }
    return LowPowerAction::none;
}

}  // namespace orvano
