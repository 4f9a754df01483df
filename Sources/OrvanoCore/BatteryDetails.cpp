/*
 * Derives the battery readings for display: a time to empty or to a charge target, the balance
 * between cells, the voltage's place in its lifetime range, and temperature text. timeEstimate
 * picks between the gauge's own times and a figure computed from current and capacity. estimate
 * then keeps only results from 1 to 2879 minutes. durationText and the text overloads turn the
 * results into short phrases.
 */
#include "OrvanoCore/BatteryDetails.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "OrvanoCore/Formatting.hpp"

namespace orvano {

namespace {

constexpr std::int64_t longestEstimateMinutes = 2879;  // below 48 hours
// Currents within ±0.05 A count as neither charging nor discharging.
constexpr double currentDeadBand = 0.05;               // amperes; smaller is noise

std::optional<TimeEstimate> estimate(TimeEstimate::Kind kind, std::int64_t minutes) {
    if (minutes < 1 || minutes > longestEstimateMinutes) {
        return std::nullopt;
    }
    return TimeEstimate{std::move(kind), minutes};
}

// (target − percent) ÷ 100 × N ÷ (I × 1000) × 60, when the current is a real
// charging current and the capacity is known.
std::optional<std::int64_t> computedMinutesToTarget(const BatteryInfo& info, std::int64_t percent,
                                                    std::int64_t target) {
    // This is dereferenced unchecked, so the caller must pass info with amperageA set, as
    // timeEstimate does.
    const double current = *info.amperageA;
    if (!(current > currentDeadBand) || !info.nominalCapacity || *info.nominalCapacity < 1) {
        return std::nullopt;
    }
    // Subtracted as floats: the difference of two extreme integers cannot overflow.
    const double toGo = static_cast<double>(target) - static_cast<double>(percent);
    const double capacity = static_cast<double>(*info.nominalCapacity);
    // Example: 60% to 80% with a capacity of 5000 at 2 A gives 20 / 100 × 5000 / 2000 × 60 = 30
    // minutes.
    return roundHalfAwayFromZero(toGo / 100 * capacity / (current * 1000) * 60);
}

std::int64_t saturatingDifference(std::int64_t larger, std::int64_t smaller) {
    std::int64_t difference = 0;
    // Here larger is at least smaller, so only positive overflow can occur, and it clamps to the
    // maximum.
    if (__builtin_sub_overflow(larger, smaller, &difference)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return difference;
}

}  // namespace

std::optional<TimeEstimate> timeEstimate(const BatteryInfo& info, std::int64_t target) {
    if (!info.percent) {
        return std::nullopt;
    }
    const std::int64_t percent = *info.percent;

    // When unplugged, the gauge's average time to empty is preferred. Otherwise the minutes come
    // from the percentage, the capacity and a discharging current.
    if (!info.pluggedIn) {
        if (info.avgTimeToEmpty && *info.avgTimeToEmpty > 0) {
            return estimate(TimeEstimate::Kind::toEmpty(), *info.avgTimeToEmpty);
        }
        if (info.amperageA && *info.amperageA < -currentDeadBand && info.nominalCapacity &&
            *info.nominalCapacity >= 1) {
            const double capacity = static_cast<double>(*info.nominalCapacity);
            // Example: 50% of 4000 at −1 A gives 50 / 100 × 4000 / 1000 × 60 = 120 minutes.
            const double minutes =
                static_cast<double>(percent) / 100 * capacity / (*info.amperageA * -1000) * 60;
            return estimate(TimeEstimate::Kind::toEmpty(), roundHalfAwayFromZero(minutes));
        }
        return std::nullopt;
    }

    // There is no estimate when plugged in but not charging, or when already at or above the
    // target.
    if (!info.isCharging || percent >= target) {
        return std::nullopt;
    }
    const auto kind = TimeEstimate::Kind::toTarget(target);
    const bool gaugeToFull = info.avgTimeToFull && *info.avgTimeToFull > 0;
    if (!info.amperageA) {
        // Without a current only the gauge's own time to full is available,
        // and it only answers for a full charge.
        if (target >= 100 && gaugeToFull) {
            return estimate(kind, *info.avgTimeToFull);
        }
        return std::nullopt;
    }
    // The gauge's time to full answers only for a full target. A lower target is always computed
    // from the current.
    if (target >= 100 && gaugeToFull) {
        return estimate(kind, *info.avgTimeToFull);
    }
    if (auto minutes = computedMinutesToTarget(info, percent, target)) {
        return estimate(kind, *minutes);
    }
    return std::nullopt;
}

// Example: 95 minutes toward a target of 80 reads "80% in 1 h 35 min".
std::string TimeEstimate::text() const {
    if (std::holds_alternative<Kind::ToEmpty>(kind.value)) {
        return "About " + durationText(minutes) + " left";
    }
    const std::int64_t target = std::get<Kind::ToTarget>(kind.value).target;
    if (target == 100) {
        return "Full in " + durationText(minutes);
    }
    return std::to_string(target) + "% in " + durationText(minutes);
}

// Examples: 60 gives "1 h", 45 gives "45 min", and 125 gives "2 h 5 min".
std::string durationText(std::int64_t minutes) {
    // Both truncate toward zero; the remainder takes the sign of `minutes`.
    const std::int64_t hours = minutes / 60;
    const std::int64_t rest = minutes % 60;
    if (hours == 0) {
        return std::to_string(rest) + " min";
    }
    if (rest == 0) {
        return std::to_string(hours) + " h";
    }
    return std::to_string(hours) + " h " + std::to_string(rest) + " min";
}

// Requires at least two values and a positive largest value. Example: 4900 and 5000 give a spread
// of 100 / 5000 × 100 = 2%.
std::optional<CellBalance> CellBalance::make(std::vector<std::int64_t> values) {
    if (values.size() < 2) {
        return std::nullopt;
    }
    const auto [smallest, largest] = std::minmax_element(values.begin(), values.end());
    if (*largest < 1) {
        return std::nullopt;
    }
    const double difference = static_cast<double>(*largest) - static_cast<double>(*smallest);
    const double spreadPercent = difference / static_cast<double>(*largest) * 100;
    return CellBalance{std::move(values), spreadPercent};
}

std::int64_t CellBalance::spread() const {
    if (values.empty()) {
        return 0;
    }
    const auto [smallest, largest] = std::minmax_element(values.begin(), values.end());
    return saturatingDifference(*largest, *smallest);
}

// A boundary value takes the worse verdict: exactly 2% is slight and exactly 5% is uneven.
CellBalance::Verdict CellBalance::verdict() const {
    if (spreadPercent < 2) {
        return Verdict::even;
    }
    if (spreadPercent < 5) {
        return Verdict::slight;
    }
    return Verdict::uneven;
}

std::string_view text(CellBalance::Verdict verdict) {
    switch (verdict) {
        case CellBalance::Verdict::even:
            return "Wearing evenly";
        case CellBalance::Verdict::slight:
            return "Slightly uneven";
        case CellBalance::Verdict::uneven:
            return "Uneven — worth watching";
    }
    return {};
}

std::optional<VoltageRange> VoltageRange::make(std::optional<double> min, std::optional<double> max,
                                               std::optional<double> now) {
    // `!(min < max)` also turns away NaN extremes.
    if (!min || !max || !now || !(*min < *max)) {
        return std::nullopt;
    }
    return VoltageRange{*min, *max, *now};
}

// The result is clamped to 0…1. Example: min 3.0, max 4.2 and now 3.6 give 0.6 / 1.2 = 0.5.
double VoltageRange::position() const {
    const double raw = (now - min) / (max - min);
    if (!(raw > 0)) {
        return 0;  // below the range, or not a number
    }
    return raw > 1 ? 1 : raw;
}

std::optional<CellBalance> cellWear(const BatteryInfo& info) {
    return CellBalance::make(info.cellCapacitiesMAh);
}

std::optional<CellBalance> cellVoltageBalance(const BatteryInfo& info) {
    return CellBalance::make(info.cellVoltagesMV);
}

std::optional<VoltageRange> voltageRange(const BatteryInfo& info) {
    return VoltageRange::make(info.lifetimeMinVoltageV, info.lifetimeMaxVoltageV, info.voltageV);
}

std::string_view symbol(TemperatureUnit unit) {
    return unit == TemperatureUnit::fahrenheit ? "°F" : "°C";
}

// Example: 37 °C gives 98.6 °F.
double value(TemperatureUnit unit, double celsius) {
    if (unit == TemperatureUnit::fahrenheit) {
        return celsius * 9 / 5 + 32;
    }
    return celsius;
}

std::string text(TemperatureUnit unit, std::optional<double> celsius) {
    if (!celsius) {
        return "—";
    }
    // Rounded to a whole degree, so 36.6 °C shows as "37°C".
    return std::to_string(roundHalfAwayFromZero(value(unit, *celsius))) + std::string(symbol(unit));
}

}  // namespace orvano
