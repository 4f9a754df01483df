#pragma once

// The battery's own figures for the Battery page, as the kernel reports them
// beside what Orvano intends: its state ("Not charging"), the power going in
// or out, the time to full or to empty, the temperature and the health. The
// window reads them itself (the power-supply class is world-readable), so
// they show with or without the agent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoApp/AgentApiClient.hpp"
#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoCore/BatteryInfo.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoLinux/PowerSupplyClass.hpp"

namespace orvano {

struct BatteryFacts {
    bool present = false;
    std::optional<std::int64_t> percent;
    // The kernel's word, in the person's words: "Charging", "Discharging",
    // "Not charging", "Full"; "" when it says nothing usable.
    std::string state;
    std::string power;        // "12.4 W in", "8.1 W out"; "" when unknown
    std::string time;         // "Full in 45 min", "About 2 h left"; "" when unknown
    std::string temperature;  // in the chosen unit; "" when unknown
    std::string health;       // "92 % of its original capacity"; "" when unknown

    bool operator==(const BatteryFacts&) const = default;
};

// `kernelStatus` is the power-supply class's `status` text; `target` the
// limit the time to full aims at. Pure.
BatteryFacts batteryFacts(const BatteryInfo& info, std::string_view kernelStatus,
                          TemperatureUnit unit, std::int64_t target);

// The headline: the battery's state beside Orvano's intent ("Not charging —
// held at 80 %"); `intent` alone when the kernel's state says the same or
// nothing, or when Orvano does not hold or charge to a limit.
std::string stateBesideIntent(const BatteryFacts& facts,
                              const std::optional<AgentProperties>& agent,
                              const std::string& intent);

// Reads the machine's batteries under `root`; `present` false without one.
BatteryFacts readBatteryFacts(Env& env, TemperatureUnit unit, std::int64_t target,
                              const std::string& root = std::string(powerSupplyRoot));

}  // namespace orvano
