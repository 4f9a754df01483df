#pragma once

// The operating system's own charge limit on Linux: the firmware threshold
// the system battery keeps, or the power daemon's file where one exists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoLinux/HandBackRecord.hpp"
#include "OrvanoLinux/PowerSupplyClass.hpp"

namespace orvano {

class Env;

// The system battery's charge_control_end_threshold under `root`, when it is
// from 1 to 99 (100 means no limit). Absent without a battery or the attribute.
// While the helper's record at `recordPath` lists the battery, the end it
// found there, not the one it wrote.
std::optional<std::int64_t> powerSupplyChargeLimit(
    Env& env, const std::string& root = std::string(powerSupplyRoot),
    const std::string& recordPath = std::string(HandBackRecord::defaultPath));

// The operating system's charge limit wherever this runs: the power daemon's
// file when it holds one, else the power-supply threshold.
std::optional<std::int64_t> osChargeLimit(Env& env);

}  // namespace orvano
