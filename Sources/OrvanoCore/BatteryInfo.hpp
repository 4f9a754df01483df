#pragma once

// Everything known about the battery at one moment. Nothing here is ever an
// error: a value the platform does not supply is absent, false or empty.

#include <cstdint>
#include <optional>
#include <vector>

#include "OrvanoCore/Models.hpp"

namespace orvano {

struct BatteryInfo {
    std::optional<std::int64_t> percent;  // state of charge, percent
    std::optional<double> temperatureC;   // degrees Celsius
    bool pluggedIn = false;               // external power connected
    bool isCharging = false;              // the battery is being charged
    std::optional<std::int64_t> cycleCount;
    std::optional<std::int64_t> designCapacity;   // mAh
    std::optional<std::int64_t> rawMaxCapacity;   // mAh, present full-charge capacity
    std::optional<double> voltageV;               // pack voltage, volts
    std::optional<double> amperageA;              // amperes; negative while discharging
    std::optional<double> adapterWatts;           // adapter rating, watts
    std::optional<double> systemLoadW;            // whole-system draw, watts, never negative
    std::optional<std::int64_t> nominalCapacity;  // mAh
    std::optional<std::int64_t> avgTimeToFull;    // minutes
    std::optional<std::int64_t> avgTimeToEmpty;   // minutes
    std::vector<std::int64_t> cellVoltagesMV;     // per cell, gauge order
    std::vector<std::int64_t> cellCapacitiesMAh;  // per cell maximum chemical capacity
    std::optional<double> lifetimeMinVoltageV;
    std::optional<double> lifetimeMaxVoltageV;

    // rawMaxCapacity / designCapacity x 100, capped at 100; absent without
    // both capacities or with a design capacity below 1.
    std::optional<double> healthPercent() const;

    // amperageA x voltageV in watts; negative while discharging.
    std::optional<double> batteryWatts() const;

    // The reduction every control decision is taken on.
    BatteryReading reading(bool lidClosed) const;

    bool operator==(const BatteryInfo&) const = default;
};

}  // namespace orvano
