/*
 * Runs the commands that read the agent's recorded insights (history, health, drain, apps,
 * chargers) and renders them as text. runInsight opens the InsightStore in the state folder, loads
 * the records the command needs, and either prints them as JSON or passes them to historyChart,
 * describeHealth, describeDrains, describeApps or describeChargers. Those renderers take records
 * and the current time and return text, doing no I/O. A failed load writes one line to err and
 * returns exitLocalFile; a command that is not an insight returns exitUsage. localeIsUTF8 decides
 * from the locale variables whether the chart may use block and box-drawing characters.
 */
#include "orvanoctl/InsightCommands.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "OrvanoApp/OwnWords.hpp"
#include "OrvanoApp/StatusText.hpp"
#include "OrvanoCore/EnergyImpact.hpp"
#include "OrvanoCore/Formatting.hpp"
#include "OrvanoCore/HistoryRange.hpp"
#include "OrvanoCore/InertText.hpp"
#include "OrvanoCore/InsightStore.hpp"

namespace orvano {

namespace {

// Only ASCII letters are lowered, which is enough for the encoding names: "en_US.UTF-8" and
// "C.utf8" both match.
bool mentionsUTF8(std::string_view value) {
    std::string lower;
    for (char c : value) {
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

// Pads `text` with spaces to `width` characters (UTF-8 sequences count once).
std::string padded(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (unsigned char c : text) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the two-byte "é"
        // counts as one character.
        characters += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    // Text at or past the width still gets one space so the next column never touches it: a
    // 12-character name in a 10-wide column takes 13.
    return characters >= width ? text + " " : text + std::string(width - characters, ' ');
}

// Only the exact common windows get a word; any other is shown in hours, e.g. 7200 seconds gives
// "2 hours".
std::string windowName(double seconds) {
    if (seconds == 3600) {
        return "hour";
    }
    if (seconds == 86400) {
        return "day";
    }
    if (seconds == 7 * 86400) {
        return "week";
    }
    if (seconds == 30 * 86400) {
        return "30 days";
    }
    return fixedDecimals(seconds / 3600, 0) + " hours";
}

// Axis labels: two days or more in whole days, anything shorter in hours, so 86400 gives "-24h"
// and 172800 gives "-2d".
std::string ago(double seconds) {
    if (seconds >= 2 * 86400) {
        return "-" + std::to_string(roundHalfAwayFromZero(seconds / 86400)) + "d";
    }
    return "-" + std::to_string(roundHalfAwayFromZero(seconds / 3600)) + "h";
}

// Above an hour, the minutes are rounded once and then split: 5430 s is 90.5 min, rounds to 91,
// and reads "1 h 31 min".
std::string durationText(double seconds) {
    if (seconds < 3600) {
        return std::to_string(roundHalfAwayFromZero(seconds / 60)) + " min";
    }
    const auto minutes = roundHalfAwayFromZero(seconds / 60);
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

// The first variable that is set and non-empty decides, in the order LC_ALL, LC_CTYPE, LANG; later
// ones are never consulted, so LC_ALL="C" with LANG="en_US.UTF-8" gives false. With none set, the
// answer is false.
bool localeIsUTF8(const char* lcAll, const char* lcCtype, const char* lang) {
    for (const char* value : {lcAll, lcCtype, lang}) {
        if (value != nullptr && value[0] != '\0') {
            return mentionsUTF8(value);
        }
    }
    return false;
}

std::string historyChart(const std::vector<ChargePoint>& points, Date now,
                         const ChartOptions& options) {
    if (points.empty()) {
        return "No charge history recorded in the last " + windowName(options.seconds) + ".\n";
    }
    // At least 8 columns and 2 rows, whatever the caller asks for.
    const int columns = std::max(options.columns, 8);
    const int rows = std::max(options.rows, 2);
    const Date start = now - options.seconds;
    // Seconds per column: a day over 48 columns is 1800 s each.
    const double span = options.seconds / columns;

    // Each column: the charge it shows, or a gap, or nothing yet.
    enum class Kind { none, value, gap };
    struct Column {
        Kind kind = Kind::none;
        std::int64_t percent = 0;
    };
    std::vector<Column> shown(static_cast<std::size_t>(columns));
    // The walk moves forward only, so it assumes the points come in ascending date order.
    std::size_t next = 0;  // first point not before the column
    std::optional<ChargePoint> last;
    for (int c = 0; c < columns; ++c) {
        const Date from = start + span * c;
        const Date to = start + span * (c + 1);
        // Points before this column are skipped, and the latest of them is kept as `last` to carry
        // the charge into empty columns.
        while (next < points.size() && points[next].date < from) {
            last = points[next++];
        }
        Column& column = shown[static_cast<std::size_t>(c)];
        std::size_t inside = next;
        while (inside < points.size() && points[inside].date < to) {
            ++inside;
        }
        // A column that holds points shows the last of them.
        if (inside > next) {
            column = {Kind::value, points[inside - 1].percent};
            continue;
        }
        // Columns before the first recorded point stay blank and are not marked as gaps.
        if (!last) {
            continue;
        }
        // For an empty column the silence runs from the last earlier point to the next point, or
        // to the earlier of now and the column's end; beyond chartGapSeconds it is a gap,
        // otherwise the last value is carried forward.
        const Date following = next < points.size() ? points[next].date : std::min(now, to);
        column = following - last->date > chartGapSeconds ? Column{Kind::gap, 0}
                                                          : Column{Kind::value, last->percent};
    }

    // Index by the number of eighths of a row filled, 0 to 8.
    static constexpr std::string_view eighths[] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
    const std::string band = options.utf8 ? "░" : ".";
    const double rowSpan = 100.0 / rows;
    // The band runs from limit minus sailing to the limit: limit 80 with sailing 5 shades 75 to
    // 80.
    const auto bandLow = options.limit ? static_cast<double>(*options.limit - options.sailing) : 0;
    const auto bandHigh = options.limit ? static_cast<double>(*options.limit) : 0;

    // "now" only when the last record is recent: an agent that stopped
    // recording leaves an old last value.
    const double age = now - points.back().date;
    std::string latest = std::to_string(points.back().percent) + "%";
    // Past chartGapSeconds the header shows how old the last value is. Ages are truncated, not
    // rounded: 90 minutes reads "1 hour ago", and under an hour it is given in minutes.
    if (age > chartGapSeconds) {
        const auto hours = static_cast<std::int64_t>(age / 3600);
        const std::string ago =
            hours >= 48  ? std::to_string(hours / 24) + " days ago"
            : hours >= 1 ? std::to_string(hours) + (hours == 1 ? " hour ago" : " hours ago")
                         : std::to_string(static_cast<std::int64_t>(age / 60)) + " minutes ago";
        latest = latest + " at the last record, " + ago + ", " + describeDate(points.back().date);
    } else {
        latest = "now " + latest;
    }
    std::string text =
        "Charge over the last " + windowName(options.seconds) + " (" + latest + ")\n";
    for (int r = 0; r < rows; ++r) {
        // Rows split 0–100 evenly; with 10 rows, row 0 covers 90–100.
        const double high = 100.0 - r * rowSpan;
        const double low = high - rowSpan;
        // The " 50%" label appears only when a row's top is exactly 50: with 4 rows the tops are
        // 100, 75, 50 and 25, with 3 rows no row gets it.
        std::string label = r == 0 ? "100%" : (std::abs(high - 50) < 1e-9 ? " 50%" : "    ");
        text += label + (options.utf8 ? "│" : "|");
        // A row is shaded when it overlaps the band at all.
        const bool inBand = options.limit && low < bandHigh && high > bandLow;
        for (const auto& column : shown) {
            int level = 0;
            if (column.kind == Kind::value) {
                const double value = std::clamp(static_cast<double>(column.percent), 0.0, 100.0);
                // A full block when the value reaches the row's top, otherwise the filled part in
                // eighths: with 10 rows, a 75 in the 70–80 row is (75−70)/10·8 = 4, a half block.
                level = value >= high ? 8
                        : value > low ? static_cast<int>(std::lround((value - low) / rowSpan * 8))
                                      : 0;
            }
            if (!options.utf8) {
                // ASCII has no partial blocks, so half a row or more becomes a full '#' and less
                // becomes nothing.
                level = level >= 4 ? 8 : 0;
            }
            if (level == 0) {
                // Band shading goes only in columns that have a value; gap and empty columns stay
                // blank.
                text += inBand && column.kind == Kind::value ? band : " ";
            } else {
                text += options.utf8 ? std::string(eighths[level]) : "#";
            }
        }
        text += '\n';
    }
    // The bottom axis marks each gap column with 'z'.
    text += options.utf8 ? "  0%└" : "  0%+";
    for (const auto& column : shown) {
        text += column.kind == Kind::gap ? "z" : (options.utf8 ? "─" : "-");
    }
    text += '\n';
    const std::string left = ago(options.seconds);
    const std::string middle = ago(options.seconds / 2);
    // Five characters match the width of the row labels plus the frame ("100%│"); the window's
    // start label sits at the first column, the half-way label is centred, and "now" ends at the
    // last column.
    std::string axis(static_cast<std::size_t>(columns + 5), ' ');
    axis.replace(5, left.size(), left);
    axis.replace(static_cast<std::size_t>(5 + columns / 2 - static_cast<int>(middle.size()) / 2),
                 middle.size(), middle);
    axis.replace(static_cast<std::size_t>(5 + columns - 3), 3, "now");
    text += axis + '\n';
    text += "     " + std::string(options.utf8 ? "█" : "#") + " charge";
    if (options.limit) {
        text += "  " + band + " limit band " + std::to_string(*options.limit - options.sailing) +
                (options.utf8 ? "–" : "-") + std::to_string(*options.limit) + "%";
    }
    text += "  z no record (asleep or agent stopped)\n";
    return text;
}

std::string describeHealth(const std::vector<HealthSnapshot>& snapshots, double target) {
    if (snapshots.empty()) {
        return "No health readings recorded yet.\n";
    }
    // Sorted by date on a copy; the stable sort keeps equal dates in their given order, and the
    // newest reading supplies the current health and cycles.
    std::vector<HealthSnapshot> sorted = snapshots;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.date < b.date; });
    const HealthSnapshot& latest = sorted.back();
    const std::string targetText = fixedDecimals(target, 0) + "%";
    std::string text = "Health:    " + fixedDecimals(latest.healthPercent, 1) + "%\n";
    text += "Cycles:    " + std::to_string(latest.cycles) + "\n";

    std::string forecast = std::visit(
        [&](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, HealthForecast::Months>) {
                // Under a month has its own words; 24 months or more is shown in years, so 30
                // months reads "about 2.5 years"; otherwise whole months, rounded.
                if (kind.months < 1) {
                    return "under a month until health reaches " + targetText;
                }
                if (kind.months >= 24) {
                    return "about " + fixedDecimals(kind.months / 12, 1) +
                           " years until health reaches " + targetText;
                }
                return "about " + std::to_string(roundHalfAwayFromZero(kind.months)) +
                       " months until health reaches " + targetText;
            } else if constexpr (std::is_same_v<Kind, HealthForecast::Learning>) {
                return "still learning (it needs 3 readings over at least 14 days)";
            } else if constexpr (std::is_same_v<Kind, HealthForecast::Steady>) {
                return "steady: no clear decline";
            } else {
                return "health is already at or below " + targetText;
            }
        },
        healthForecast(target, sorted).value);
    text += "Forecast:  " + forecast + "\n";

    const auto trend = healthTrend(sorted);
    if (!trend) {
        text += "Trend:     one reading so far\n";
        return text;
    }
    const double perMonth = trend->pointsPerMonth;
    // A sign is shown only beyond ±0.05, so a change that prints as 0.0 has none: -0.04 reads
    // "0.0", and -0.3 reads "-0.3".
    const std::string sign = perMonth < -0.05 ? "-" : perMonth > 0.05 ? "+" : "";
    text += "Trend:     " + sign + fixedDecimals(std::abs(perMonth), 1) + " points a month (" +
            std::to_string(trend->readings) + " readings over " +
            std::to_string(roundHalfAwayFromZero(trend->days)) + " days)\n";
    return text;
}

std::string describeDrains(const std::vector<DrainEvent>& events, std::size_t most) {
    if (events.empty()) {
        return "No loss of charge while asleep recorded.\n";
    }
    std::vector<DrainEvent> sorted = events;
    // Newest first by end date, and at most `most` events are listed.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.end > b.end; });
    std::string text;
    for (std::size_t i = 0; i < sorted.size() && i < most; ++i) {
        text += describeDate(sorted[i].start) + " to " + describeDate(sorted[i].end) + "\n  " +
                drainMessage(sorted[i]) + "\n";
    }
    return text;
}

std::string describeApps(const std::vector<EnergyBucket>& buckets, Date now, double seconds,
                         std::optional<double> capacityWh, std::size_t most) {
    const Date since = now - seconds;
    // covered is how many seconds since the window's start have records, which can be less than
    // the window.
    const double covered = coveredSeconds(buckets, since);
    const auto totals = appTotals(buckets, since);
    // Written as !(covered > 0) so that a NaN is caught as well as zero.
    if (!(covered > 0) || totals.empty()) {
        return "No application energy recorded in the last " + windowName(seconds) + ".\n";
    }
    std::string text = "Applications over the last " + windowName(seconds) +
                       " (estimated from CPU time over " + durationText(covered) + " recorded)\n";
    text += padded("APPLICATION", 22) + padded("ENERGY", 10) + padded("IMPACT", 11) + "BATTERY\n";
    for (std::size_t i = 0; i < totals.size() && i < most; ++i) {
        const auto& total = totals[i];
        // Average power over the recorded time: 0.5 Wh over 1800 s is 1 W.
        const double watts = total.wattHours * 3600 / covered;
        std::string battery;
        // The BATTERY column is filled only when a share can be given for the capacity; the hourly
        // rate is added only when it too can be computed.
        if (auto share = batteryShareText(total.wattHours, capacityWh)) {
            battery = *share;
            if (auto rate = batteryPercentPerHour(watts, capacityWh)) {
                battery += ", " + percentPerHourText(*rate);
            }
        }
        text += padded(total.name, 22) + padded(energyAmountText(total.wattHours), 10) +
                padded(std::string(toString(energyImpact(watts))), 11) + battery;
        // Trims the padding left when the last columns are empty.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        text += '\n';
    }
    return text;
}

std::string verdictText(const ChargerVerdict& verdict) {
    return std::visit(
        [](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ChargerVerdict::CableLimited>) {
                return "the cable limits it to " + std::to_string(kind.watts) + " W";
            } else if constexpr (std::is_same_v<Kind, ChargerVerdict::FullSpeed>) {
                return "full speed";
            } else if constexpr (std::is_same_v<Kind, ChargerVerdict::Slow>) {
                return "slow (under 30 W)";
            } else {
                return "unknown";
            }
        },
        verdict.value);
}

std::string describeChargers(const std::vector<ChargerRecord>& records,
                             const std::optional<ChargerInfo>& connected) {
    if (records.empty()) {
        return "No charger recorded yet.\n";
    }
    // The connected adapter's record is the one recordCharger would touch.
    std::optional<std::string> connectedId;
    if (connected) {
        auto single = recordCharger(*connected, {}, Date{}, false);
        if (!single.empty()) {
            connectedId = single.front().id;
        }
    }
    std::string text = padded("CHARGER", 20) + padded("RATED", 7) + padded("OFFERS", 8) +
                       padded("TIMES", 6) + padded("LAST SEEN", 24) + "VERDICT\n";
    for (const auto& record : records) {
        const bool live = connectedId && *connectedId == record.id;
        // A stored record is judged from a ChargerInfo holding only its best wattage; the
        // connected adapter is judged from its full live details.
        ChargerInfo rated;
        rated.watts = static_cast<double>(record.bestWatts);
        const ChargerVerdict judged = live ? verdict(*connected) : verdict(rated);
        text +=
            padded(record.name, 20) + padded(std::to_string(record.bestWatts) + " W", 7) +
            padded(record.maxOfferWatts ? std::to_string(*record.maxOfferWatts) + " W" : "-", 8) +
            padded(std::to_string(record.timesConnected), 6) +
            padded(describeDate(record.lastSeen), 24) + verdictText(judged) +
            (live ? " (connected)" : "") + "\n";
    }
    return text;
}

namespace {

// On failure, writes one line to err and leaves `out` untouched.
template <class T>
bool loadOrFail(InsightStore& store, std::string_view name, std::vector<T>& out, std::string& err) {
    auto loaded = store.load<T>(name);
    if (!loaded) {
        err = "orvanoctl: " + ownWords(loaded.error()) + "\n";
        return false;
    }
    out = std::move(loaded).value();
    return true;
}

template <class T>
void printJson(const std::vector<T>& records, std::string& out) {
    auto text = dumpJson(toJson(records));
    // Should serialising fail, an empty JSON array is printed in its place.
    out += (text ? *text : std::string("[]")) + "\n";
}

}  // namespace

int runInsight(const Invocation& invocation, Env& env, const InsightContext& context,
               std::string& out, std::string& err) {
    InsightStore store(env, invocation.stateFolder, false);
    const Date now = context.now;
    switch (invocation.command) {
        case Command::history: {
            std::vector<ChargePoint> recent;
            std::vector<ChargePoint> coarse;
            // History reads both the recent and the coarse file; if either fails, the command
            // stops there.
            if (!loadOrFail(store, InsightFiles::chargeRecent, recent, err) ||
                !loadOrFail(store, InsightFiles::chargeCoarse, coarse, err)) {
                return exitLocalFile;
            }
            ChartOptions options;
            // Without a window given, history covers one day.
            options.seconds = invocation.windowSeconds.value_or(86400);
            // Block characters need a UTF-8 locale and no --ascii flag.
            options.utf8 = context.utf8 && !invocation.ascii;
            // The limit band is drawn only when the stored settings are known.
            if (context.settings) {
                options.limit = context.settings->limit;
                options.sailing = context.settings->sailing;
            }
            const auto points = historyPoints(options.seconds, recent, coarse, now);
            if (invocation.json) {
                printJson(points, out);
            } else {
                out += historyChart(points, now, options);
            }
            return exitOk;
        }
        case Command::health: {
            std::vector<HealthSnapshot> snapshots;
            if (!loadOrFail(store, InsightFiles::health, snapshots, err)) {
                return exitLocalFile;
            }
            if (invocation.json) {
                printJson(snapshots, out);
            } else {
                out += describeHealth(snapshots, defaultHealthTarget);
            }
            return exitOk;
        }
        case Command::drain: {
            std::vector<DrainEvent> events;
            if (!loadOrFail(store, InsightFiles::drains, events, err)) {
                return exitLocalFile;
            }
            makeNamesInert(events);  // names other users chose
            if (invocation.json) {
                printJson(events, out);
            } else {
                out += describeDrains(events);
            }
            return exitOk;
        }
        case Command::apps: {
            // Root sees every application; anyone else their own, and other
            // users' together as one row.
            auto loaded = loadEnergyView(store, static_cast<OwnerId>(env.currentUid()));
            if (!loaded) {
                err = "orvanoctl: " + ownWords(loaded.error()) + "\n";
                return exitLocalFile;
            }
            std::vector<EnergyBucket> buckets = std::move(loaded).value();
            makeNamesInert(buckets);  // names other users chose
            const double seconds = invocation.windowSeconds.value_or(86400);
            if (invocation.json) {
                // Only the JSON path drops buckets that start before the window; the text path
                // leaves that to coveredSeconds and appTotals, which take `since`.
                std::erase_if(buckets, [&](const auto& b) { return b.start < now - seconds; });
                printJson(buckets, out);
            } else {
                out += describeApps(buckets, now, seconds, context.capacityWh);
            }
            return exitOk;
        }
        case Command::chargers: {
            std::vector<ChargerRecord> records;
            if (!loadOrFail(store, InsightFiles::chargers, records, err)) {
                return exitLocalFile;
            }
            if (invocation.json) {
                printJson(records, out);
            } else {
                out += describeChargers(records, context.connected);
            }
            return exitOk;
        }
        // The caller sends only insight commands here; any other is a usage error.
        default:
            return exitUsage;
    }
}

}  // namespace orvano
