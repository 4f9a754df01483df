#include "OrvanoSession/SessionAlerts.hpp"

#include "OrvanoCore/Formatting.hpp"

namespace orvano {

Notice noticeFor(AlertKind kind, const SessionInput& input) {
    const BatteryInfo& b = input.battery;
    switch (kind) {
        case AlertKind::slowCharger:
            return {kind, "Slow charger",
                    "This adapter gives " +
                        std::to_string(roundHalfAwayFromZero(b.adapterWatts.value_or(0))) +
                        " W; charging will be slow.",
                    "battery-caution-charging"};
        case AlertKind::tooHot:
            return {kind, "Battery is hot",
                    "The battery is at " +
                        std::to_string(roundHalfAwayFromZero(b.temperatureC.value_or(0))) +
                        " °C. Heat wears it faster.",
                    "dialog-warning"};
        case AlertKind::lowBattery:
            return {kind, "Battery low",
                    std::to_string(b.percent.value_or(0)) + "% left. Plug in the adapter soon.",
                    "battery-caution"};
    }
    return {kind, "", "", ""};
}

std::vector<Notice> AlertCooldown::due(const SessionInput& input) {
    const BatteryReading reading = input.battery.reading(false);
    std::vector<Notice> notices;
    for (AlertKind kind :
         alertsToFire(reading, input.battery.adapterWatts, input.battery.isCharging, input.enabled,
                      lastFired_, input.now)) {
        lastFired_[kind] = input.now;
        notices.push_back(noticeFor(kind, input));
    }
    return notices;
}

}  // namespace orvano
