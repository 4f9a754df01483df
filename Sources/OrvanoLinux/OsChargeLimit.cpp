#include "OrvanoLinux/OsChargeLimit.hpp"

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/MacChargeLimit.hpp"
#include "OrvanoLinux/PowerSupplyClass.hpp"

namespace orvano {

std::optional<std::int64_t> powerSupplyChargeLimit(Env& env, const std::string& root,
                                                   const std::string& recordPath) {
    const auto supplies = scanPowerSupplies(env, root);
    if (!supplies || supplies->batteries.empty()) {
        return std::nullopt;
    }
    const auto& battery = supplies->batteries.front();
    auto value = battery.number("charge_control_end_threshold");
    // While the helper holds the battery through its end threshold the value
    // there is the helper's; the system's own is the one it found and will
    // hand back.
    if (auto record = env.readFile(recordPath)) {
        for (const auto& found :
             HandBackRecord::decode(*record).value_or(std::vector<FoundSettings>{})) {
            if (found.battery == battery.name()) {
                value = found.end;
            }
        }
    }
    if (!value || *value < 1 || *value > 99) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> osChargeLimit(Env& env) {
    if (auto limit = MacChargeLimit::read(env)) {
        return limit;
    }
    return powerSupplyChargeLimit(env);
}

}  // namespace orvano
