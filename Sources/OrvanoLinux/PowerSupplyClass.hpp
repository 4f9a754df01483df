#pragma once

// The kernel's power_supply class folder as every part of Orvano reads it: one
// rule for which entries are the machine's own batteries and one for whether
// an adapter is online. The daemon's telemetry and charge control and the
// client all go through here, so they never disagree. Every file goes through
// Env.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvano {

class Env;

inline constexpr std::string_view powerSupplyRoot = "/sys/class/power_supply";

// One supply's attribute files: trimmed text, or a whole number; absent when
// missing, unreadable or (for numbers) not a plain integer.
class SupplyFolder {
  public:
    SupplyFolder(Env& env, std::string folder) : env_(&env), folder_(std::move(folder)) {}

    std::optional<std::string> text(std::string_view attribute) const;
    std::optional<std::int64_t> number(std::string_view attribute) const;
    const std::string& path() const { return folder_; }
    // The entry's name (the folder's last component), e.g. "BAT0".
    std::string name() const;

  private:
    Env* env_;
    std::string folder_;
};

// A system battery: type Battery, not a device's own (scope Device: a mouse's,
// a pen's), and present (a missing `present` counts as present).
bool isSystemBattery(const SupplyFolder& supply);
// An adapter: type Mains or USB.
bool isAdapter(const SupplyFolder& supply);
// Online is any non-zero `online`: 1 for a plain adapter, 2 or 3 for USB PD
// sources in programmable or fixed mode (tcpm).
bool adapterOnline(const SupplyFolder& supply);

struct PowerSupplies {
    // Every system battery, in name order.
    std::vector<SupplyFolder> batteries;
    // Whether any adapter entry exists, and whether one is online.
    bool adapterListed = false;
    bool adapterOnline = false;
    // The largest online adapter's voltage_max × current_max, watts.
    std::optional<double> adapterWatts;
};

// Absent when the folder cannot be listed.
std::optional<PowerSupplies> scanPowerSupplies(
    Env& env, const std::string& root = std::string(powerSupplyRoot));

}  // namespace orvano
