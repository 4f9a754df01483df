/*
 * Works out which charge control each battery found under the power_supply root allows, and puts
 * the result into words for people. probeChargeControl runs probeBattery on every battery that
 * scanPowerSupplies returns. probeBattery prefers charge_behaviour, which it reads through
 * BracketedChoice, and falls back to the end threshold. MachineControl then judges all the
 * batteries together: control is available only when no battery is left at none. describe() joins
 * neighbouring batteries whose method text matches.
 */
#include "OrvanoLinux/ChargeControlProbe.hpp"

#include <algorithm>

namespace orvano {

namespace {

// Splits on spaces, tabs and line feeds, so runs of them yield no empty words: " auto  [x]\n"
// gives "auto" and "[x]". The views point into `text` and are valid only while it lives.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (true) {
        start = text.find_first_not_of(" \t\n", start);
        if (start == std::string_view::npos) {
            return result;
        }
        auto end = text.find_first_of(" \t\n", start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return result;
        }
        start = end;
    }
}

// The text that describe() shows for one battery. Thresholds read "start and end thresholds" only
// when a start threshold file was found, and get ", charge type Custom" appended when charge_types
// offers it.
std::string methodText(const BatteryControl& control) {
    switch (control.method) {
        case ChargeMethod::behaviour:
            return control.forceDischarge ? "charge_behaviour" : "charge_behaviour, inhibit only";
        case ChargeMethod::thresholds: {
            std::string text =
                control.startThreshold ? "start and end thresholds" : "end threshold";
            return control.selectsCustomType ? text + ", charge type Custom" : text;
        }
        case ChargeMethod::none:
            break;
    }
    // Reached for none and for any method value that the switch does not list.
    return "none";
}

}  // namespace

bool BracketedChoice::offers(std::string_view value) const {
    return std::find(offered.begin(), offered.end(), value) != offered.end();
}

std::optional<BracketedChoice> BracketedChoice::parse(std::string_view text) {
    BracketedChoice result;
    for (auto word : words(text)) {
        // A bracketed word is stored without its brackets, both as current and among the offered
        // values, so offers("inhibit-charge") matches "[inhibit-charge]". "[]" is too short and is
        // kept as it stands. When several words are bracketed, the last one becomes current.
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
            word = word.substr(1, word.size() - 2);
            result.current = std::string(word);
        }
        result.offered.emplace_back(word);
    }
    if (result.offered.empty()) {
        return std::nullopt;
    }
    // A lone value is the current one, bracketed or not: what an emulated
    // attribute (a plain file) shows after a write.
    if (result.offered.size() == 1) {
        result.current = result.offered.front();
    }
    return result;
}

BatteryControl probeBattery(const SupplyFolder& battery) {
    namespace A = ChargeAttributes;
    BatteryControl control{battery};
    auto behaviours = battery.text(A::behaviour);
    auto choice = behaviours ? BracketedChoice::parse(*behaviours) : std::nullopt;
    // Both "auto" and "inhibit-charge" must be offered. A charge_behaviour that offers only one of
    // them falls through to the threshold check. Returning here skips reading the thresholds.
    if (choice && choice->offers(A::behaviourAuto) && choice->offers(A::behaviourInhibit)) {
        // Thresholds are left alone on such machines.
        control.method = ChargeMethod::behaviour;
        control.forceDischarge = choice->offers(A::behaviourDischarge);
        return control;
    }
    // Without a readable end threshold the method stays none, even when a start threshold exists.
    auto end = battery.number(A::endThreshold);
    if (end) {
        control.method = ChargeMethod::thresholds;
        control.startThreshold = battery.number(A::startThreshold).has_value();
        auto types = battery.text(A::types);
        auto typeChoice = types ? BracketedChoice::parse(*types) : std::nullopt;
        // False when charge_types is missing or names no value.
        control.selectsCustomType = typeChoice && typeChoice->offers(A::typeThresholds);
    }
    return control;
}

bool MachineControl::available() const {
    // The emptiness check is needed because all_of over no batteries is true.
    return !batteries.empty() && std::all_of(batteries.begin(), batteries.end(), [](auto& b) {
        return b.method != ChargeMethod::none;
    });
}

bool MachineControl::runsOnBattery() const {
    return available() && std::all_of(batteries.begin(), batteries.end(), [](auto& b) {
               return b.method == ChargeMethod::behaviour && b.forceDischarge;
           });
}

// front() is reached only when available() holds, and that implies at least one battery.
ChargeMethod MachineControl::method() const {
    return available() ? batteries.front().method : ChargeMethod::none;
}

std::string MachineControl::describe() const {
    if (batteries.empty()) {
        return "none";
    }
    // Names that share a method are listed together: "BAT0, BAT1: end threshold".
    std::string text;
    std::string names;
    // Only neighbours are grouped. BAT0 and BAT1 on end threshold followed by BAT2 on
    // charge_behaviour give "BAT0, BAT1: end threshold; BAT2: charge_behaviour", but the methods
    // A, B, A give three groups.
    for (std::size_t index = 0; index < batteries.size(); ++index) {
        names += (names.empty() ? "" : ", ") + batteries[index].battery.name();
        auto method = methodText(batteries[index]);
        if (index + 1 == batteries.size() || methodText(batteries[index + 1]) != method) {
            text += (text.empty() ? "" : "; ") + names + ": " + method;
            names.clear();
        }
    }
    return text;
}

MachineControl probeChargeControl(Env& env, const std::string& root) {
    MachineControl control;
    // When the scan yields nothing, the result has no batteries and reads as none everywhere.
    if (auto supplies = scanPowerSupplies(env, root)) {
        for (const auto& battery : supplies->batteries) {
            control.batteries.push_back(probeBattery(battery));
        }
    }
    return control;
}

std::string methodSentence(const MachineControl& control) {
    if (control.batteries.empty()) {
        return "none: no system battery";
    }
    // The checks go from narrowest to widest. Every sentence except the one for no battery carries
    // describe() in parentheses.
    if (!control.available()) {
        return "none: this battery's driver offers no charge control (" + control.describe() + ")";
    }
    if (control.runsOnBattery()) {
        return "stops charging and runs the laptop on battery while plugged in (" +
               control.describe() + ")";
    }
    return "stops charging; can't run the laptop on battery while plugged in (" +
           control.describe() + ")";
}

}  // namespace orvano
