#pragma once

// A partial change of the charge settings: the settings a person named, the
// others absent. The command line builds one from its flags; the agent's API
// takes one as its `Set` dictionary.

#include <cstdint>
#include <optional>

#include "OrvanoCore/Models.hpp"

namespace orvano {

struct SettingsPatch {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> sailing;
    std::optional<bool> heatProtection;
    std::optional<double> heatThreshold;
    std::optional<bool> discharge;
    std::optional<bool> magsafeLED;
    std::optional<bool> autoLowPower;
    std::optional<std::int64_t> lowPowerThreshold;

    bool empty() const { return *this == SettingsPatch{}; }
    // `base` with the given settings put over it.
    ChargeSettings over(ChargeSettings base) const;

    bool operator==(const SettingsPatch&) const = default;
};

}  // namespace orvano
