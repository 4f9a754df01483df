#pragma once

// The text of `orvanoctl battery`: what the core library computes from one
// reading of the machine's battery. Pure: the caller reads the battery.

#include <cstdint>
#include <optional>
#include <string>

#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoCore/BatteryInfo.hpp"
#include "OrvanoCore/Charger.hpp"

namespace orvano {

// The line printed, with exit status 0, on a machine without a battery.
inline constexpr std::string_view noBatteryText = "No battery found on this machine.\n";

struct BatteryReportInput {
    BatteryInfo info;
    // The adapter's details; absent when it reports none.
    std::optional<ChargerInfo> charger;
    // The charge limit the operating system keeps, when known.
    std::optional<std::int64_t> osLimit;
    // The user's limit, percent: what the time estimate aims at and what the
    // operating system's limit is compared with.
    std::int64_t target = 80;
    TemperatureUnit unit = TemperatureUnit::celsius;
};

// One "Name: value" line per figure the battery reports; figures it does not
// report are left out, except the charge.
std::string describeBattery(const BatteryReportInput& input);

// The last line: how this machine's charging can be controlled, from the
// Linux library's probe (methodSentence).
std::string chargeControlLine(std::string_view method);

}  // namespace orvano
