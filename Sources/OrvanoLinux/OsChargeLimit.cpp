#include "OrvanoLinux/OsChargeLimit.hpp"

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/MacChargeLimit.hpp"
#include "OrvanoLinux/PowerSupplyClass.hpp"

namespace orvano {

std::optional<std::int64_t> powerSupplyChargeLimit(Env& env, const std::string& root) {
    const auto supplies = scanPowerSupplies(env, root);
    if (!supplies || supplies->batteries.empty()) {
        return std::nullopt;
    }
    const auto value = supplies->batteries.front().number("charge_control_end_threshold");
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
