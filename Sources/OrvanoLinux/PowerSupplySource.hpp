#pragma once

// Battery registry entries built from Linux's power-supply class.
//
// "AppleSmartBattery" is made from the system battery in the power-supply
// folder (type Battery, present, not a device's own battery such as a mouse's)
// and the adapters beside it, converted into the units the battery info reader
// expects; "IOPMrootDomain" carries the lid state from the ACPI lid button.
// docs/ARCHITECTURE.md lists the mapping. Every file goes through Env.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoCore/BatteryInfoReader.hpp"

namespace orvano {

class PowerSupplySource final : public BatteryPropertySource {
  public:
    static constexpr std::string_view defaultRoot = "/sys/class/power_supply";
    static constexpr std::string_view defaultLidRoot = "/proc/acpi/button/lid";

    explicit PowerSupplySource(Env& env, std::string root = std::string(defaultRoot),
                               std::string lidRoot = std::string(defaultLidRoot));

    std::optional<PropertyDictionary> properties(std::string_view entry) override;

    // The system battery's folder under `root` (first in name order), by the
    // same rule the battery entry is built from; absent when there is none.
    static std::optional<std::string> systemBatteryFolder(Env& env, const std::string& root);
    // The names of every system battery under `root` ("BAT0", "BAT1"), in
    // name order; empty when there is none or the folder cannot be listed.
    static std::vector<std::string> systemBatteries(Env& env, const std::string& root);

  private:
    std::optional<PropertyDictionary> battery();
    std::optional<PropertyDictionary> rootDomain();

    Env& env_;
    std::string root_;
    std::string lidRoot_;
};

}  // namespace orvano
