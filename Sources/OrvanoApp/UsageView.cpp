/*
 * Builds the Usage page's view from recorded energy buckets and sleep-drain events. It gives one
 * row per application with a bar length, energy, impact level and battery share, then one row per
 * drain, newest first. usageView turns the core's totals over the window from now minus `seconds`
 * into these rows. impactWords and impactMeaning name each level and its watt range.
 */
#include "OrvanoApp/UsageView.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/Units.hpp"
#include "OrvanoCore/EnergyImpact.hpp"

namespace orvano {

// An empty string is returned only for a value outside the five enumerators, in both this function
// and impactMeaning.
std::string impactWords(EnergyImpact impact) {
    switch (impact) {
        case EnergyImpact::veryLow:
            return _("Very low");
        case EnergyImpact::low:
            return _("Low");
        case EnergyImpact::moderate:
            return _("Moderate");
        case EnergyImpact::high:
            return _("High");
        case EnergyImpact::veryHigh:
            return _("Very high");
    }
    return "";
}

std::string impactMeaning(EnergyImpact impact) {
    switch (impact) {
        case EnergyImpact::veryLow:
            return _("Very low impact: under 0.1 W on average, hardly any battery");
        case EnergyImpact::low:
            return _("Low impact: 0.1 to 0.5 W on average");
        case EnergyImpact::moderate:
            return _("Moderate impact: 0.5 to 1.5 W on average");
        case EnergyImpact::high:
            return _("High impact: 1.5 to 4 W on average");
        case EnergyImpact::veryHigh:
            return _("Very high impact: 4 W or more on average");
    }
    return "";
}

UsageView usageView(const std::vector<EnergyBucket>& buckets, const std::vector<DrainEvent>& drains,
                    Date now, double seconds, std::optional<double> capacityWh,
                    double localOffsetSeconds, std::size_t most) {
    UsageView view;
    const Date since = now - seconds;
    const double covered = coveredSeconds(buckets, since);
    const auto totals = appTotals(buckets, since);
    // Writing !(covered > 0) also catches NaN, and it keeps the division by `covered` below from
    // ever dividing by zero.
    if (!(covered > 0) || totals.empty()) {
        view.explanation = _("No application energy recorded in this period.");
    } else {
        view.explanation =
            fill(_("Estimated from each application's processor time over {} recorded; the "
                   "machine's other use is shared by the time each application was in front."),
                 {durationWords(covered)});
        // The first total sets the bar scale. The clamp caps any later row above it at a full bar.
        // The 1e-12 floor stops a zero first total from causing a division by zero.
        const double largest = std::max(totals.front().wattHours, 1e-12);
        // At most `most` rows are made (12 by default); any further totals are left out.
        for (std::size_t i = 0; i < totals.size() && i < most; ++i) {
            const auto& total = totals[i];
            AppRow row;
            row.name = total.name;
            row.fraction = std::clamp(total.wattHours / largest, 0.0, 1.0);
            row.energy = energyAmountText(total.wattHours);
            // This is the average power over the covered time. For example, 2 Wh over 14400 s
            // covered is 2 × 3600 / 14400 = 0.5 W, which feeds the impact level.
            const double watts = total.wattHours * 3600 / covered;
            const EnergyImpact impact = energyImpact(watts);
            row.impact = impactWords(impact);
            row.impactMeaning = impactMeaning(impact);
            if (total.name == systemShareName) {
                row.meaning =
                    _("The kernel, system services and the screen: what no "
                      "application's processor time accounts for");
            }
            // Without a share, the battery text stays empty; the per-hour rate is appended only
            // after a share.
            if (auto share = batteryShareText(total.wattHours, capacityWh)) {
                row.battery = *share;
                if (auto rate = batteryPercentPerHour(watts, capacityWh)) {
                    row.battery += ", " + percentPerHourText(*rate);
                }
            }
            view.apps.push_back(std::move(row));
        }
    }

    // The events are sorted on a copy, by end time, latest first. The sort is stable, so events
    // that end together keep their given order.
    std::vector<DrainEvent> sorted = drains;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.end > b.end; });
    for (const auto& event : sorted) {
        view.drains.push_back({dayAndClockText(event.start, localOffsetSeconds) + " – " +
                                   clockText(event.end, localOffsetSeconds),
                               drainMessage(event)});
    }
    // drainsEmpty is set only when there are no drain rows, so it stays empty whenever rows exist.
    if (view.drains.empty()) {
        view.drainsEmpty = _("No loss of charge while asleep recorded.");
    }
    return view;
}

}  // namespace orvano
