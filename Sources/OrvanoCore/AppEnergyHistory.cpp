/*
 * Turns process energy counters into watt-hours per name, tallies the machine's draw and
 * foreground time, and shares energy that the counters do not explain between the foreground
 * applications and the system's share. Stored buckets go through compactBuckets. It keeps buckets
 * up to a day old as they are, merges older ones by local calendar hour through HourFinder, trims
 * each bucket to its largest entries and sorts by start. readerView, appTotals and coveredSeconds
 * then present the result for one reader and one period. The NaN-aware comparisons keep sorting
 * and map keys well defined, and toJson and readJson carry the owned entries as decimal user-id
 * keys.
 */
#include "OrvanoCore/AppEnergyHistory.hpp"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "OrvanoCore/EnergyGrouping.hpp"

namespace orvano {

namespace {

constexpr double recentWindowSeconds = 86400;  // younger buckets stay unchanged
constexpr double retentionSeconds = 2592000;   // older buckets are discarded
constexpr double hourlyCapSeconds = 3600;
// The number of entries keepLargestEntries leaves in a bucket, with owned and owner-less entries
// counted together.
constexpr std::size_t appsPerBucket = 20;
// The longest interval UsageTally::add counts, so a 90 s gap between samples counts as 30 s.
constexpr double sampleCapSeconds = 30;

// Beyond this distance from 1970 (about 3 000 years) the calendar is not asked:
// converting to whole seconds could overflow.
constexpr double calendarRangeSeconds = 1e11;

// Orders numbers ascending with NaN after everything, so that sorting and map
// keys stay well defined whatever the stored values are.
bool lessNanLast(double a, double b) {
    // A NaN is never less than anything, and every number is less than NaN. Two NaNs are therefore
    // equivalent, which keeps the ordering a strict weak order.
    return !std::isnan(a) && (std::isnan(b) || a < b);
}

// Orders numbers descending with NaN after everything.
bool greaterNanLast(double a, double b) {
    return !std::isnan(a) && (std::isnan(b) || a > b);
}

// Used as the hourly map's comparison so that NaN keys all fall into one slot and do not corrupt
// the map's ordering.
struct NanLastLess {
    bool operator()(double a, double b) const { return lessNanLast(a, b); }
};

// Tries the current zone first, then UTC. It returns null only when both lookups throw, and
// HourFinder then finds no hours.
const date::time_zone* systemZone() {
    try {
        return date::current_zone();
    } catch (...) {
    }
    try {
        return date::locate_zone("UTC");
    } catch (...) {
    }
    return nullptr;
}

// Finds the start of the calendar hour containing a moment. Remembers the last
// offset period it looked up, since consecutive buckets nearly always share it.
class HourFinder {
  public:
    explicit HourFinder(const date::time_zone* zone) : zone_(zone) {}

    // Returns nullopt when there is no zone, when the moment is not finite or out of range, or
    // when the lookup fails. Example: at UTC+1, 10:30 UTC is 11:30 local time, which floors to
    // 11:00 and gives back 10:00 UTC.
    std::optional<double> hourStart(double secondsSince1970) {
        if (!zone_ || !std::isfinite(secondsSince1970) ||
            std::abs(secondsSince1970) > calendarRangeSeconds) {
            return std::nullopt;
        }
        using std::chrono::seconds;
        const date::sys_seconds instant{
            seconds{static_cast<std::int64_t>(std::floor(secondsSince1970))}};
        // The cached period covers [begin, end). A moment outside it, such as one across a
        // daylight-saving change, needs a fresh lookup.
        if (!info_ || instant < info_->begin || instant >= info_->end) {
            try {
                info_ = zone_->get_info(instant);
            } catch (...) {
                // The cache is dropped so that a later call does not reuse a period that does not
                // hold that moment.
                info_.reset();
                return std::nullopt;
            }
        }
        // The moment is shifted into local time, floored to the hour there, and shifted back by
        // the same offset. Under a +5:30 offset, hour starts therefore fall at :30 UTC.
        const date::local_seconds local{instant.time_since_epoch() + info_->offset};
        const date::local_seconds localHour = date::floor<std::chrono::hours>(local);
        const seconds start = localHour.time_since_epoch() - info_->offset;
        return static_cast<double>(start.count());
    }

