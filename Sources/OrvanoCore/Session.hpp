#pragma once

// Top-up and calibration sessions: the record that travels with the settings
// in every apply request, which target it implies, and how it advances.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/Models.hpp"

namespace orvano {

enum class CalibrationPhase { chargeFull, holdFull, drainToFloor, rechargeFull, done };

template <>
struct EnumStrings<CalibrationPhase> {
    static constexpr std::array cases{
        std::pair{CalibrationPhase::chargeFull, std::string_view("chargeFull")},
        std::pair{CalibrationPhase::holdFull, std::string_view("holdFull")},
        std::pair{CalibrationPhase::drainToFloor, std::string_view("drainToFloor")},
        std::pair{CalibrationPhase::rechargeFull, std::string_view("rechargeFull")},
        std::pair{CalibrationPhase::done, std::string_view("done")},
    };
};

// How long a full charge is held during calibration, seconds.
inline constexpr double calibrationHoldSeconds = 3600.0;
// A calibration phase lasting longer than this (72 h) abandons the calibration.
inline constexpr double calibrationStepLimit = 259200.0;

struct SessionState {
    bool topUp = false;
    // During a top-up: true once the machine has been seen on the adapter.
    std::optional<bool> topUpPlugged;
    std::optional<CalibrationPhase> calibration;
    // When the current calibration phase began.
    std::optional<Date> phaseStarted;

    bool operator==(const SessionState&) const = default;
};

Json toJson(const SessionState& session);
ReadError readJson(const Json& json, SessionState& out);

// A preset the user picks.
enum class Mode { desk, normal, travel };

template <>
struct EnumStrings<Mode> {
    static constexpr std::array cases{
        std::pair{Mode::desk, std::string_view("desk")},
        std::pair{Mode::normal, std::string_view("normal")},
        std::pair{Mode::travel, std::string_view("travel")},
    };
};

// The mode's charge limit in percent; travel has none.
std::optional<std::int64_t> limit(Mode mode);

struct TargetResolution {
    std::int64_t target = 0;  // percent
    bool allowDischarge = false;

    bool operator==(const TargetResolution&) const = default;
};

// The target the session implies, and whether running down to it is allowed.
TargetResolution resolveTarget(const ChargeSettings& settings, const SessionState& session);

// The next session after a new reading at `now`. Pure.
SessionState advance(const SessionState& session, const BatteryReading& reading, Date now);

}  // namespace orvano
