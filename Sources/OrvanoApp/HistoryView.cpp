#include "OrvanoApp/HistoryView.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "OrvanoApp/BatteryView.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoCore/Formatting.hpp"
#include "OrvanoCore/HistoryRange.hpp"

namespace orvano {

double windowSeconds(HistoryWindow window) {
    switch (window) {
        case HistoryWindow::day:
            return 86400;
        case HistoryWindow::week:
            return 7 * 86400;
        case HistoryWindow::month:
            return 30 * 86400;
    }
    return 86400;
}

ChartModel chartModel(HistoryWindow window, const std::vector<ChargePoint>& recent,
                      const std::vector<ChargePoint>& coarse, Date now,
                      const std::optional<ChargeSettings>& settings) {
    ChartModel model;
    model.end = now;
    model.start = now - windowSeconds(window);
    model.points = historyPoints(windowSeconds(window), recent, coarse, now);
    std::erase_if(model.points, [&](const ChargePoint& p) { return p.date > now; });
    for (std::size_t i = 1; i < model.points.size(); ++i) {
        if (model.points[i].date - model.points[i - 1].date > historyGapSeconds) {
            model.gaps.push_back({model.points[i - 1].date, model.points[i].date});
        }
    }
    if (!model.points.empty() && now - model.points.back().date > historyGapSeconds) {
        model.gaps.push_back({model.points.back().date, now});
    }
    if (settings && settings->limit < 100) {
        const auto high = std::clamp<std::int64_t>(settings->limit, 0, 100);
        const auto low = std::clamp<std::int64_t>(high - settings->sailing, 0, high);
        model.band = {low, high};
    }
    return model;
}

std::optional<ChargePoint> pointAt(const ChartModel& model, Date when) {
    if (model.points.empty() || when < model.points.front().date || when > model.end) {
        return std::nullopt;
    }
    for (const auto& gap : model.gaps) {
        if (when > gap.from && when < gap.to) {
            return std::nullopt;
        }
    }
    auto after = std::upper_bound(model.points.begin(), model.points.end(), when,
                                  [](Date t, const ChargePoint& p) { return t < p.date; });
    return *(after - 1);
}

std::string pointText(const ChargePoint& point, HistoryWindow window, double localOffsetSeconds) {
    const auto seconds =
        static_cast<std::time_t>(std::floor(point.date.secondsSince1970 + localOffsetSeconds));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[64];
    if (window == HistoryWindow::day) {
        std::strftime(buffer, sizeof buffer, "%H:%M", &parts);
        return fill(_("{} at {}"), {percentText(point.percent), buffer});
    }
    std::strftime(buffer, sizeof buffer, "%a %e %b, %H:%M", &parts);
    std::string when = buffer;
    when.erase(
        std::unique(when.begin(), when.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
        when.end());
    return fill(_("{} on {}"), {percentText(point.percent), when});
}

std::string latestText(const ChargePoint& last, Date now, double localOffsetSeconds) {
    if (now - last.date <= recentRecordSeconds) {
        return fill(_("Now {}"), {percentText(last.percent)});
    }
    return fill(_("Last recorded {}"), {pointText(last, HistoryWindow::week, localOffsetSeconds)});
}

HealthView healthView(const std::vector<HealthSnapshot>& snapshots) {
    HealthView view{"—", "—", _("No health readings recorded yet"), ""};
    if (snapshots.empty()) {
        return view;
    }
    std::vector<HealthSnapshot> sorted = snapshots;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    const HealthSnapshot& latest = sorted.back();
    view.health = fixedDecimals(latest.healthPercent, 1) + "\u202F%";
    view.cycles = std::to_string(latest.cycles);
    const std::string target = percentText(static_cast<std::int64_t>(healthTarget));
    view.forecast = std::visit(
        [&](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, HealthForecast::Months>) {
                if (kind.months < 1) {
                    return fill(_("Under a month until health reaches {}"), {target});
                }
                if (kind.months >= 24) {
                    return fill(_("About {} years until health reaches {}"),
                                {fixedDecimals(kind.months / 12, 1), target});
                }
                return fill(_("About {} months until health reaches {}"),
                            {std::to_string(roundHalfAwayFromZero(kind.months)), target});
            } else if constexpr (std::is_same_v<Kind, HealthForecast::Learning>) {
                return _("Still learning: it needs 3 readings over at least 14 days");
            } else if constexpr (std::is_same_v<Kind, HealthForecast::Steady>) {
                return _("Steady: no clear decline");
            } else {
                return fill(_("Health is already at or below {}"), {target});
            }
        },
        healthForecast(healthTarget, sorted).value);

    const auto trend = healthTrend(sorted);
    if (!trend) {
        view.trend = _("One reading so far");
        return view;
    }
    const double perMonth = trend->pointsPerMonth;
    const std::string sign = perMonth < -0.05 ? "−" : perMonth > 0.05 ? "+" : "";
    view.trend = fill(_("{} points a month ({} readings over {} days)"),
                      {sign + fixedDecimals(std::abs(perMonth), 1), std::to_string(trend->readings),
                       std::to_string(roundHalfAwayFromZero(trend->days))});
    return view;
}

}  // namespace orvano
