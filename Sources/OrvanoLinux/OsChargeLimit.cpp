#include "OrvanoLinux/OsChargeLimit.hpp"

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/MacChargeLimit.hpp"
#include "OrvanoCore/Text.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"

namespace orvano {

std::optional<std::int64_t> powerSupplyChargeLimit(Env& env, const std::string& root) {
    const auto battery = PowerSupplySource::systemBatteryFolder(env, root);
    if (!battery) {
        return std::nullopt;
    }
    const auto contents = env.readFile(*battery + "/charge_control_end_threshold");
    if (!contents) {
        return std::nullopt;
    }
    const auto value = wholeNumber(trimmed(*contents));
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
