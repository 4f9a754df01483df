#pragma once

// All of the agent's battery-insight records, read once for the window's
// pages. A file that cannot be read leaves its list empty and says why in
// `problems`; the other lists still load.

#include <string>
#include <vector>

#include "OrvanoCore/AppEnergyHistory.hpp"
#include "OrvanoCore/Charger.hpp"
#include "OrvanoCore/Drain.hpp"
#include "OrvanoCore/EnergyGrouping.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Forecast.hpp"

namespace orvano {

struct InsightRecords {
    std::vector<ChargePoint> recent;
    std::vector<ChargePoint> coarse;
    std::vector<HealthSnapshot> health;
    std::vector<ChargerRecord> chargers;
    std::vector<DrainEvent> drains;
    std::vector<EnergyBucket> energy;
    std::vector<std::string> problems;  // one sentence per unreadable file
};

// Reads as the user: never sets a damaged file aside (that is the agent's).
InsightRecords loadInsightRecords(Env& env, const std::string& folder);

}  // namespace orvano
