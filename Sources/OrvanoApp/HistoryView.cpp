/*
 * Builds the History page's chart data and text from recorded charge points and health snapshots.
 * chartModel cuts the records to the chosen window, marks stretches longer than historyGapSeconds
 * as gaps, and derives the band the limit holds the charge in. pointAt and periodSummary then read
 * that model. historyFigures works straight from the recent list to give the latest charge and its
 * hourly rate. healthView turns the snapshots into health, cycles, a forecast phrase and a trend
 * phrase. All times are shown in the zone given by the offset in seconds east of UTC.
 */
#include "OrvanoApp/HistoryView.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "OrvanoApp/BatteryView.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/Units.hpp"
#include "OrvanoCore/Formatting.hpp"
#include "OrvanoCore/HistoryRange.hpp"

namespace orvano {

// A day is 86400 s, a week 604800 s and a month 30 days, or 2592000 s. The final return covers a
// value outside the enum.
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
    // Points dated after now are removed, so no point lies past the model's end.
    std::erase_if(model.points, [&](const ChargePoint& p) { return p.date > now; });
    // This relies on the points being oldest first. Two neighbours 3000 s apart, for example 10:00
    // and 10:50, exceed 2700 s and give the gap 10:00–10:50.
    for (std::size_t i = 1; i < model.points.size(); ++i) {
        if (model.points[i].date - model.points[i - 1].date > historyGapSeconds) {
            model.gaps.push_back({model.points[i - 1].date, model.points[i].date});
        }
    }
    // A last point more than 2700 s before now adds a trailing gap that ends exactly at now.
    // periodSummary uses that to say "since".
    if (!model.points.empty() && now - model.points.back().date > historyGapSeconds) {
        model.gaps.push_back({model.points.back().date, now});
    }
    // A limit of 80 with sailing 5 gives the band 75…80. A sailing larger than the limit clamps
    // the low edge to 0, and a limit of 100 or more gives no band.
    if (settings && settings->limit < 100) {
        const auto high = std::clamp<std::int64_t>(settings->limit, 0, 100);
        const auto low = std::clamp<std::int64_t>(high - settings->sailing, 0, high);
        model.band = {low, high};
    }
    return model;
}

std::optional<ChargePoint> pointAt(const ChartModel& model, Date when) {
    // Times before the first point or after end have no reading.
    if (model.points.empty() || when < model.points.front().date || when > model.end) {
        return std::nullopt;
    }
    for (const auto& gap : model.gaps) {
        // The test is strict, so the two points that bound a gap still return themselves.
        if (when > gap.from && when < gap.to) {
            return std::nullopt;
        }
    }
    // upper_bound finds the first point later than `when`, and the point before it is the last one
    // at or before `when`. The earlier check that `when` is at or after the first point keeps
    // `after - 1` in range.
    auto after = std::upper_bound(model.points.begin(), model.points.end(), when,
                                  [](Date t, const ChargePoint& p) { return t < p.date; });
    return *(after - 1);
}

std::string pointText(const ChargePoint& point, HistoryWindow window, double localOffsetSeconds) {
    if (window == HistoryWindow::day) {
        return fill(_("{} at {}"),
                    {percentText(point.percent), clockText(point.date, localOffsetSeconds)});
    }
    return fill(_("{} on {}"),
                {percentText(point.percent), dayAndClockText(point.date, localOffsetSeconds)});
}

std::string latestText(const ChargePoint& last, Date now, double localOffsetSeconds) {
    // A last point up to 2700 s old counts as "Now".
    if (now - last.date <= recentRecordSeconds) {
        return fill(_("Now {}"), {percentText(last.percent)});
    }
    // The week format is passed so that an old record shows its day as well as its time.
    return fill(_("Last recorded {}"), {pointText(last, HistoryWindow::week, localOffsetSeconds)});
}

namespace {

// A moment of the period: the time of day in a day's chart, the day and
// time in longer ones.
std::string momentText(Date when, HistoryWindow window, double offset) {
    return window == HistoryWindow::day ? clockText(when, offset) : dayAndClockText(when, offset);
}

}  // namespace

