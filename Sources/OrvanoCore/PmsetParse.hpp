#pragma once

#include <optional>
#include <string_view>

namespace orvano {

// Whether the battery low-power mode is on, read from the "Battery Power:"
// section of the power-management tool's "custom" listing; absent when the
// listing has no usable "lowpowermode" line there. Accepts any text.
std::optional<bool> batteryLowPowerMode(std::string_view pmsetCustom);

}  // namespace orvano
