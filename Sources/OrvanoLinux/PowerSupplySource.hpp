#pragma once

// Battery registry entries built from Linux's power-supply class.
//
// "AppleSmartBattery" is made from the system batteries in the power-supply
// folder (PowerSupplyClass's rule), combined into one, and the adapters beside
// them, converted into the units the battery info reader expects; "IOPMrootDomain" carries the lid
// state from the ACPI lid button. docs/ARCHITECTURE.md lists the mapping. Every file goes through
// Env.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoLinux/PowerSupplyClass.hpp"

namespace orvano {

class PowerSupplySource final : public BatteryPropertySource {
  public:
    static constexpr std::string_view defaultRoot = powerSupplyRoot;
    static constexpr std::string_view defaultLidRoot = "/proc/acpi/button/lid";

    explicit PowerSupplySource(Env& env, std::string root = std::string(defaultRoot),
                               std::string lidRoot = std::string(defaultLidRoot));

    std::optional<PropertyDictionary> properties(std::string_view entry) override;

    // The battery entry of the combined battery over every system battery
    // (as UPower's composite battery): energies and capacities summed, the
    // percent from the totals, charging when any charges.
    static PropertyDictionary combinedBattery(const PowerSupplies& supplies);
    // One battery's own charge, percent (0...100), by the same rule.
    static std::optional<std::int64_t> batteryPercent(const SupplyFolder& battery);

  private:
    std::optional<PropertyDictionary> battery();
    std::optional<PropertyDictionary> rootDomain();

    Env& env_;
    std::string root_;
    std::string lidRoot_;
};

}  // namespace orvano
