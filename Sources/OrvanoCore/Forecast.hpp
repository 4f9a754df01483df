#pragma once

// Battery health over time: a straight line fitted to recorded health readings,
// and the months until health reaches a chosen target.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

struct HealthSnapshot {
    Date date;
    double healthPercent = 0;
    std::int64_t cycles = 0;

    bool operator==(const HealthSnapshot&) const = default;
};

Json toJson(const HealthSnapshot& snapshot);
ReadError readJson(const Json& json, HealthSnapshot& out);

struct HealthForecast {
    struct Months {
        double months = 0;  // until the target, 0 or more
        bool operator==(const Months&) const = default;
    };
    struct Learning {  // not enough history yet
        bool operator==(const Learning&) const = default;
    };
    struct Steady {  // no clear decline
        bool operator==(const Steady&) const = default;
    };
    struct AlreadyBelow {  // the latest health is at or under the target
        bool operator==(const AlreadyBelow&) const = default;
    };
    std::variant<Months, Learning, Steady, AlreadyBelow> value;

    static HealthForecast months(double months) { return {Months{months}}; }
    static HealthForecast learning() { return {Learning{}}; }
    static HealthForecast steady() { return {Steady{}}; }
    static HealthForecast alreadyBelow() { return {AlreadyBelow{}}; }
    bool operator==(const HealthForecast&) const = default;
};

// Needs at least three snapshots spanning 14 days; a decline counts only when
// the fitted slope is more than two standard errors below zero. Snapshots may
// come in any order.
HealthForecast healthForecast(double healthTarget, const std::vector<HealthSnapshot>& snapshots);

// The months of the forecast; 0 when already below; absent while learning or
// steady.
std::optional<double> monthsUntil(double healthTarget,
                                  const std::vector<HealthSnapshot>& snapshots);

// How health has moved over the records: the least-squares slope of health
// against time, in points a month (30.44 days).
struct HealthTrend {
    double pointsPerMonth = 0;
    std::size_t readings = 0;
    double days = 0;  // from the oldest snapshot to the newest
    bool operator==(const HealthTrend&) const = default;
};

// Absent with fewer than two snapshots or no time between the oldest and the
// newest. `sorted` is in date order, oldest first.
std::optional<HealthTrend> healthTrend(const std::vector<HealthSnapshot>& sorted);

}  // namespace orvano
