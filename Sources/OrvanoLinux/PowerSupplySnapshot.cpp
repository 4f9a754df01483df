/*
 * Builds watch's view of the battery from the power-supply folder and turns it, with the helper's
 * status, into a reading for the session. readPowerSupplies scans the folder once and takes the
 * percent from the same combined battery the daemon reports. watchReading prefers the kernel's
 * adapter state and falls back on the helper's status.
 */
#include "OrvanoLinux/PowerSupplySnapshot.hpp"

#include "OrvanoLinux/PowerSupplyClass.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"

namespace orvano {

PowerSupplySnapshot readPowerSupplies(Env& env, const std::string& root) {
    PowerSupplySnapshot snapshot;
    auto supplies = scanPowerSupplies(env, root);
    // An unreadable folder yields the default snapshot: no percent, no adapter and batteryFound
    // false.
    if (!supplies) {
        return snapshot;
    }
    if (supplies->adapterListed) {
        snapshot.externalPower = supplies->adapterOnline;
    }
    if (!supplies->batteries.empty()) {
        snapshot.batteryFound = true;
        auto battery = PowerSupplySource::combinedBattery(*supplies);
        if (const auto* percent = findProperty(battery, "CurrentCapacity")) {
            // The percent is kept only when CurrentCapacity is stored as an integer; any other
            // type leaves it absent.
            if (const auto* value = std::get_if<std::int64_t>(&percent->storage)) {
                snapshot.percent = *value;
            }
        }
    }
    return snapshot;
}

std::optional<BatteryReading> watchReading(const HelperStatus& status,
                                           const PowerSupplySnapshot& supplies) {
    BatteryReading reading;
    reading.percent = supplies.percent;
    if (supplies.externalPower) {
        reading.pluggedIn = *supplies.externalPower;
        return reading;
    }
    // Here the kernel lists no adapter. Charging, holding, heat-paused and discharging statuses
    // count as plugged in, and onBattery as unplugged.
    switch (status.status) {
        case ChargeStatus::charging:
        case ChargeStatus::holding:
        case ChargeStatus::heatPaused:
        case ChargeStatus::discharging:
        case ChargeStatus::dischargePausedLid:
            reading.pluggedIn = true;
            return reading;
        case ChargeStatus::onBattery:
            reading.pluggedIn = false;
            return reading;
        case ChargeStatus::normal:
            break;
    }
    // Only the normal status ends here: with no adapter listed, the reading is absent and the
    // session is kept as it is.
    return std::nullopt;
}

}  // namespace orvano
