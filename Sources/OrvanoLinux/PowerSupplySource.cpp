#include "OrvanoLinux/PowerSupplySource.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Text.hpp"

namespace orvano {

namespace {

// One power supply's attribute files.
class Supply {
  public:
    Supply(Env& env, std::string folder) : env_(env), folder_(std::move(folder)) {}

    std::optional<std::string> text(std::string_view attribute) const {
        auto contents = env_.readFile(folder_ + "/" + std::string(attribute));
        if (!contents) {
            return std::nullopt;
        }
        return std::string(trimmed(*contents));
    }

    std::optional<std::int64_t> number(std::string_view attribute) const {
        auto contents = text(attribute);
        return contents ? wholeNumber(*contents) : std::nullopt;
    }

  private:
    Env& env_;
    std::string folder_;
};

// Micro-units to milli-units, to the nearest.
std::int64_t milli(std::int64_t micro) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(micro) / 1000.0));
}

// µWh at a pack voltage in µV as mAh (µWh / µV = Ah).
std::optional<std::int64_t> milliampHours(std::optional<std::int64_t> microwattHours,
                                          std::optional<std::int64_t> microvolts) {
    if (!microwattHours || !microvolts || *microvolts <= 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::llround(static_cast<double>(*microwattHours) /
                                                  static_cast<double>(*microvolts) * 1000.0));
}

bool isAdapter(const std::string& type) {
    return type == "Mains" || type == "USB";
}

// The machine's own battery: not a device's (a mouse's, a pen's), and present.
bool isSystemBattery(const Supply& supply, const std::string& type) {
    return type == "Battery" && supply.text("scope").value_or("") != "Device" &&
           supply.number("present").value_or(1) != 0;
}

}  // namespace

PowerSupplySource::PowerSupplySource(Env& env, std::string root, std::string lidRoot)
    : env_(env), root_(std::move(root)), lidRoot_(std::move(lidRoot)) {}

std::optional<std::string> PowerSupplySource::systemBatteryFolder(Env& env,
                                                                  const std::string& root) {
    auto batteries = systemBatteries(env, root);
    if (batteries.empty()) {
        return std::nullopt;
    }
    return root + "/" + batteries.front();
}

std::vector<std::string> PowerSupplySource::systemBatteries(Env& env, const std::string& root) {
    std::vector<std::string> batteries;
    auto names = env.listDirectory(root);
    if (!names) {
        return batteries;
    }
    for (const auto& name : *names) {
        Supply supply(env, root + "/" + name);
        if (isSystemBattery(supply, supply.text("type").value_or(""))) {
            batteries.push_back(name);
        }
    }
    return batteries;
}

std::optional<PropertyDictionary> PowerSupplySource::properties(std::string_view entry) {
    if (entry == "AppleSmartBattery") {
        return battery();
    }
    if (entry == "IOPMrootDomain") {
        return rootDomain();
    }
    return std::nullopt;
}

