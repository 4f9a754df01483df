/*
 * Builds the text of `orvanoctl battery` from one battery reading: describeBattery adds a "Name:
 * value" line for each figure the reading or a core-library helper yields (health, time to the
 * target, cell wear or voltage balance, temperature, the operating system's limit, the charger),
 * and skips any that is absent. Only the Charge line is printed in every case. chargerText turns
 * the adapter's details and their verdict into the Charger line. chargeControlLine formats a
 * separate last line that the caller appends after this text.
 */
#include "orvanoctl/BatteryReport.hpp"

#include <variant>
#include <vector>

#include "OrvanoCore/Formatting.hpp"
#include "OrvanoCore/MacChargeLimit.hpp"

namespace orvano {

namespace {

// Rounds half away from zero before printing, so 87.5 becomes "88%".
std::string percentText(double value) {
    return std::to_string(roundHalfAwayFromZero(value)) + "%";
}

// Joins the adapter's name and its rounded wattage with ", ", then adds the words for the verdict
// on that adapter.
std::string chargerText(const ChargerInfo& charger) {
    // Adapters on Linux report no name; "Charger: Charger" would say nothing.
    std::vector<std::string> parts;
    // The name is only added when a name or a manufacturer is known.
    if (charger.name || charger.manufacturer) {
        parts.push_back(charger.displayName());
    }
    if (charger.watts) {
        parts.push_back(std::to_string(roundHalfAwayFromZero(*charger.watts)) + " W");
    }
    std::string line;
    for (const auto& part : parts) {
        line += (line.empty() ? "" : ", ") + part;
    }
    return std::visit(
        [&](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ChargerVerdict::CableLimited>) {
                return line + ": the cable limits charging to " + std::to_string(kind.watts) + " W";
            } else if constexpr (std::is_same_v<Kind, ChargerVerdict::FullSpeed>) {
                return line + ": charging at full speed";
            } else if constexpr (std::is_same_v<Kind, ChargerVerdict::Slow>) {
                return line + ": a slow charger";
            } else {
                // Any verdict kind other than the three named above adds no words, leaving just
                // the name and wattage.
                return line;
            }
        },
        verdict(charger).value);
}

}  // namespace

std::string describeBattery(const BatteryReportInput& input) {
    const BatteryInfo& info = input.info;
    std::string text;
    auto line = [&](std::string_view name, const std::string& value) {
        text += std::string(name) + ": " + value + "\n";
    };

    // An unknown percent reads "unknown". Charging is tested before plugged in, so a charging
    // machine never reads "plugged in, not charging".
    std::string charge = info.percent ? std::to_string(*info.percent) + "%" : "unknown";
    if (info.isCharging) {
        charge += ", charging";
    } else if (info.pluggedIn) {
        charge += ", plugged in, not charging";
    } else {
        charge += ", on battery";
    }
    line("Charge", charge);

    if (auto health = info.healthPercent()) {
        line("Health", percentText(*health) + " (" + std::to_string(*info.rawMaxCapacity) + " of " +
                           std::to_string(*info.designCapacity) + " mAh)");
    }
    if (info.cycleCount) {
        line("Cycle count", std::to_string(*info.cycleCount));
    }
    if (auto estimate = timeEstimate(info, input.target)) {
        line("Time", estimate->text());
    }
    // Wear measured from cell capacities is preferred; the voltage balance is shown only when no
    // wear figure can be computed.
    if (auto wear = cellWear(info)) {
        line("Cells", std::string(orvano::text(wear->verdict())) + " (capacities " +
                          fixedDecimals(wear->spreadPercent, 1) + "% apart)");
    } else if (auto balance = cellVoltageBalance(info)) {
        line("Cells", std::string(orvano::text(balance->verdict())) + " (voltages " +
                          fixedDecimals(balance->spreadPercent, 1) + "% apart)");
    }
    if (info.temperatureC) {
        line("Temperature", orvano::text(input.unit, info.temperatureC));
    }
    // Given the system's limit, the user's target, the percent and the plug state, a present
    // result is the percent at which the operating system, not Orvano, stops charging.
    if (auto blocking = macLimitBlocking(input.osLimit, input.target, info.percent, info.pluggedIn,
                                         info.isCharging)) {
        line("System limit", std::to_string(*blocking) +
                                 "%: the operating system, not Orvano, stops charging here");
    }
    // The Charger line needs both the adapter's details and a plugged-in reading; details without
    // power are not shown.
    if (input.charger && info.pluggedIn) {
        line("Charger", chargerText(*input.charger));
    }
    return text;
}

std::string chargeControlLine(std::string_view method) {
    return "Charge control: " + std::string(method) + "\n";
}

}  // namespace orvano
