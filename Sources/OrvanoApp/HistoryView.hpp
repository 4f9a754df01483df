#pragma once

// What the History page shows: the charge over a chosen window as a chart
// model (the points, the stretches with no record, the band the limit holds
// the charge in), the reading under the pointer, and the battery's health,
// cycles, forecast and trend. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvanoCore/EnergyGrouping.hpp"
#include "OrvanoCore/Forecast.hpp"
#include "OrvanoCore/Models.hpp"

namespace orvano {

enum class HistoryWindow { day, week, month };

double windowSeconds(HistoryWindow window);

// Longer than this between two records (or from the last one to now) is a
// stretch with no record: asleep, or the agent stopped. Three missed coarse
// points.
inline constexpr double historyGapSeconds = 2700;

struct TimeSpan {
    Date from;
    Date to;
    bool operator==(const TimeSpan&) const = default;
};

struct ChartModel {
    Date start;                       // the window's left edge
    Date end;                         // now
    std::vector<ChargePoint> points;  // oldest first, all within start…end
    std::vector<TimeSpan> gaps;       // no line is drawn across these
    // The band the charge is held in: limit − sailing … limit, percent.
    std::optional<std::pair<std::int64_t, std::int64_t>> band;

    bool operator==(const ChartModel&) const = default;
};

// The chart of the window ending at `now` from the two recorded lists (the
// core chooses which serves the window). `settings` give the band; without
// them, or with a limit of 100, there is none.
ChartModel chartModel(HistoryWindow window, const std::vector<ChargePoint>& recent,
                      const std::vector<ChargePoint>& coarse, Date now,
                      const std::optional<ChargeSettings>& settings);

// The recorded charge at `when`: the last point at or before it, unless
// `when` lies in a gap, before the first point or after `end`.
std::optional<ChargePoint> pointAt(const ChartModel& model, Date when);

// "80 % at 14:05" (day) or "80 % on Sat 12 Dec, 14:05" (longer windows), in
// the zone of `localOffsetSeconds` east of UTC.
std::string pointText(const ChargePoint& point, HistoryWindow window, double localOffsetSeconds);

// How old the last record may be and still be "now": the recorder writes a
// point at least every 15 minutes while it runs.
inline constexpr double recentRecordSeconds = 2700;

// The chart's latest reading: "Now 80 %" while `last` is recent at `now`,
// otherwise the record with its date ("Last recorded 80 % on Sun 13 Dec,
// 22:28"): an agent that stopped recording leaves an old last value.
std::string latestText(const ChargePoint& last, Date now, double localOffsetSeconds);

// A summary of the period for a reader who cannot see the chart, and above
// it for one who can: "Between 40 % and 90 % over the last day; held at
// 80 % since 12:10; no record 23:00–07:00". A level is "held" when the last
// half hour or more of records (reaching the end of the period) stayed
// within a point of it. At most three stretches without a record are named.
std::string periodSummary(const ChartModel& model, HistoryWindow window, double localOffsetSeconds);

// The page's two figures from the records: the latest charge ("78 %", "—"
// without one) and how fast it moved over the last half hour ("Rising
// 12 % an hour", "Steady", "—" without two records ten minutes apart).
struct HistoryFigures {
    std::string charge;
    std::string rate;
    bool operator==(const HistoryFigures&) const = default;
};

// How long the rate looks back, and the least span it is taken over.
inline constexpr double rateWindowSeconds = 1800;
inline constexpr double rateLeastSeconds = 600;

HistoryFigures historyFigures(const std::vector<ChargePoint>& recent, Date now);

struct HealthView {
    std::string health;    // "91.8 %", "—" without readings
    std::string cycles;    // "312", "—"
    std::string forecast;  // "About 4 years until health reaches 80 %"
    std::string trend;     // "−0.4 points a month (4 readings over 61 days)"
    bool operator==(const HealthView&) const = default;
};

inline constexpr double healthTarget = 80;

HealthView healthView(const std::vector<HealthSnapshot>& snapshots);

}  // namespace orvano
