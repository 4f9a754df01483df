#pragma once

// The whole charging policy as pure functions: the limit with its sailing band,
// heat protection with hysteresis, discharge to the target, the light, idle
// sleep while charging, and the lid rule. The memory they need arrives as the
// previous output.

#include <cstdint>
#include <optional>

#include "OrvanoCore/Models.hpp"

namespace orvano {

// Heat protection lets a paused battery resume only once it has cooled this far
// below the threshold, degrees Celsius.
inline constexpr double heatHysteresisC = 2.0;

// The output to command now. `target` is the resolved target in percent (not
// settings.limit); only previous.inhibitCharging and previous.heatPaused matter.
ControlOutput decide(const ChargeSettings& settings, std::int64_t target,
                     const BatteryReading& reading, const ControlOutput& previous);

// The status to report for an output just decided.
ChargeStatus status(const ControlOutput& output, const BatteryReading& reading,
                    bool dischargeWanted);

// The status the application shows, given what the helper reported (absent
// when it gave no answer).
ChargeStatus displayStatus(std::optional<ChargeStatus> helper, bool pluggedIn);

}  // namespace orvano
