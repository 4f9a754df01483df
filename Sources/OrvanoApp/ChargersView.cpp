/*
 * Turns stored charger records into the Chargers page's rows. Records are copied and ordered most
 * recently seen first, and each becomes one row of translated text with a verdict judged from its
 * rated watts. verdictWords turns each verdict into a phrase, and chargersView calls it once per
 * row. With no records the rows stay empty and the view's empty message is set instead.
 */
#include "OrvanoApp/ChargersView.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/Units.hpp"

namespace orvano {

std::string verdictWords(const ChargerVerdict& verdict) {
    // std::visit picks the branch at compile time from the alternative held. Any alternative other
    // than CableLimited, FullSpeed and Slow falls through to "Unknown".
    return std::visit(
        [](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ChargerVerdict::CableLimited>) {
                return fill(_("The cable limits it to {} W"), {std::to_string(kind.watts)});
            } else if constexpr (std::is_same_v<Kind, ChargerVerdict::FullSpeed>) {
                return _("Full speed");
            } else if constexpr (std::is_same_v<Kind, ChargerVerdict::Slow>) {
                return _("Slow (under 30 W)");
            } else {
                return _("Unknown");
            }
        },
        verdict.value);
}

ChargersView chargersView(const std::vector<ChargerRecord>& records, double localOffsetSeconds) {
    ChargersView view;
    std::vector<ChargerRecord> sorted = records;
    // The sort is stable, so records with the same lastSeen keep their input order. That keeps the
    // rows in a repeatable order for the view's equality check.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.lastSeen > b.lastSeen; });
    for (const auto& record : sorted) {
        ChargerRow row;
        row.id = record.id;
        row.name = record.name;
        row.details = fill(_("{} W rated"), {std::to_string(record.bestWatts)});
        if (record.maxOfferWatts) {
            row.details +=
                " · " + fill(_("offers up to {} W"), {std::to_string(*record.maxOfferWatts)});
        }
        // A count of 1 reads "connected once", and 3 reads "connected 3 times".
        row.details +=
            " · " + (record.timesConnected == 1
                         ? std::string(_("connected once"))
                         : fill(_("connected {} times"), {std::to_string(record.timesConnected)}));
        const std::string when =
            fill(_("{}, {}"), {localDateText(record.lastSeen, localOffsetSeconds, "%a %e %b %Y"),
                               clockText(record.lastSeen, localOffsetSeconds)});
        row.lastSeen = fill(_("Last seen {}"), {when});
        // The verdict is judged from a ChargerInfo that carries only bestWatts, with every other
        // field left at its default. The same verdict also sets the row's slow flag.
        ChargerInfo rated;
        rated.watts = static_cast<double>(record.bestWatts);
        const auto judged = verdict(rated);
        row.verdict = verdictWords(judged);
        row.slow = std::holds_alternative<ChargerVerdict::Slow>(judged.value);
        view.rows.push_back(std::move(row));
    }
    if (view.rows.empty()) {
        view.empty = _("No charger recorded yet.");
    }
    return view;
}

}  // namespace orvano
