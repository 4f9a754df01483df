#include "OrvanoCore/HistoryRange.hpp"

#include <algorithm>

namespace orvano {

namespace {

std::vector<ChargePoint> pointsSince(const std::vector<ChargePoint>& points, Date cutoff) {
    std::vector<ChargePoint> chosen;
    std::copy_if(points.begin(), points.end(), std::back_inserter(chosen),
                 [cutoff](const ChargePoint& point) { return point.date >= cutoff; });
    return chosen;
}

}  // namespace

std::vector<ChargePoint> historyPoints(double seconds, const std::vector<ChargePoint>& recent,
                                       const std::vector<ChargePoint>& coarse, Date now) {
    const Date cutoff = now - seconds;
    std::vector<ChargePoint> chosen = pointsSince(recent, cutoff);
    // Written as "not at most" so that a NaN window also goes to the coarse list.
    if (!(seconds <= recentHistorySeconds) || chosen.empty()) {
        chosen = pointsSince(coarse, cutoff);
    }
    // Dates are filtered by >= above, so none of them is NaN here and the
    // ordering is strict weak.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const ChargePoint& a, const ChargePoint& b) { return a.date < b.date; });
    return chosen;
}

std::vector<ChargePoint> trimRecent(const std::vector<ChargePoint>& recent, Date now) {
    std::vector<ChargePoint> kept;
    std::copy_if(
        recent.begin(), recent.end(), std::back_inserter(kept),
        [now](const ChargePoint& point) { return now - point.date <= recentHistorySeconds; });
    return kept;
}

}  // namespace orvano
