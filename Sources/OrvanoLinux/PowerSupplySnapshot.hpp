#pragma once

// What watch knows about the battery. The helper's status carries no charge
// percent, so watch reads the kernel's power-supply class itself and falls back
// on the helper's status for whether the adapter is connected.

#include <cstdint>
#include <optional>
#include <string>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Protocol.hpp"

namespace orvano {

inline constexpr std::string_view powerSupplyClass = "/sys/class/power_supply";

struct PowerSupplySnapshot {
    // The first battery's "capacity", percent; absent without a readable one.
    std::optional<std::int64_t> percent;
    // Whether any non-battery supply reports "online" 1; absent when none
    // reports it at all.
    std::optional<bool> externalPower;
    // The system battery's name in the class ("BAT0"); absent without one.
    std::optional<std::string> battery;

    bool operator==(const PowerSupplySnapshot&) const = default;
};

PowerSupplySnapshot readPowerSupplies(Env& env);

// The reading to advance the session with, or absent when whether the machine
// is on the adapter is unknown (then the session is kept as it is). The
// adapter comes from the kernel when it says; otherwise from the helper's
// status, which tells only while the helper is controlling.
std::optional<BatteryReading> watchReading(const HelperStatus& status,
                                           const PowerSupplySnapshot& supplies);

}  // namespace orvano
