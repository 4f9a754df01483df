/*
 * Derives battery health and power from the stored gauge fields, and cuts the record down to the
 * reading used for control decisions.
 */
#include "OrvanoCore/BatteryInfo.hpp"

#include <algorithm>

namespace orvano {

std::optional<double> BatteryInfo::healthPercent() const {
    if (!rawMaxCapacity || !designCapacity || *designCapacity < 1) {
        return std::nullopt;
    }
    double health =
        static_cast<double>(*rawMaxCapacity) / static_cast<double>(*designCapacity) * 100.0;
    // A pack above its design capacity still reports 100: 5200 of 5000 mAh gives 104, which is
    // returned as 100.
    return std::min(health, 100.0);
}

std::optional<double> BatteryInfo::batteryWatts() const {
    if (!amperageA || !voltageV) {
        return std::nullopt;
    }
    return *amperageA * *voltageV;
}

BatteryReading BatteryInfo::reading(bool lidClosed) const {
    return BatteryReading{percent, temperatureC, pluggedIn, lidClosed};
}

}  // namespace orvano
