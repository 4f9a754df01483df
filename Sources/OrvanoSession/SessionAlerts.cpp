/*
 * Turns alert kinds into desktop notification text and decides which alerts fire on a check.
 * noticeFor builds the summary, body and icon for one kind from the battery figures in the input.
 * AlertCooldown::due passes the reading, adapter watts, charging state, enabled set, lastFired_
 * and the time to alertsToFire, then stamps each kind it returns with input.now. This stamping is
 * the only update to lastFired_.
 */
#include "OrvanoSession/SessionAlerts.hpp"

#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/Units.hpp"
#include "OrvanoCore/Formatting.hpp"

namespace orvano {

Notice noticeFor(AlertKind kind, const SessionInput& input) {
    const BatteryInfo& b = input.battery;
    switch (kind) {
        case AlertKind::slowCharger:
            return {kind, _("Slow charger"),
                    fill(_("This adapter gives {} W; charging will be slow."),
                         {std::to_string(roundHalfAwayFromZero(b.adapterWatts.value_or(0)))}),
                    "battery-caution-charging"};
        case AlertKind::tooHot:
            return {kind, _("Battery is hot"),
                    fill(_("The battery is at {}. Heat wears it faster."),
                         {temperatureText(b.temperatureC.value_or(0), TemperatureUnit::celsius)}),
                    "dialog-warning"};
        case AlertKind::lowBattery:
            return {
                kind, _("Battery low"),
                fill(_("{} left. Plug in the adapter soon."), {percentText(b.percent.value_or(0))}),
                "battery-caution"};
    }
    // Reached only for a value outside the three cases, and gives empty texts rather than failing.
    return {kind, "", "", ""};
}

std::vector<Notice> AlertCooldown::due(const SessionInput& input) {
    const BatteryReading reading = input.battery.reading(false);
    std::vector<Notice> notices;
    for (AlertKind kind :
         alertsToFire(reading, input.battery.adapterWatts, input.battery.isCharging, input.enabled,
                      lastFired_, input.now)) {
        // Stamped before the notice is built or shown, so a notice the caller drops still starts
        // its cooldown.
        lastFired_[kind] = input.now;
        notices.push_back(noticeFor(kind, input));
    }
    return notices;
}

}  // namespace orvano