std::optional<PropertyDictionary> PowerSupplySource::battery() {
    auto names = env_.listDirectory(root_);
    if (!names) {
        return std::nullopt;
    }
    std::optional<Supply> battery;
    bool adapterListed = false;
    bool adapterOnline = false;
    std::optional<double> adapterWatts;
    for (const auto& name : *names) {
        Supply supply(env_, root_ + "/" + name);
        auto type = supply.text("type").value_or("");
        if (!battery && isSystemBattery(supply, type)) {
            battery.emplace(env_, root_ + "/" + name);
        } else if (isAdapter(type)) {
            adapterListed = true;
            if (supply.number("online").value_or(0) != 1) {
                continue;
            }
            adapterOnline = true;
            auto microvolts = supply.number("voltage_max");
            auto microamps = supply.number("current_max");
            if (microvolts && microamps && *microvolts > 0 && *microamps > 0) {
                double watts =
                    static_cast<double>(*microvolts) * static_cast<double>(*microamps) / 1e12;
                if (!adapterWatts || watts > *adapterWatts) {
                    adapterWatts = watts;
                }
            }
        }
    }
    if (!battery) {
        return std::nullopt;
    }

    PropertyDictionary properties;
    auto status = battery->text("status").value_or("Unknown");
    bool charging = status == "Charging";
    properties["IsCharging"] = charging;
    // Without any adapter in the folder, the battery's status is all there is.
    properties["ExternalConnected"] =
        adapterListed ? adapterOnline : (charging || status == "Full" || status == "Not charging");
    if (adapterWatts) {
        properties["AdapterDetails"] = PropertyDictionary{{"Watts", *adapterWatts}};
    }

    auto voltage = battery->number("voltage_now");  // µV
    auto designVoltage = battery->number("voltage_min_design").value_or(voltage.value_or(0));
    if (voltage) {
        properties["Voltage"] = milli(*voltage);  // mV
    }

    // Capacities: charge_* in µAh, or energy_* in µWh converted at the design
    // voltage.
    auto chargeOrEnergy = [&](const char* charge, const char* energy) {
        if (auto microampHours = battery->number(charge)) {
            return std::optional<std::int64_t>(milli(*microampHours));
        }
        return milliampHours(battery->number(energy), designVoltage);
    };
    if (auto design = chargeOrEnergy("charge_full_design", "energy_full_design")) {
        properties["DesignCapacity"] = *design;
    }
    auto full = chargeOrEnergy("charge_full", "energy_full");
    if (full) {
        properties["AppleRawMaxCapacity"] = *full;
    }

    if (auto percent = battery->number("capacity")) {
        properties["CurrentCapacity"] = *percent;
    } else if (auto now = chargeOrEnergy("charge_now", "energy_now"); now && full && *full > 0) {
        properties["CurrentCapacity"] = static_cast<std::int64_t>(
            std::llround(static_cast<double>(*now) / static_cast<double>(*full) * 100.0));
    }

    // Current in mA, positive while charging. Drivers disagree on the sign, so
    // a charging or discharging status decides it.
    std::optional<std::int64_t> milliamps;
    if (auto microamps = battery->number("current_now")) {
        milliamps = milli(*microamps);
    } else if (auto microwatts = battery->number("power_now");
               microwatts && voltage && *voltage > 0) {
        milliamps = static_cast<std::int64_t>(std::llround(static_cast<double>(*microwatts) /
                                                           static_cast<double>(*voltage) * 1000.0));
    }
    if (milliamps) {
        if (charging) {
            *milliamps = *milliamps < 0 ? -*milliamps : *milliamps;
        } else if (status == "Discharging") {
            *milliamps = *milliamps > 0 ? -*milliamps : *milliamps;
        }
        properties["Amperage"] = *milliamps;
    }

    if (auto tenths = battery->number("temp")) {
        properties["Temperature"] = *tenths * 10;  // hundredths of a degree
    }
    if (auto cycles = battery->number("cycle_count")) {
        properties["CycleCount"] = *cycles;
    }
    auto minutes = [&](const char* average, const char* now) -> std::optional<std::int64_t> {
        auto seconds = battery->number(average);
        if (!seconds) {
            seconds = battery->number(now);
        }
        if (!seconds) {
            return std::nullopt;
        }
        return *seconds / 60;
    };
    if (auto toFull = minutes("time_to_full_avg", "time_to_full_now")) {
        properties["AvgTimeToFull"] = *toFull;
    }
    if (auto toEmpty = minutes("time_to_empty_avg", "time_to_empty_now")) {
        properties["AvgTimeToEmpty"] = *toEmpty;
    }
    return properties;
}

std::optional<PropertyDictionary> PowerSupplySource::rootDomain() {
    auto lids = env_.listDirectory(lidRoot_);
    if (!lids) {
        return std::nullopt;
    }
    for (const auto& lid : *lids) {
        auto state = env_.readFile(lidRoot_ + "/" + lid + "/state");
        if (!state) {
            continue;
        }
        // "state:      closed"
        auto value = trimmed(*state);
        auto colon = value.find(':');
        if (colon != std::string_view::npos) {
            value = trimmed(value.substr(colon + 1));
        }
        if (value == "closed" || value == "open") {
            return PropertyDictionary{{"AppleClamshellState", value == "closed"}};
        }
    }
    return PropertyDictionary{};
}

}  // namespace orvano
