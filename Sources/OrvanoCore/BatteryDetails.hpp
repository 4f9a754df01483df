#pragma once

// Battery figures and short texts the application shows, derived from one
// BatteryInfo: time to a target charge or to empty, how evenly the cells wear,
// where the pack voltage sits within its lifetime range, temperature texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "OrvanoCore/BatteryInfo.hpp"
#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

struct TimeEstimate {
    struct Kind {
        struct ToTarget {
            std::int64_t target = 0;  // percent
            bool operator==(const ToTarget&) const = default;
        };
        struct ToEmpty {
            bool operator==(const ToEmpty&) const = default;
        };
        std::variant<ToTarget, ToEmpty> value;

        static Kind toTarget(std::int64_t target) { return {ToTarget{target}}; }
        static Kind toEmpty() { return {ToEmpty{}}; }
        bool operator==(const Kind&) const = default;
    };

    Kind kind;
    std::int64_t minutes = 0;  // 1…2879 when made by timeEstimate

    // "About 2 h left", "Full in 45 min", "80% in 1 h 5 min".
    std::string text() const;

    bool operator==(const TimeEstimate&) const = default;
};

// Minutes to the target charge while charging on the adapter, or to empty on
// battery; absent when the gauge gives nothing usable or the figure is not
// between 1 minute and 48 hours.
std::optional<TimeEstimate> timeEstimate(const BatteryInfo& info, std::int64_t target);

// "45 min", "2 h", "2 h 15 min".
std::string durationText(std::int64_t minutes);

// How far apart the cells of the pack are (capacities or voltages).
struct CellBalance {
    enum class Verdict { even, slight, uneven };

    std::vector<std::int64_t> values;  // at least two
    double spreadPercent = 0;          // (largest − smallest) ÷ largest × 100

    // Absent with fewer than two values or a largest value below 1.
    static std::optional<CellBalance> make(std::vector<std::int64_t> values);

    std::int64_t spread() const;  // largest − smallest; 0 for no values
    Verdict verdict() const;

    bool operator==(const CellBalance&) const = default;
};

// "Wearing evenly", "Slightly uneven", "Uneven — worth watching".
std::string_view text(CellBalance::Verdict verdict);

// The pack voltage within its lifetime extremes, volts.
struct VoltageRange {
    double min = 0;
    double max = 0;  // greater than min
    double now = 0;

    // Absent when any value is absent or min is not below max.
    static std::optional<VoltageRange> make(std::optional<double> min, std::optional<double> max,
                                            std::optional<double> now);

    // (now − min) ÷ (max − min), kept within 0…1 (NaN counts as 0).
    double position() const;

    bool operator==(const VoltageRange&) const = default;
};

// Derived views of a BatteryInfo.
std::optional<CellBalance> cellWear(const BatteryInfo& info);            // cell capacities
std::optional<CellBalance> cellVoltageBalance(const BatteryInfo& info);  // cell voltages
std::optional<VoltageRange> voltageRange(const BatteryInfo& info);

enum class TemperatureUnit { celsius, fahrenheit };

template <>
struct EnumStrings<TemperatureUnit> {
    static constexpr std::array cases{
        std::pair{TemperatureUnit::celsius, std::string_view("celsius")},
        std::pair{TemperatureUnit::fahrenheit, std::string_view("fahrenheit")},
    };
};

// "°C" or "°F".
std::string_view symbol(TemperatureUnit unit);
// Degrees Celsius in the unit.
double value(TemperatureUnit unit, double celsius);
// "31°C"; "—" when the temperature is unknown.
std::string text(TemperatureUnit unit, std::optional<double> celsius);

}  // namespace orvano
