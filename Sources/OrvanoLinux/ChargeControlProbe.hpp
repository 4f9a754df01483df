#pragma once

// Which charge control each system battery offers, in order of preference:
//
//   charge_behaviour   "auto" and "inhibit-charge" offered; "force-discharge"
//                      too where the machine can run from the battery while
//                      plugged in (ThinkPads, cros_charge-control, macsmc).
//   thresholds         charge_control_end_threshold, with or without
//                      charge_control_start_threshold; charge_types selects
//                      the threshold mode where it offers "Custom" (Dell).
//   none
//
// docs/ARCHITECTURE.md has the table of what each method writes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoLinux/PowerSupplyClass.hpp"

namespace orvano {

class Env;

// A list attribute with the current value in brackets, as charge_behaviour
// and charge_types show it: "auto [inhibit-charge] force-discharge".
struct BracketedChoice {
    std::vector<std::string> offered;    // every value, in the driver's order
    std::optional<std::string> current;  // the bracketed one

    bool offers(std::string_view value) const;
    // Absent when the text names no value at all.
    static std::optional<BracketedChoice> parse(std::string_view text);
};

enum class ChargeMethod { behaviour, thresholds, none };

namespace ChargeAttributes {
inline constexpr std::string_view behaviour = "charge_behaviour";
inline constexpr std::string_view endThreshold = "charge_control_end_threshold";
inline constexpr std::string_view startThreshold = "charge_control_start_threshold";
inline constexpr std::string_view types = "charge_types";

inline constexpr std::string_view behaviourAuto = "auto";
inline constexpr std::string_view behaviourInhibit = "inhibit-charge";
inline constexpr std::string_view behaviourDischarge = "force-discharge";
// The charge type under which the firmware follows the thresholds.
inline constexpr std::string_view typeThresholds = "Custom";
}  // namespace ChargeAttributes

struct BatteryControl {
    SupplyFolder battery;
    ChargeMethod method = ChargeMethod::none;
    bool forceDischarge = false;     // charge_behaviour offers force-discharge
    bool startThreshold = false;     // thresholds: a start threshold exists
    bool selectsCustomType = false;  // thresholds: charge_types offers "Custom"
};

BatteryControl probeBattery(const SupplyFolder& battery);

// Every system battery's control.
struct MachineControl {
    std::vector<BatteryControl> batteries;

    // Every battery has a method (one left uncontrolled would fill up while
    // the other is held).
    bool available() const;
    // Every battery can be forced to discharge.
    bool runsOnBattery() const;
    // The method of the first battery (all share a driver in practice).
    ChargeMethod method() const;
    // "BAT0: charge_behaviour", "BAT0, BAT1: thresholds", "none".
    std::string describe() const;

    bool operator==(const MachineControl& other) const { return describe() == other.describe(); }
};

MachineControl probeChargeControl(Env& env, const std::string& root = std::string(powerSupplyRoot));

// What the method lets Orvano do, for people: "stops charging and runs the
// laptop on battery while plugged in (charge_behaviour)".
std::string methodSentence(const MachineControl& control);

}  // namespace orvano
