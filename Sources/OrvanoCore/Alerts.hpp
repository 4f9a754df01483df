#pragma once

// Which of the user's enabled battery alerts are due now, each at most once an
// hour. The caller keeps the last firing times and shows the notifications.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/Models.hpp"

namespace orvano {

enum class AlertKind { slowCharger, tooHot, lowBattery };

template <>
struct EnumStrings<AlertKind> {
    static constexpr std::array cases{
        std::pair{AlertKind::slowCharger, std::string_view("slowCharger")},
        std::pair{AlertKind::tooHot, std::string_view("tooHot")},
        std::pair{AlertKind::lowBattery, std::string_view("lowBattery")},
    };
};

// Adapter ratings above 0 and below this many watts are too weak.
inline constexpr double slowChargerWatts = 30.0;
// Battery temperatures at or above this many degrees Celsius are hot.
inline constexpr double hotAlertCelsius = 40.0;
// Charge at or below this percent on battery power is low.
inline constexpr std::int64_t lowBatteryPercent = 20;
// Shortest time, in seconds, between two firings of the same kind.
inline constexpr double alertCooldown = 3600;

// The enabled kinds whose condition holds and whose cooldown has passed, in
// case order. A last firing time in the future holds its kind back.
std::vector<AlertKind> alertsToFire(const BatteryReading& reading,
                                    std::optional<double> adapterWatts, bool charging,
                                    const std::set<AlertKind>& enabled,
                                    const std::map<AlertKind, Date>& lastFired, Date now);

}  // namespace orvano
