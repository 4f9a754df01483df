/*
 * Picks the battery alerts due now. Three conditions are tested against one reading to make
 * candidates, in case order. Each candidate is then kept only if the user enabled it and its
 * cooldown since the last firing has passed.
 */
#include "OrvanoCore/Alerts.hpp"

namespace orvano {

std::vector<AlertKind> alertsToFire(const BatteryReading& reading,
                                    std::optional<double> adapterWatts, bool charging,
                                    const std::set<AlertKind>& enabled,
                                    const std::map<AlertKind, Date>& lastFired, Date now) {
    std::vector<AlertKind> candidates;
    if (reading.pluggedIn && charging && adapterWatts && *adapterWatts > 0 &&
        *adapterWatts < slowChargerWatts) {
        candidates.push_back(AlertKind::slowCharger);
    }
    if (reading.temperatureC && *reading.temperatureC >= hotAlertCelsius) {
        candidates.push_back(AlertKind::tooHot);
    }
    if (!reading.pluggedIn && reading.percent && *reading.percent <= lowBatteryPercent) {
        candidates.push_back(AlertKind::lowBattery);
    }

    std::vector<AlertKind> due;
    for (AlertKind kind : candidates) {
        if (!enabled.contains(kind)) {
            continue;
        }
        const auto last = lastFired.find(kind);
        // A kind never fired is due at once. Otherwise now minus its last firing must reach
        // alertCooldown: a firing at 10:00 lets the next one through from 11:00.
        if (last == lastFired.end() || now - last->second >= alertCooldown) {
            due.push_back(kind);
        }
    }
    return due;
}

}  // namespace orvano
