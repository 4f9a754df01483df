#pragma once

// history, health, drain, apps and chargers: the agent's records as text.
// The renderers are pure (records and the current time in, text out); runInsight
// reads the records through Env and prints.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvanoCore/AppEnergyHistory.hpp"
#include "OrvanoCore/Charger.hpp"
#include "OrvanoCore/Drain.hpp"
#include "OrvanoCore/EnergyGrouping.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Forecast.hpp"
#include "orvanoctl/Arguments.hpp"

namespace orvano {

// Whether the locale's character set is UTF-8, from LC_ALL, LC_CTYPE and LANG
// in that order (the first one set decides; none set means no).
bool localeIsUTF8(const char* lcAll, const char* lcCtype, const char* lang);

struct ChartOptions {
    double seconds = 86400;
    bool utf8 = true;
    int columns = 60;
    int rows = 10;
    // The band the charge is held in: from limit − sailing to limit.
    std::optional<std::int64_t> limit;
    std::int64_t sailing = 0;
};

// A time with no record for longer than this is shown as a gap (asleep, or
// the agent not running): three missed coarse points.
inline constexpr double chartGapSeconds = 2700;

std::string historyChart(const std::vector<ChargePoint>& points, Date now,
                         const ChartOptions& options);

inline constexpr double defaultHealthTarget = 80;
std::string describeHealth(const std::vector<HealthSnapshot>& snapshots, double target);

std::string describeDrains(const std::vector<DrainEvent>& events, std::size_t most = 10);

std::string describeApps(const std::vector<EnergyBucket>& buckets, Date now, double seconds,
                         std::optional<double> capacityWh, std::size_t most = 10);

// `connected` is the adapter on the machine now, when there is one: its
// record gets the verdict of its live reading.
std::string describeChargers(const std::vector<ChargerRecord>& records,
                             const std::optional<ChargerInfo>& connected);

std::string verdictText(const ChargerVerdict& verdict);

// What the commands take from the machine and the user besides the records.
struct InsightContext {
    Date now;
    bool utf8 = true;
    std::optional<ChargeSettings> settings{};  // the user's last applied ones: the limit band
    std::optional<double> capacityWh{};        // a full battery today
    std::optional<ChargerInfo> connected{};    // the adapter on the machine now
};

// Runs one of the record commands, printing to `out`; returns the exit
// status. `err` gets the one line of a failure.
int runInsight(const Invocation& invocation, Env& env, const InsightContext& context,
               std::string& out, std::string& err);

}  // namespace orvano
