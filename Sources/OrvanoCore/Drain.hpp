#pragma once

// Noticeable loss of charge while the machine slept: two snapshots (at sleep
// and at wake) are compared, the biggest energy users named, and the loss put
// in one sentence for the user.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/EnergyGrouping.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/UUID.hpp"

namespace orvano {

// Smallest loss, in percentage points, worth a report.
inline constexpr std::int64_t drainMinimumDrop = 5;
// Smallest average loss rate, in percent per hour, worth a report.
inline constexpr double drainMinimumPercentPerHour = 1.0;

struct SleepSnapshot {
    Date date;
    std::optional<std::int64_t> percent;  // absent when the battery gave no charge
    bool pluggedIn = false;
    std::map<std::string, std::uint64_t> appEnergyNJ;  // cumulative counter per app, nJ

    bool operator==(const SleepSnapshot&) const = default;
};

struct DrainEvent {
    UUID id;                         // a fresh random one per detected event
    Date start;                      // sleep snapshot's date
    Date end;                        // wake snapshot's date
    std::int64_t drop = 0;           // percentage points lost
    std::vector<AppEnergy> topApps;  // at most three, largest average power first

    // drop per hour of sleep; 0 when the sleep has no positive length.
    double percentPerHour() const;
    // The loss is at least drainMinimumDrop points and at least
    // drainMinimumPercentPerHour.
    bool isNoteworthy() const;

    bool operator==(const DrainEvent&) const = default;
};

// The report for a sleep on battery that lost a noteworthy charge, or absent.
std::optional<DrainEvent> drainEvent(const SleepSnapshot& before, const SleepSnapshot& after);

// "Battery dropped 12% while asleep (7 h, about 1.7% an hour). Most energy: A."
std::string drainMessage(const DrainEvent& event);

Json toJson(const SleepSnapshot& snapshot);
ReadError readJson(const Json& json, SleepSnapshot& out);

Json toJson(const DrainEvent& event);
ReadError readJson(const Json& json, DrainEvent& out);

}  // namespace orvano
