#pragma once

// What the Usage page shows: applications by their estimated energy over a
// window, as bars with impact words, and the reports of charge lost while
// asleep. Application names come from other users' processes: they are
// plain text to show as written, never markup. Pure.

#include <optional>
#include <string>
#include <vector>

#include "OrvanoCore/AppEnergyHistory.hpp"
#include "OrvanoCore/Drain.hpp"
#include "OrvanoCore/EnergyImpact.hpp"

namespace orvano {

struct AppRow {
    std::string name;
    double fraction = 0;        // of the largest row's energy, 0…1: the bar's length
    std::string energy;         // "12.3 Wh"
    std::string impact;         // "Moderate"
    std::string impactMeaning;  // "Moderate impact: 0.5 to 1.5 W on average"
    std::string meaning;        // what the row stands for when it is no application, else ""
    std::string battery;  // "23% of a full battery, ≈ 1% battery per hour"; "" without a capacity
    bool operator==(const AppRow&) const = default;
};

struct DrainRow {
    std::string when;     // "Sat 12 Dec, 00:30 – 07:30"
    std::string message;  // the core's sentence
    bool operator==(const DrainRow&) const = default;
};

struct UsageView {
    std::string explanation;  // how the figures are estimated, or why there are none
    std::vector<AppRow> apps;
    std::vector<DrainRow> drains;  // newest first
    std::string drainsEmpty;       // "" when there are drains
    bool operator==(const UsageView&) const = default;
};

// An impact level in words ("Moderate"), and what it means in watts.
std::string impactWords(EnergyImpact impact);
std::string impactMeaning(EnergyImpact impact);

UsageView usageView(const std::vector<EnergyBucket>& buckets, const std::vector<DrainEvent>& drains,
                    Date now, double seconds, std::optional<double> capacityWh,
                    double localOffsetSeconds, std::size_t most = 12);

}  // namespace orvano
