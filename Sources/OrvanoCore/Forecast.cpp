/*
 * Fits a least-squares line of health percent against days since the oldest snapshot, both to
 * forecast when health reaches a target and to report a monthly trend. healthForecast sorts
 * pointers, sends short or thin histories to learning, and accepts only a decline that stands out
 * from its standard error before it projects from the newest date. monthsUntil collapses the four
 * forecast outcomes into an optional number. healthTrend expects sorted input and reports the
 * slope without any significance test. Snapshots also convert to and from JSON, with all three
 * fields required.
 */
#include "OrvanoCore/Forecast.hpp"

#include <algorithm>
#include <cmath>

namespace orvano {

namespace {

constexpr double shortestSpanSeconds = 14 * 86400.0;
constexpr double secondsPerDay = 86400.0;
constexpr double daysPerMonth = 30.44;

}  // namespace

Json toJson(const HealthSnapshot& snapshot) {
    return JsonObjectWriter()
        .put("date", snapshot.date)
        .put("healthPercent", snapshot.healthPercent)
        .put("cycles", snapshot.cycles)
        .take();
}

// `out` is assigned only when all three fields read without error, so a partial record leaves it
// untouched.
ReadError readJson(const Json& json, HealthSnapshot& out) {
    HealthSnapshot snapshot;
    JsonObjectReader reader(json);
    reader.required("date", snapshot.date)
        .required("healthPercent", snapshot.healthPercent)
        .required("cycles", snapshot.cycles);
    if (!reader.error()) {
        out = snapshot;
    }
    return reader.error();
}

HealthForecast healthForecast(double healthTarget, const std::vector<HealthSnapshot>& snapshots) {
    const std::size_t n = snapshots.size();
    if (n < 3) {
        return HealthForecast::learning();
    }
    // Only the order is needed, so sort pointers rather than copy the records.
    // Dates compare as plain doubles; a NaN date would break the ordering, so
    // NaN sorts as the oldest.
    std::vector<const HealthSnapshot*> sorted;
    sorted.reserve(n);
    for (const auto& snapshot : snapshots) {
        sorted.push_back(&snapshot);
    }
    const auto key = [](const HealthSnapshot* s) {
        const double t = s->date.secondsSince1970;
        return std::isnan(t) ? -HUGE_VAL : t;
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const auto* a, const auto* b) { return key(a) < key(b); });

    const HealthSnapshot& oldest = *sorted.front();
    const HealthSnapshot& newest = *sorted.back();
    const double span = newest.date - oldest.date;
    // The negated test also sends a NaN span to learning; e.g. three snapshots only 10 days apart
    // still count as learning.
    if (!(span >= shortestSpanSeconds)) {
        return HealthForecast::learning();
    }
    // Checked before any fitting, so a target at or above the newest reading answers at once, even
    // for a flat history.
    if (healthTarget >= newest.healthPercent) {
        return HealthForecast::alreadyBelow();
    }

    const auto x = [&](const HealthSnapshot* s) { return (s->date - oldest.date) / secondsPerDay; };
    const double count = static_cast<double>(n);
    double sumX = 0;
    double sumY = 0;
    for (const auto* s : sorted) {
        sumX += x(s);
        sumY += s->healthPercent;
    }
    const double meanX = sumX / count;
    const double meanY = sumY / count;
    double sxx = 0;
    double sxy = 0;
    for (const auto* s : sorted) {
        const double dx = x(s) - meanX;
        sxx += dx * dx;
        sxy += dx * (s->healthPercent - meanY);
    }
    // Zero or NaN spread in x leaves no slope to fit.
    if (!(sxx > 0)) {
        return HealthForecast::steady();
    }
    const double slope = sxy / sxx;  // health percent per day
    const double intercept = meanY - meanX * slope;
    double sse = 0;
    for (const auto* s : sorted) {
        const double residual = s->healthPercent - (intercept + slope * x(s));
        sse += residual * residual;
    }
    // The slope's standard error, with n−2 degrees of freedom; the n ≥ 3 check above keeps that
    // divisor positive.
    const double standardError = std::sqrt(sse / (count - 2) / sxx);
    // E.g. a slope of −0.02 points a day with standard error 0.005 passes (−0.02 < −0.01); with
    // error 0.015 it does not, and the history counts as steady.
    if (!(slope < 0 && slope < -2 * standardError)) {
        return HealthForecast::steady();
    }
    // Projects from the fitted value at the newest date, not from its raw reading; e.g. fitted 90,
    // target 80 and slope −0.05 give 200 days, about 6.57 months.
    double days = (intercept + slope * x(&newest) - healthTarget) / -slope;
    if (!(days >= 0)) {
        days = 0;  // negative, or not a number
    }
    return HealthForecast::months(days / daysPerMonth);
}

std::optional<double> monthsUntil(double healthTarget,
                                  const std::vector<HealthSnapshot>& snapshots) {
    const HealthForecast forecast = healthForecast(healthTarget, snapshots);
    if (const auto* months = std::get_if<HealthForecast::Months>(&forecast.value)) {
        return months->months;
    }
    if (std::holds_alternative<HealthForecast::AlreadyBelow>(forecast.value)) {
        return 0.0;
    }
    return std::nullopt;
}

std::optional<HealthTrend> healthTrend(const std::vector<HealthSnapshot>& sorted) {
    if (sorted.size() < 2) {
        return std::nullopt;
    }
    const Date oldest = sorted.front().date;
    const double days = (sorted.back().date - oldest) / secondsPerDay;
    if (!(days > 0)) {
        return std::nullopt;
    }
    const auto n = static_cast<double>(sorted.size());
    double meanX = 0;
    double meanY = 0;
    for (const auto& s : sorted) {
        // Each term is divided by n as it is added, so the sums come out as means directly.
        meanX += (s.date - oldest) / secondsPerDay / n;
        meanY += s.healthPercent / n;
    }
    double sxx = 0;
    double sxy = 0;
    for (const auto& s : sorted) {
        const double x = (s.date - oldest) / secondsPerDay - meanX;
        sxx += x * x;
        sxy += x * (s.healthPercent - meanY);
    }
    // The per-day slope times 30.44 gives points a month; with zero spread the trend is 0.
    return HealthTrend{
        .pointsPerMonth = sxx > 0 ? sxy / sxx * 30.44 : 0, .readings = sorted.size(), .days = days};
}

}  // namespace orvano
