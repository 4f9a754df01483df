/*
 * Reads the kernel's power-supply class through Env and reduces it to one snapshot: the system
 * battery's percentage and whether any external supply is online. readPowerSupplies walks each
 * supply folder using a reader that trims trailing whitespace from attributes and a strict integer
 * parser. watchReading then joins that snapshot with the helper's reported status. It prefers the
 * kernel's plug state and falls back to what the charge status implies.
 */
#include "orvanoctl/PowerSupply.hpp"

#include <charconv>
#include <string>

namespace orvano {

namespace {

// A sysfs attribute's value without its trailing line feed.
std::optional<std::string> attribute(Env& env, const std::string& supply, std::string_view name) {
    auto text =
        env.readFile(std::string(powerSupplyClass) + "/" + supply + "/" + std::string(name));
    if (!text) {
        return std::nullopt;
    }
    // Sysfs values end in a line feed, and trailing spaces are dropped too, so "85\n" reads as
    // "85".
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) {
        text->pop_back();
    }
    return std::move(*text);
}

std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // Empty text and anything left after the digits are refused, so "85%" or "8 5" give absent
    // rather than 85 or 8.
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

PowerSupplySnapshot readPowerSupplies(Env& env) {
    PowerSupplySnapshot snapshot;
    auto supplies = env.listDirectory(std::string(powerSupplyClass));
    // An unreadable class folder leaves both fields unset rather than failing.
    if (!supplies) {
        return snapshot;
    }
    for (const auto& supply : *supplies) {
        auto type = attribute(env, supply, "type");
        if (!type) {
            continue;
        }
        if (*type == "Battery") {
            // Peripheral batteries (a mouse) report scope "Device"; only the
            // system's own battery counts.
            if (attribute(env, supply, "scope") == "Device" || snapshot.percent) {
                continue;
            }
            auto capacity = attribute(env, supply, "capacity");
            // A battery whose capacity is unreadable or outside 0..100 sets nothing, so a later
            // system battery may still supply the percentage.
            if (auto percent = capacity ? wholeNumber(*capacity) : std::nullopt;
                percent && *percent >= 0 && *percent <= 100) {
                snapshot.percent = percent;
            }
            continue;
        }
        auto online = attribute(env, supply, "online");
        if (!online) {
            continue;
        }
        // An empty value or "0" means offline, and any other value counts as online.
        bool on = !online->empty() && *online != "0";
        // One online supply makes this true. It stays unset only when no supply had an online
        // attribute.
        snapshot.externalPower = snapshot.externalPower.value_or(false) || on;
    }
    return snapshot;
}

std::optional<BatteryReading> watchReading(const HelperStatus& status,
                                           const PowerSupplySnapshot& supplies) {
    BatteryReading reading;
    reading.percent = supplies.percent;
    // The kernel's answer wins over anything inferred from the helper's status.
    if (supplies.externalPower) {
        reading.pluggedIn = *supplies.externalPower;
        return reading;
    }
    switch (status.status) {
        case ChargeStatus::charging:
        case ChargeStatus::holding:
        case ChargeStatus::heatPaused:
        case ChargeStatus::discharging:
        case ChargeStatus::dischargePausedLid:
            reading.pluggedIn = true;
            return reading;
        case ChargeStatus::onBattery:
            reading.pluggedIn = false;
            return reading;
        // Normal status says nothing about the plug, so with no kernel answer there is no reading
        // at all.
        case ChargeStatus::normal:
            break;
    }
    return std::nullopt;
}

}  // namespace orvano
