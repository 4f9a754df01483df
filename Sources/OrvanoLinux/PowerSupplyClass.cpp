/*
 * Reads power_supply attribute files through Env and sorts the folder's entries into system
 * batteries and adapters. scanPowerSupplies wraps each listed entry in a SupplyFolder and tests
 * isSystemBattery before isAdapter, so no entry counts as both, then keeps the highest wattage
 * among online adapters.
 */
#include "OrvanoLinux/PowerSupplyClass.hpp"

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Text.hpp"

namespace orvano {

std::optional<std::string> SupplyFolder::text(std::string_view attribute) const {
    auto contents = env_->readFile(folder_ + "/" + std::string(attribute));
    if (!contents) {
        return std::nullopt;
    }
    return std::string(trimmed(*contents));
}

std::optional<std::int64_t> SupplyFolder::number(std::string_view attribute) const {
    auto contents = text(attribute);
    return contents ? wholeNumber(*contents) : std::nullopt;
}

std::string SupplyFolder::name() const {
    auto slash = folder_.rfind('/');
    return slash == std::string::npos ? folder_ : folder_.substr(slash + 1);
}

bool isSystemBattery(const SupplyFolder& supply) {
    // A missing scope passes, since only "Device" excludes; a missing or non-integer present
    // counts as present.
    return supply.text("type") == "Battery" && supply.text("scope") != "Device" &&
           supply.number("present").value_or(1) != 0;
}

bool isAdapter(const SupplyFolder& supply) {
    auto type = supply.text("type");
    return type == "Mains" || type == "USB";
}

bool adapterOnline(const SupplyFolder& supply) {
    // A missing or non-integer online reads as 0, so the adapter counts as offline.
    return supply.number("online").value_or(0) != 0;
}

std::optional<PowerSupplies> scanPowerSupplies(Env& env, const std::string& root) {
    auto names = env.listDirectory(root);
    if (!names) {
        return std::nullopt;
    }
    PowerSupplies result;
    for (const auto& name : *names) {
        SupplyFolder supply(env, root + "/" + name);
        if (isSystemBattery(supply)) {
            result.batteries.push_back(supply);
            continue;
        }
        if (!isAdapter(supply)) {
            continue;
        }
        // Set before the online check, so an offline adapter still counts as listed.
        result.adapterListed = true;
        if (!adapterOnline(supply)) {
            continue;
        }
        result.adapterOnline = true;
        auto microvolts = supply.number("voltage_max");
        auto microamps = supply.number("current_max");
        // Both values are micro-units, hence the division by 1e12: 20000000 µV × 3250000 µA gives
        // 65 W. A missing or non-positive value leaves adapterWatts unchanged.
        if (microvolts && microamps && *microvolts > 0 && *microamps > 0) {
            double watts =
                static_cast<double>(*microvolts) * static_cast<double>(*microamps) / 1e12;
            if (!result.adapterWatts || watts > *result.adapterWatts) {
                result.adapterWatts = watts;
            }
        }
    }
    return result;
}

}  // namespace orvano
