/*
 * Bounds charge settings and defines the JSON coding for settings and control output. Settings
 * decode leniently, with each missing member keeping its default. Every control output member is
 * required.
 */
#include "OrvanoCore/Models.hpp"

#include <algorithm>

namespace orvano {

// Works on a copy, so the receiver stays as given. Each integer member goes through min of max: a
// value below its minimum becomes the minimum, and one above its maximum becomes the maximum.
ChargeSettings ChargeSettings::clamped() const {
    ChargeSettings copy = *this;
    using B = SettingBounds;
    copy.limit = std::min(std::max(limit, B::minimumLimit), B::maximumLimit);
    copy.sailing = std::min(std::max(sailing, B::minimumSailing), B::maximumSailing);
    copy.lowPowerThreshold = std::min(std::max(lowPowerThreshold, B::minimumLowPowerThreshold),
                                      B::maximumLowPowerThreshold);
    // Written as two comparisons rather than std::clamp so that NaN passes
    // through both unchanged.
    if (copy.heatThreshold <= B::minimumHeatThreshold) {
        copy.heatThreshold = B::minimumHeatThreshold;
    }
    if (copy.heatThreshold > B::maximumHeatThreshold) {
        copy.heatThreshold = B::maximumHeatThreshold;
    }
    return copy;
}

namespace {

// Every member is defaulted: a missing one keeps the record's default.
constexpr auto chargeSettingsMembers = [](auto& io, auto& settings) {
    io.defaulted("limit", settings.limit)
        .defaulted("sailing", settings.sailing)
        .defaulted("heatProtection", settings.heatProtection)
        .defaulted("heatThreshold", settings.heatThreshold)
        .defaulted("discharge", settings.discharge)
        .defaulted("magsafeLED", settings.magsafeLED)
        .defaulted("autoLowPower", settings.autoLowPower)
        .defaulted("lowPowerThreshold", settings.lowPowerThreshold);
};

constexpr auto controlOutputMembers = [](auto& io, auto& output) {
    // Each member is required, so a record missing any one of them fails to decode instead of
    // taking a default.
    io.required("inhibitCharging", output.inhibitCharging)
        .required("adapterOff", output.adapterOff)
        .required("heatPaused", output.heatPaused)
        .required("preventIdleSleep", output.preventIdleSleep)
        .required("led", output.led);
};

}  // namespace

ORVANO_JSON_RECORD(ChargeSettings, chargeSettingsMembers)

ORVANO_JSON_RECORD(ControlOutput, controlOutputMembers)

}  // namespace orvano
