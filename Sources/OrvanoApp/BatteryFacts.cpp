/*
 * Turns the kernel's battery readings into the translated texts of BatteryFacts, and places the
 * kernel's state beside the agent's limit for the headline. readBatteryFacts scans the
 * power-supply class under a root, picks one status for all batteries, and reads the combined
 * BatteryInfo. It passes both to batteryFacts, which formats each figure only when its reading
 * exists. stateBesideIntent adds to the intent only when the agent holds or charges to a limit
 * outside a session.
 */
#include "OrvanoApp/BatteryFacts.hpp"

#include <cmath>

#include "OrvanoApp/BatteryView.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/Formatting.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoLinux/PowerSupplyClass.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"

namespace orvano {

namespace {

// The four known kernel status texts map to translated words; any other text gives "", which
// stateBesideIntent treats as nothing to say.
std::string stateWord(std::string_view status) {
    if (status == "Charging") {
        return _("Charging");
    }
    if (status == "Discharging") {
        return _("Discharging");
    }
    if (status == "Not charging") {
        return _("Not charging");
    }
    if (status == "Full") {
        return _("Full");
    }
    return "";
}

}  // namespace

BatteryFacts batteryFacts(const BatteryInfo& info, std::string_view kernelStatus,
                          TemperatureUnit unit, std::int64_t target) {
    BatteryFacts facts;
    facts.present = info.percent.has_value();
    facts.percent = info.percent;
    // Without a percent the battery counts as absent and every text stays "".
    if (!facts.present) {
        return facts;
    }
    facts.state = stateWord(kernelStatus);
    // Below a twentieth of a watt a gauge shows noise, not a flow.
    if (auto watts = info.batteryWatts(); watts && std::fabs(*watts) >= 0.05) {
        // A positive reading means power is going in; -8.14 W gives "8.1 W going out".
        facts.power = fill(*watts > 0 ? _("{} W going in") : _("{} W going out"),
                           {fixedDecimals(std::fabs(*watts), 1)});
    }
    if (auto estimate = timeEstimate(info, target)) {
        facts.time = estimate->text();
    }
    if (info.temperatureC) {
        facts.temperature = text(unit, info.temperatureC);
    }
    if (auto health = info.healthPercent()) {
        // A health of 91.5 % rounds half away from zero to 92 %.
        facts.health =
            fill(_("{} of its original capacity"), {percentText(roundHalfAwayFromZero(*health))});
    }
    return facts;
}

std::string stateBesideIntent(const BatteryFacts& facts,
                              const std::optional<AgentProperties>& agent,
                              const std::string& intent) {
    // The intent stands alone when the kernel says nothing, no agent answers, a session runs, or
    // no limit is held (-1).
    if (facts.state.empty() || !agent || !agent->session.empty() || agent->limitInForce < 0) {
        return intent;
    }
    const std::string limit = percentText(agent->limitInForce);
    if (agent->helperStatus == "holding") {
        // Held: the battery may say "Not charging" or, at the top, "Full".
        return fill(_("{} — held at {}"), {facts.state, limit});
    }
    // facts.state is already translated, so it is compared with the translated word. Limit 80 with
    // the kernel saying "Not charging" gives "Not charging — allowed to charge to 80 %".
    if (agent->helperStatus == "charging" && facts.state != _("Charging")) {
        // Orvano lets it charge; the battery or its firmware waits.
        return fill(_("{} — allowed to charge to {}"), {facts.state, limit});
    }
    return intent;
}

BatteryFacts readBatteryFacts(Env& env, TemperatureUnit unit, std::int64_t target,
                              const std::string& root) {
    auto supplies = scanPowerSupplies(env, root);
    // A failed scan or no battery gives default facts, with `present` false.
    if (!supplies || supplies->batteries.empty()) {
        return {};
    }
    // Several batteries: charging when any charges, as the combined battery.
    std::string status = supplies->batteries.front().text("status").value_or("");
    // The first battery's status stands unless any battery reports "Charging"; a missing status
    // becomes "", so no state word is shown.
    for (const auto& battery : supplies->batteries) {
        if (battery.text("status") == "Charging") {
            status = "Charging";
        }
    }
    PowerSupplySource source(env, root);
    BatteryInfoReader reader(env, source);
    return batteryFacts(reader.read(), status, unit, target);
}

}  // namespace orvano
