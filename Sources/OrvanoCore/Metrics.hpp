#pragma once

// The agent's fleet metrics in Prometheus' text exposition format (0.0.4),
// as node exporter's textfile collector reads them. Pure: figures in, text
// out; the agent decides when and where the file is written.
//
// Names follow Prometheus' conventions: the orvano_ prefix, base units
// (ratios 0 to 1, seconds), _ratio for fractions, _total for counters,
// _info for a label carrying a state, each with # HELP and # TYPE.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

struct MetricsFigures {
    // The battery's charge, 0 to 1; absent without a battery or a reading.
    std::optional<double> chargeRatio;
    // Full-charge capacity over design capacity, 0 to 1 (may pass 1 on a
    // new battery).
    std::optional<double> healthRatio;
    std::optional<std::int64_t> cycleCount;
    // The limit the helper holds, 0 to 1; absent when it holds none.
    std::optional<double> limitRatio;
    // Whether the helper holds the agent's settings.
    bool controlHeld = false;
    // The control method: "charge_behaviour", "thresholds" or "none".
    std::string method;
    // The helper's status as its protocol names it ("holding", ...), or
    // "unreachable" when it did not answer.
    std::string helperStatus;
    // Counters kept across agent restarts (MetricsCounters).
    double heldAtLimitSeconds = 0;
    std::uint64_t handBacks = 0;
    // When adaptive charging means the battery to be full, seconds since
    // 1970, 0 while it plans no charge; absent while it is off.
    std::optional<double> adaptiveFullBy;

    bool operator==(const MetricsFigures&) const = default;
};

// A label value as the format writes it between double quotes: backslash,
// double quote and line feed escaped.
std::string escapeLabelValue(std::string_view value);

// The whole file, one metric family per figure; an absent figure's family is
// left out. Ends with a line feed.
std::string formatMetrics(const MetricsFigures& figures);

// The counters the agent keeps in its state folder so that a restart does
// not reset them.
struct MetricsCounters {
    double heldAtLimitSeconds = 0;
    std::uint64_t handBacks = 0;

    bool operator==(const MetricsCounters&) const = default;
};

Json toJson(const MetricsCounters& counters);
ReadError readJson(const Json& json, MetricsCounters& out);

}  // namespace orvano
