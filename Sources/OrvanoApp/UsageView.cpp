#include "OrvanoApp/UsageView.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "OrvanoApp/Translate.hpp"
#include "OrvanoCore/EnergyImpact.hpp"

namespace orvano {

namespace {

std::string localText(Date date, double offset, const char* format) {
    const auto seconds = static_cast<std::time_t>(std::floor(date.secondsSince1970 + offset));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &parts);
    std::string text = buffer;
    text.erase(
        std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
        text.end());
    return text;
}

std::string hoursText(double seconds) {
    const auto minutes = static_cast<long>(std::lround(seconds / 60));
    if (minutes < 60) {
        return fill(_("{} min"), {std::to_string(minutes)});
    }
    return fill(_("{} h {} min"), {std::to_string(minutes / 60), std::to_string(minutes % 60)});
}

}  // namespace

UsageView usageView(const std::vector<EnergyBucket>& buckets, const std::vector<DrainEvent>& drains,
                    Date now, double seconds, std::optional<double> capacityWh,
                    double localOffsetSeconds, std::size_t most) {
    UsageView view;
    const Date since = now - seconds;
    const double covered = coveredSeconds(buckets, since);
    const auto totals = appTotals(buckets, since);
    if (!(covered > 0) || totals.empty()) {
        view.explanation = _("No application energy recorded in this period.");
    } else {
        view.explanation =
            fill(_("Estimated from each application's processor time over {} recorded; the "
                   "machine's other use is shared by the time each application was in front."),
                 {hoursText(covered)});
        const double largest = std::max(totals.front().wattHours, 1e-12);
        for (std::size_t i = 0; i < totals.size() && i < most; ++i) {
            const auto& total = totals[i];
            AppRow row;
            row.name = total.name;
            row.fraction = std::clamp(total.wattHours / largest, 0.0, 1.0);
            row.energy = energyAmountText(total.wattHours);
            const double watts = total.wattHours * 3600 / covered;
            row.impact = _(std::string(toString(energyImpact(watts))).c_str());
            if (auto share = batteryShareText(total.wattHours, capacityWh)) {
                row.battery = *share;
                if (auto rate = batteryPercentPerHour(watts, capacityWh)) {
                    row.battery += ", " + percentPerHourText(*rate);
                }
            }
            view.apps.push_back(std::move(row));
        }
    }

    std::vector<DrainEvent> sorted = drains;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.end > b.end; });
    for (const auto& event : sorted) {
        view.drains.push_back({localText(event.start, localOffsetSeconds, "%a %e %b, %H:%M") +
                                   " – " + localText(event.end, localOffsetSeconds, "%H:%M"),
                               drainMessage(event)});
    }
    if (view.drains.empty()) {
        view.drainsEmpty = _("No loss of charge while asleep recorded.");
    }
    return view;
}

}  // namespace orvano
