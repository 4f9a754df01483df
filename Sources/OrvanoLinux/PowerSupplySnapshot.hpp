#pragma once

// What watch knows about the battery. The helper's status carries no charge
// percent, so watch reads the kernel's power-supply class through the Linux
// library's reader (the daemon's own rules) and falls back on the helper's
// status for whether the adapter is connected.

#include <cstdint>
#include <optional>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Protocol.hpp"
#include "OrvanoLinux/PowerSupplyClass.hpp"

namespace orvano {

struct PowerSupplySnapshot {
    // The combined system batteries' charge, percent; absent when unknown.
    std::optional<std::int64_t> percent;
    // Whether an adapter is online; absent when the folder lists no adapter.
    std::optional<bool> externalPower;
    // Whether the folder lists a system battery at all.
    bool batteryFound = false;

    bool operator==(const PowerSupplySnapshot&) const = default;
};

PowerSupplySnapshot readPowerSupplies(Env& env,
                                      const std::string& root = std::string(powerSupplyRoot));

// The reading to advance the session with, or absent when whether the machine
// is on the adapter is unknown (then the session is kept as it is). The
// adapter comes from the kernel when it says; otherwise from the helper's
// status, which tells only while the helper is controlling.
std::optional<BatteryReading> watchReading(const HelperStatus& status,
                                           const PowerSupplySnapshot& supplies);

}  // namespace orvano