std::string periodSummary(const ChartModel& model, HistoryWindow window,
                          double localOffsetSeconds) {
    // The array is indexed by the enum's value, so its order must match day, week, month.
    const char* periods[] = {_("over the last day"), _("over the last week"),
                             _("over the last month")};
    const std::string period = periods[static_cast<int>(window)];
    if (model.points.empty()) {
        return fill(_("Nothing recorded {}"), {period});
    }
    const auto [lowest, highest] = std::minmax_element(
        model.points.begin(), model.points.end(),
        [](const ChargePoint& a, const ChargePoint& b) { return a.percent < b.percent; });
    std::string text =
        lowest->percent == highest->percent
            ? fill(_("At {} {}"), {percentText(lowest->percent), period})
            : fill(_("Between {} and {} {}"),
                   {percentText(lowest->percent), percentText(highest->percent), period});

    // Held: the run of records at the end within a point of the last one.
    const ChargePoint& last = model.points.back();
    // The last point counts as current only if no gap separates it from the end.
    const bool lastIsCurrent = model.end - last.date <= historyGapSeconds;
    std::size_t first = model.points.size() - 1;
    // Walks back while each earlier point is within one point of the last one, not of its
    // neighbour. For percents 70, 79, 80, 81, 80 the walk stops at 79, so the held run starts at
    // 79's date. A gap between two points ends the run.
    while (first > 0 && std::llabs(model.points[first - 1].percent - last.percent) <= 1) {
        bool crossesGap = false;
        for (const auto& gap : model.gaps) {
            crossesGap = crossesGap || (gap.from == model.points[first - 1].date &&
                                        gap.to == model.points[first].date);
        }
        if (crossesGap) {
            break;
        }
        --first;
    }
    const Date heldSince = model.points[first].date;
    // The held note also needs the run to span at least 1800 s. It is left out when every point
    // had the same percent, since "At …" already says so.
    if (lastIsCurrent && last.date - heldSince >= rateWindowSeconds &&
        lowest->percent != highest->percent) {
        text += "; " +
                fill(_("held at {} since {}"), {percentText(last.percent),
                                                momentText(heldSince, window, localOffsetSeconds)});
    }

    // Only the first three gaps are named. Five gaps give three named ones and "2 more stretches
    // without a record".
    constexpr std::size_t namedGaps = 3;
    std::vector<std::string> gaps;
    for (std::size_t i = 0; i < model.gaps.size() && i < namedGaps; ++i) {
        const auto& gap = model.gaps[i];
        // A gap that reaches the end is the trailing gap, so it reads "no record since …".
        if (gap.to >= model.end) {
            gaps.push_back(
                fill(_("no record since {}"), {momentText(gap.from, window, localOffsetSeconds)}));
        } else {
            gaps.push_back(
                fill(_("no record {}–{}"), {momentText(gap.from, window, localOffsetSeconds),
                                            momentText(gap.to, window, localOffsetSeconds)}));
        }
    }
    for (const auto& gap : gaps) {
        text += "; " + gap;
    }
    if (model.gaps.size() > namedGaps) {
        text += "; " + fill(_("{} more stretches without a record"),
                            {std::to_string(model.gaps.size() - namedGaps)});
    }
    return text;
}

HistoryFigures historyFigures(const std::vector<ChargePoint>& recent, Date now) {
    // Both figures stay "—" unless a recent point and a long enough span are found below.
    HistoryFigures figures{"—", "—"};
    std::vector<ChargePoint> sorted;
    for (const auto& point : recent) {
        // Future points are dropped before sorting oldest first.
        if (point.date <= now) {
            sorted.push_back(point);
        }
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    // If no point lies within 2700 s of now, both figures stay "—".
    if (sorted.empty() || now - sorted.back().date > recentRecordSeconds) {
        return figures;
    }
    const ChargePoint& last = sorted.back();
    figures.charge = percentText(last.percent);
    // The oldest record within the look-back, unless a gap lies between.
    const ChargePoint* from = &last;
    // Walks back from the second-newest point. It stops at a point more than 1800 s before the
    // last, or at one more than 2700 s before its newer neighbour; on a reverse iterator, (it - 1)
    // is that newer neighbour.
    for (auto it = sorted.rbegin() + 1; it != sorted.rend(); ++it) {
        if (last.date - it->date > rateWindowSeconds ||
            (it - 1)->date - it->date > historyGapSeconds) {
            break;
        }
        from = &*it;
    }
    const double span = last.date - from->date;
    // A span under 600 s leaves the rate at "—" while the charge is still shown.
    if (span < rateLeastSeconds) {
        return figures;
    }
    // Going from 60 % to 72 % over 1800 s gives 12 × 3600 / 1800 = 24, which reads "Rising 24 % an
    // hour".
    const double perHour = static_cast<double>(last.percent - from->percent) * 3600 / span;
    const auto rounded = roundHalfAwayFromZero(std::abs(perHour));
    // A rate whose magnitude rounds below 1, such as 0.4, reads "Steady".
    if (rounded < 1) {
        figures.rate = _("Steady");
    } else if (perHour > 0) {
        figures.rate = fill(_("Rising {} an hour"), {percentText(rounded)});
    } else {
        figures.rate = fill(_("Falling {} an hour"), {percentText(rounded)});
    }
    return figures;
}

HealthView healthView(const std::vector<HealthSnapshot>& snapshots) {
    HealthView view{"—", "—", _("No health readings recorded yet"), ""};
    if (snapshots.empty()) {
        return view;
    }
    // The snapshots are sorted oldest first, so the latest one gives health and cycles, and the
    // core's forecast and trend see them in date order.
    std::vector<HealthSnapshot> sorted = snapshots;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    const HealthSnapshot& latest = sorted.back();
    view.health = percentText(latest.healthPercent, 1);
    view.cycles = std::to_string(latest.cycles);
    const std::string target = percentText(static_cast<std::int64_t>(healthTarget));
    view.forecast = std::visit(
        [&](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, HealthForecast::Months>) {
                // Under one month gets its own phrase. Forecasts of 24 months or more are shown in
                // years to one decimal.
                if (kind.months < 1) {
                    return fill(_("Under a month until health reaches {}"), {target});
                }
                if (kind.months >= 24) {
                    return fill(_("About {} years until health reaches {}"),
                                {fixedDecimals(kind.months / 12, 1), target});
                }
                // 5.5 months rounds to 6.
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
    // When the core gives no trend, the view says only one reading exists.
    if (!trend) {
        view.trend = _("One reading so far");
        return view;
    }
    const double perMonth = trend->pointsPerMonth;
    // A sign is shown only beyond ±0.05, so rates that print as 0.0 carry none; −0.4 prints as
    // "−0.4" with a Unicode minus.
    const std::string sign = perMonth < -0.05 ? "−" : perMonth > 0.05 ? "+" : "";
    view.trend = fill(_("{} points a month ({} readings over {} days)"),
                      {sign + fixedDecimals(std::abs(perMonth), 1), std::to_string(trend->readings),
                       std::to_string(roundHalfAwayFromZero(trend->days))});
    return view;
}

}  // namespace orvano
