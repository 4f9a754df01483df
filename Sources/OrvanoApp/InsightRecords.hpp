#pragma once

// All of the agent's battery-insight records, read for the window's pages. A
// file that cannot be read leaves its list empty and says why; the other
// lists still load. When one file changes only that one is read again.

#include <map>
#include <string>
#include <string_view>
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
    // Each unreadable file by its name in the folder ("chargers.json"), with
    // the store's sentence, which names the whole path.
    std::map<std::string, std::string> unreadable;
    std::vector<std::string> problems;  // the sentences of `unreadable`

    // Whether `file` (a name in the folder) could not be read.
    bool unreadableFile(std::string_view file) const;
};

// Reads as the user: never sets a damaged file aside (that is the agent's).
InsightRecords loadInsightRecords(Env& env, const std::string& folder);

// Reads `file` (a bare name, as a folder watch reports it) again into
// `records`, leaving the other lists as they are. Returns false, reading
// nothing, when `file` is none of the record files.
bool reloadInsightRecord(InsightRecords& records, Env& env, const std::string& folder,
                         std::string_view file);

}  // namespace orvano