  private:
    const date::time_zone* zone_;
    std::optional<date::sys_info> info_;
};

// One entry of a bucket, owned or not, for choosing the largest.
struct Entry {
    std::optional<OwnerId> owner;
    std::string name;
    double wattHours = 0;
};

// Copies owner-less entries first and then each owner's entries, leaving the bucket itself
// unchanged.
std::vector<Entry> entriesOf(EnergyBucket& bucket) {
    std::vector<Entry> entries;
    entries.reserve(bucket.entries());
    for (auto& [name, wattHours] : bucket.wh) {
        entries.push_back({std::nullopt, name, wattHours});
    }
    for (auto& [owner, names] : bucket.owned) {
        for (auto& [name, wattHours] : names) {
            entries.push_back({owner, name, wattHours});
        }
    }
    return entries;
}

// Moves the `maximum` largest entries to the front, the rest after them.
// Which of several equal entries survive is not promised, so a selection
// suffices where a full sort is not needed.
void selectLargest(std::vector<Entry>& entries, std::size_t maximum) {
    // maximum must not exceed entries.size(). Both callers only come here with more entries than
    // maximum.
    std::nth_element(
        entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(maximum), entries.end(),
        [](const Entry& a, const Entry& b) { return greaterNanLast(a.wattHours, b.wattHours); });
}

// Unlike foldSmallestEntries, this drops the energy of the discarded entries, and the system's
// share competes like any other entry.
void keepLargestEntries(EnergyBucket& bucket) {
    if (bucket.entries() <= appsPerBucket) {
        return;
    }
    auto entries = entriesOf(bucket);
    selectLargest(entries, appsPerBucket);
    bucket.wh.clear();
    bucket.owned.clear();
    // Each entry goes back in through add, so owned entries return under their own owner. Names
    // are unique within one owner, so nothing merges.
    for (std::size_t i = 0; i < appsPerBucket; ++i) {
        bucket.add(entries[i].owner, entries[i].name, entries[i].wattHours);
    }
}

}  // namespace

// operator[] creates the owner's map and the name at zero on first use.
void EnergyBucket::add(const std::optional<OwnerId>& owner, const std::string& name,
                       double wattHours) {
    (owner ? owned[*owner][name] : wh[name]) += wattHours;
}

std::size_t EnergyBucket::entries() const {
    std::size_t count = wh.size();
    for (const auto& entry : owned) {
        count += entry.second.size();
    }
    return count;
}

std::vector<EnergyBucket> readerView(const std::vector<EnergyBucket>& buckets, OwnerId reader) {
    const std::string system(systemShareName);
    const std::string others(otherUsersName);
    std::vector<EnergyBucket> view;
    view.reserve(buckets.size());
    for (const auto& bucket : buckets) {
        // The view keeps each bucket's start and seconds, but every amount goes into wh.
        EnergyBucket seen{bucket.start, bucket.seconds, {}, {}};
        for (const auto& [name, wattHours] : bucket.wh) {
            seen.wh[reader == 0 || name == system ? name : others] += wattHours;
        }
        for (const auto& [owner, names] : bucket.owned) {
            for (const auto& [name, wattHours] : names) {
                seen.wh[reader == 0 || owner == reader ? name : others] += wattHours;
            }
        }
        view.push_back(std::move(seen));
    }
    return view;
}

void foldSmallestEntries(EnergyBucket& bucket, std::size_t maximum) {
    const std::string system(systemShareName);
    const bool hasSystem = bucket.wh.contains(system);
    // The system's share does not count against maximum. With maximum 3 and the entries system, A,
    // B, C and D, there are four other entries, so the smallest of them is folded.
    if (bucket.entries() - (hasSystem ? 1 : 0) <= maximum) {
        return;
    }
    auto entries = entriesOf(bucket);
    // The owner-less system entry is removed so that it can neither be chosen nor be folded into
    // itself.
    std::erase_if(entries, [&](const Entry& e) { return !e.owner && e.name == system; });
    selectLargest(entries, maximum);
    for (auto it = entries.begin() + static_cast<std::ptrdiff_t>(maximum); it != entries.end();
         ++it) {
        if (it->owner) {
            // find always succeeds, because the entry came from this owner's map. An owner left
            // with no names is erased so that no empty owner remains.
            auto names = bucket.owned.find(*it->owner);
            names->second.erase(it->name);
            if (names->second.empty()) {
                bucket.owned.erase(names);
            }
        } else {
            bucket.wh.erase(it->name);
        }
        // Folded energy goes to the owner-less system entry, which is created if absent. Owned
        // energy folded this way loses its owner.
        bucket.wh[system] += it->wattHours;
    }
}

void UsageTally::add(std::optional<double> watts, double seconds,
                     const std::optional<std::string>& front) {
    // The negated comparison also rejects a NaN duration.
    if (!(seconds > 0)) {
        return;
    }
    const double counted = seconds > sampleCapSeconds ? sampleCapSeconds : seconds;
    // A missing or non-positive draw adds no energy, but its time still counts toward the
    // foreground shares. Example: 10 W for 30 s adds 30 × 10 / 3600 ≈ 0.083 Wh.
    if (watts && *watts > 0) {
        macWh += counted * *watts / 3600;
    }
    if (front) {
        frontSeconds[*front] += counted;
    } else {
        screenOffSeconds += counted;
    }
}

std::map<std::string, double> energyDeltaWh(const ProcessSample& before,
                                            const ProcessSample& after) {
    std::map<std::string, double> result;
    for (const auto& [pid, sample] : after) {
        // The whole counter is the default. It is replaced by the difference only when the same
        // pid kept its name and its counter did not fall.
        std::uint64_t delta = sample.energyNJ;
        const auto earlier = before.find(pid);
        if (earlier != before.end() && earlier->second.name == sample.name &&
            sample.energyNJ >= earlier->second.energyNJ) {
            delta = sample.energyNJ - earlier->second.energyNJ;
        }
        if (delta != 0) {
            // Processes with the same name add together. Example: a delta of 3.6e12 nJ is 1 Wh.
            result[sample.name] += static_cast<double>(delta) / nanojoulesPerWattHour;
        }
    }
    return result;
}

std::vector<EnergyBucket> compactBuckets(const std::vector<EnergyBucket>& buckets, Date now,
                                         const date::time_zone* zone) {
    HourFinder calendar(zone ? zone : systemZone());
    std::map<double, EnergyBucket, NanLastLess> hourly;
    std::vector<EnergyBucket> recent;

    for (const auto& bucket : buckets) {
        // A bucket that starts after `now` has a negative age and is kept with the recent buckets.
        const double age = now - bucket.start;
        // A NaN age fails both comparisons, so that bucket goes on to hourly merging.
        if (age > retentionSeconds) {
            continue;
        }
        if (age <= recentWindowSeconds) {
            recent.push_back(bucket);
            continue;
        }
        // When no hour can be found, the raw start is the key, so only buckets with exactly that
        // start merge.
        const double key = calendar.hourStart(bucket.start.secondsSince1970)
                               .value_or(bucket.start.secondsSince1970);
        auto [slot, created] = hourly.try_emplace(key);
        EnergyBucket& hour = slot->second;
        if (created) {
            // A new slot starts at the hour's start, and its seconds begin at the default of zero.
            hour.start = Date{key};
        }
        // Example: sixty-one 60 s buckets in one hour add up to 3660 s, which is capped at 3600.
        hour.seconds = std::min(hour.seconds + bucket.seconds, hourlyCapSeconds);
        for (const auto& [name, wattHours] : bucket.wh) {
            hour.wh[name] += wattHours;
        }
        for (const auto& [owner, names] : bucket.owned) {
            for (const auto& [name, wattHours] : names) {
                hour.owned[owner][name] += wattHours;
            }
        }
    }

    // Hourly buckets come out in key order but recent ones in input order, so the stable sort
    // below orders them all by start. At equal starts, hourly buckets stay ahead of recent ones.
    std::vector<EnergyBucket> combined;
    combined.reserve(hourly.size() + recent.size());
    for (auto& entry : hourly) {
        combined.push_back(std::move(entry.second));
    }
    std::move(recent.begin(), recent.end(), std::back_inserter(combined));
    for (auto& bucket : combined) {
        // Trimming happens after merging, so an hour keeps its 20 largest entries across all the
        // buckets merged into it.
        keepLargestEntries(bucket);
    }
    std::stable_sort(combined.begin(), combined.end(),
                     [](const EnergyBucket& a, const EnergyBucket& b) {
                         return lessNanLast(a.start.secondsSince1970, b.start.secondsSince1970);
                     });
    return combined;
}

std::vector<AppEnergyTotal> appTotals(const std::vector<EnergyBucket>& buckets, Date since) {
    std::map<std::string, double> totals;
    for (const auto& bucket : buckets) {
        if (bucket.start >= since) {
            // Owned entries are not summed here; a readerView puts every amount into wh.
            for (const auto& [name, wattHours] : bucket.wh) {
                totals[name] += wattHours;
            }
        }
    }
    std::vector<AppEnergyTotal> result;
    result.reserve(totals.size());
    for (auto& [name, wattHours] : totals) {
        result.push_back(AppEnergyTotal{name, wattHours});
    }
    // Because the sort is stable over the name-ordered map, equal totals stay in alphabetical
    // order.
    std::stable_sort(result.begin(), result.end(),
                     [](const AppEnergyTotal& a, const AppEnergyTotal& b) {
                         return greaterNanLast(a.wattHours, b.wattHours);
                     });
    return result;
}

double coveredSeconds(const std::vector<EnergyBucket>& buckets, Date since) {
    double total = 0;
    for (const auto& bucket : buckets) {
        if (bucket.start >= since) {
            total += bucket.seconds;
        }
    }
    return total;
}

std::optional<std::string> groupName(std::string_view ownPath,
                                     const std::optional<std::string>& responsiblePath) {
    // A responsible path that lies inside a bundle (it contains ".app/") takes precedence over the
    // process's own path.
    if (responsiblePath && responsiblePath->find(".app/") != std::string::npos) {
        return appName(*responsiblePath);
    }
    return appName(ownPath);
}

std::map<std::string, double> attributeEnergy(const std::map<std::string, double>& measured,
                                              const UsageTally& tally) {
    double sum = 0;
    for (const auto& entry : measured) {
        sum += entry.second;
    }
    const double residual = tally.macWh - sum;
    // Nothing is added when the measured energy already covers the machine's draw, or when the
    // residual is NaN.
    if (!(residual > 0)) {
        return measured;
    }
    double front = 0;
    for (const auto& entry : tally.frontSeconds) {
        front += entry.second;
    }
    const double time = tally.screenOffSeconds + front;
    std::map<std::string, double> result = measured;
    const std::string system(systemShareName);
    // Example: with a residual of 3 Wh, Editor frontmost for 40 s and the screen off for 20 s,
    // Editor gains 2 Wh and the system's share gains 1 Wh.
    if (time > 0) {
        for (const auto& [name, secs] : tally.frontSeconds) {
            result[name] += residual * secs / time;
        }
        if (tally.screenOffSeconds > 0) {
            result[system] += tally.screenOffSeconds * residual / time;
        }
    } else {
        // With no time counted at all, the whole residual goes to the system's share.
        result[system] += residual;
    }
    return result;
}

Json toJson(const EnergyBucket& bucket) {
    JsonObjectWriter writer;
    writer.put("start", bucket.start).put("seconds", bucket.seconds).put("wh", bucket.wh);
    if (!bucket.owned.empty()) {
        std::map<std::string, std::map<std::string, double>> owned;
        for (const auto& [owner, names] : bucket.owned) {
            // JSON object keys are strings, so owner ids are written as decimal text, the only
            // form readJson accepts.
            owned.emplace(std::to_string(owner), names);
        }
        writer.put("owned", owned);
    }
    return writer.take();
}

ReadError readJson(const Json& json, EnergyBucket& out) {
    // Reading goes into a local bucket, so `out` is left untouched on any error.
    EnergyBucket bucket;
    std::optional<std::map<std::string, std::map<std::string, double>>> owned;
    JsonObjectReader reader(json);
    reader.required("start", bucket.start)
        .required("seconds", bucket.seconds)
        .required("wh", bucket.wh)
        .optional("owned", owned);
    if (reader.error()) {
        return reader.error();
    }
    // A missing "owned" becomes an empty map, so the loop does not run.
    for (const auto& [key, names] : owned.value_or(decltype(owned)::value_type{})) {
        // A user id in decimal, as written: no sign, no leading zero.
        const bool decimal =
            !key.empty() && key.size() <= 10 &&
            std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            (key == "0" || key[0] != '0');
        // The ten-digit bound keeps stoull within range. A value above OwnerId's maximum, such as
        // 4294967296, is refused, and so are keys like "007".
        const unsigned long long owner = decimal ? std::stoull(key) : 0;
        if (!decimal || owner > std::numeric_limits<OwnerId>::max()) {
            return Error{"member \"owned\": \"" + key + "\" is not a user id"};
        }
        bucket.owned[static_cast<OwnerId>(owner)] = names;
    }
    out = std::move(bucket);
    return std::nullopt;
}

}  // namespace orvano
