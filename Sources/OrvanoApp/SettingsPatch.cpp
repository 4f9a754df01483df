/*
 * Puts a partial settings change over full charge settings: each field the patch names replaces
 * the base's, every absent field keeps the base's value, and the merged copy is returned.
 */
#include "OrvanoApp/SettingsPatch.hpp"

namespace orvano {

ChargeSettings SettingsPatch::over(ChargeSettings base) const {
    base.limit = limit.value_or(base.limit);
    base.sailing = sailing.value_or(base.sailing);
    base.heatProtection = heatProtection.value_or(base.heatProtection);
    base.heatThreshold = heatThreshold.value_or(base.heatThreshold);
    base.discharge = discharge.value_or(base.discharge);
    base.magsafeLED = magsafeLED.value_or(base.magsafeLED);
    base.autoLowPower = autoLowPower.value_or(base.autoLowPower);
    base.lowPowerThreshold = lowPowerThreshold.value_or(base.lowPowerThreshold);
    return base;
}

}  // namespace orvano
