#pragma once

// The value types the charge-control core speaks in. Charge is in whole
// percent, temperatures in degrees Celsius.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

// The charge at or below which the machine is never taken off the adapter.
inline constexpr std::int64_t safetyFloor = 20;

// The bounds clamped() forces the numeric settings into, inclusive. The client
// refuses values outside them rather than have them clamped silently.
struct SettingBounds {
    static constexpr std::int64_t minimumLimit = 20, maximumLimit = 100;
    static constexpr std::int64_t minimumSailing = 0, maximumSailing = 10;
    static constexpr double minimumHeatThreshold = 30.0, maximumHeatThreshold = 45.0;
    static constexpr std::int64_t minimumLowPowerThreshold = 10, maximumLowPowerThreshold = 50;
};

// The user's settings as the application sends them. The member initialisers
// are the defaults: a new controller starts with them and JSON reading fills
// them in for missing members.
struct ChargeSettings {
    std::int64_t limit = 80;
    std::int64_t sailing = 3;  // percentage points below the target before charging resumes
    bool heatProtection = true;
    double heatThreshold = 40.0;  // degrees Celsius
    bool discharge = false;
    bool magsafeLED = false;
    bool autoLowPower = true;
    std::int64_t lowPowerThreshold = 20;
    // Charges to 100 % just before the usual unplug (AdaptiveCharging.hpp).
    // The agent's alone: kept in settings.json, never sent to the helper,
    // which sees only the top-up it leads to.
    bool adaptive = false;

    // A copy with the numeric fields forced into their bounds. A NaN
    // heatThreshold passes unchanged.
    ChargeSettings clamped() const;

    bool operator==(const ChargeSettings&) const = default;
};

// The reduced battery state every decision is taken on.
struct BatteryReading {
    std::optional<std::int64_t> percent;
    std::optional<double> temperatureC;
    bool pluggedIn = false;
    bool lidClosed = false;

    bool operator==(const BatteryReading&) const = default;
};

enum class LEDState { system, green, orange };

template <>
struct EnumStrings<LEDState> {
    static constexpr std::array cases{
        std::pair{LEDState::system, std::string_view("system")},
        std::pair{LEDState::green, std::string_view("green")},
        std::pair{LEDState::orange, std::string_view("orange")},
    };
};

// The hardware state a decision asks for.
struct ControlOutput {
    bool inhibitCharging = false;
    bool adapterOff = false;
    bool heatPaused = false;
    bool preventIdleSleep = false;
    LEDState led = LEDState::system;

    // Hands-off: what the hardware is restored to.
    static const ControlOutput normal;

    bool operator==(const ControlOutput&) const = default;
};

inline constexpr ControlOutput ControlOutput::normal{};

enum class ChargeStatus {
    charging,
    holding,
    heatPaused,
    discharging,
    dischargePausedLid,
    onBattery,
    normal,
};

template <>
struct EnumStrings<ChargeStatus> {
    static constexpr std::array cases{
        std::pair{ChargeStatus::charging, std::string_view("charging")},
        std::pair{ChargeStatus::holding, std::string_view("holding")},
        std::pair{ChargeStatus::heatPaused, std::string_view("heatPaused")},
        std::pair{ChargeStatus::discharging, std::string_view("discharging")},
        std::pair{ChargeStatus::dischargePausedLid, std::string_view("dischargePausedLid")},
        std::pair{ChargeStatus::onBattery, std::string_view("onBattery")},
        std::pair{ChargeStatus::normal, std::string_view("normal")},
    };
};

Json toJson(const ChargeSettings& settings);
ReadError readJson(const Json& json, ChargeSettings& out);

Json toJson(const ControlOutput& output);
ReadError readJson(const Json& json, ControlOutput& out);

}  // namespace orvano
