#pragma once

// The automatic battery low-power mode: switched on once per stretch on
// battery when the charge falls to the threshold, switched off again when the
// helper owns it and the machine is plugged in or the feature is turned off.
// A mode the user switched on is never taken over.

#include <cstdint>
#include <optional>

#include "OrvanoCore/Models.hpp"

namespace orvano {

enum class LowPowerAction { turnOn, restore, none };

// `threshold` is percent, the clamped lowPowerThreshold (never negative).
// `batteryProfileOn` is the mode's state when it was read this time, absent
// otherwise; without it the answer is never turnOn. `byOrvano` tells whether
// the helper owns the mode now.
LowPowerAction lowPowerAction(bool enabled, std::int64_t threshold, const BatteryReading& reading,
                              std::optional<bool> batteryProfileOn, bool byOrvano);

}  // namespace orvano
