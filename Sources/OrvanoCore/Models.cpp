#include "OrvanoCore/Models.hpp"

#include <algorithm>

namespace orvano {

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

Json toJson(const ChargeSettings& settings) {
    return JsonObjectWriter()
        .put("limit", settings.limit)
        .put("sailing", settings.sailing)
        .put("heatProtection", settings.heatProtection)
        .put("heatThreshold", settings.heatThreshold)
        .put("discharge", settings.discharge)
        .put("magsafeLED", settings.magsafeLED)
        .put("autoLowPower", settings.autoLowPower)
        .put("lowPowerThreshold", settings.lowPowerThreshold)
        .take();
}

ReadError readJson(const Json& json, ChargeSettings& out) {
    ChargeSettings settings;  // every missing member keeps its default
    JsonObjectReader reader(json);
    reader.defaulted("limit", settings.limit)
        .defaulted("sailing", settings.sailing)
        .defaulted("heatProtection", settings.heatProtection)
        .defaulted("heatThreshold", settings.heatThreshold)
        .defaulted("discharge", settings.discharge)
        .defaulted("magsafeLED", settings.magsafeLED)
        .defaulted("autoLowPower", settings.autoLowPower)
        .defaulted("lowPowerThreshold", settings.lowPowerThreshold);
    if (!reader.error()) {
        out = settings;
    }
    return reader.error();
}

Json toJson(const ControlOutput& output) {
    return JsonObjectWriter()
        .put("inhibitCharging", output.inhibitCharging)
        .put("adapterOff", output.adapterOff)
        .put("heatPaused", output.heatPaused)
        .put("preventIdleSleep", output.preventIdleSleep)
        .put("led", output.led)
        .take();
}

ReadError readJson(const Json& json, ControlOutput& out) {
    ControlOutput output;
    JsonObjectReader reader(json);
    reader.required("inhibitCharging", output.inhibitCharging)
        .required("adapterOff", output.adapterOff)
        .required("heatPaused", output.heatPaused)
        .required("preventIdleSleep", output.preventIdleSleep)
        .required("led", output.led);
    if (!reader.error()) {
        out = output;
    }
    return reader.error();
}

}  // namespace orvano
