#pragma once

// Energy figures in words a user can judge: an impact level for average power,
// the battery an hour of it costs, the share of a full battery an amount is,
// and short amounts with their unit. Power in watts, energy in watt-hours.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/BatteryInfo.hpp"
#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

enum class EnergyImpact { veryLow, low, moderate, high, veryHigh };

template <>
struct EnumStrings<EnergyImpact> {
    static constexpr std::array cases{
        std::pair{EnergyImpact::veryLow, std::string_view("Very low")},
        std::pair{EnergyImpact::low, std::string_view("Low")},
        std::pair{EnergyImpact::moderate, std::string_view("Moderate")},
        std::pair{EnergyImpact::high, std::string_view("High")},
        std::pair{EnergyImpact::veryHigh, std::string_view("Very high")},
    };
};

// The level of an average power; each bound belongs to the higher level, and a
// value that is not a number is veryHigh.
EnergyImpact energyImpact(double watts);

// The energy a full battery holds today: voltageV x rawMaxCapacity (mAh) / 1000,
// absent without a capacity of at least 1 mAh and a positive voltage.
std::optional<double> capacityWh(const BatteryInfo& info);

// Percent of a full battery per hour at `watts`; absent without a positive
// capacity or for negative power.
std::optional<double> batteryPercentPerHour(double watts, std::optional<double> capacityWh);

// Hours until empty from `percent` at `watts`; absent unless both the capacity
// and the power are positive.
std::optional<double> hoursLeft(std::int64_t percent, double capacityWh, double watts);

// "under 0.1% battery per hour", "≈ 0.5% battery per hour", "≈ 3% battery per hour".
std::string percentPerHourText(double percentPerHour);

// "0.4% of a full battery", "50% of a full battery", "about 1 full charge",
// "about 1.5 full charges"; absent without a positive capacity.
std::optional<std::string> batteryShareText(double wattHours, std::optional<double> capacityWh);

// "123 Wh", "12.3 Wh", "1.23 Wh".
std::string energyAmountText(double wattHours);

}  // namespace orvano
