#pragma once

// Chooses which of the two charge-history lists (the recent three hours or the
// coarse long-term list) serves a chart window, and trims the recent list.

#include <vector>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/EnergyGrouping.hpp"

namespace orvano {

// Seconds the recent list covers; also the longest window it may serve.
inline constexpr double recentHistorySeconds = 10800;

// The points of a chart window of `seconds` ending at `now`, oldest first. The
// window is drawn from the recent list alone when it is short enough and the
// recent list has a point in it, otherwise from the coarse list alone; the two
// are never merged.
std::vector<ChargePoint> historyPoints(double seconds, const std::vector<ChargePoint>& recent,
                                       const std::vector<ChargePoint>& coarse, Date now);

// The recent points at most recentHistorySeconds old (future points stay), in
// their order.
std::vector<ChargePoint> trimRecent(const std::vector<ChargePoint>& recent, Date now);

}  // namespace orvano
