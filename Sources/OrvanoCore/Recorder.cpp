/*
 * Turns a stream of battery samples into history kept in an InsightStore: recent and coarse charge
 * points, health snapshots, charger records, hourly-style energy buckets per application and
 * owner, and drain events across sleep. onSample, onWillSleep and onWake are the entry points;
 * each records from the new sample and then stores it in previous_, which the next call compares
 * against. Energy is estimated by splitting the discharge power of an interval by each process's
 * share of CPU ticks; estimated_ holds per-process totals keyed by pid and start tick, ended_
 * collects totals of processes that went away, and bucket_ gathers the current bucket until
 * flushBucket merges it into the stored list. Each stored list is loaded fresh before it is
 * changed, and a failed load starts from an empty list.
 */
#include "OrvanoCore/Recorder.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "OrvanoCore/Drain.hpp"
#include "OrvanoCore/EnergyGrouping.hpp"
#include "OrvanoCore/Forecast.hpp"
#include "OrvanoCore/HistoryRange.hpp"
#include "OrvanoCore/InertText.hpp"

namespace orvano {

namespace {

// The `maximum` largest amounts by name; the rest added to the system's
// share (which is always kept).
template <class Amount>
void foldSmallest(std::map<std::string, Amount>& amounts, std::size_t maximum) {
    // The comparator orders by amount descending and by name on ties, so which names are cut does
    // not depend on map order; nth_element only splits the vector, and the tail is summed, so its
    // inner order is irrelevant. Example: {a:5, b:3, c:1, system:2} with maximum 2 drops c and
    // leaves system at 3.
    const std::string system(systemShareName);
    std::vector<std::pair<Amount, std::string>> others;
    for (const auto& [name, amount] : amounts) {
        if (name != system) {
            others.emplace_back(amount, name);
        }
    }
    if (others.size() <= maximum) {
        return;
    }
    std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(maximum),
                     others.end(), [](const auto& a, const auto& b) {
                         return a.first != b.first ? a.first > b.first : a.second < b.second;
                     });
    Amount folded{};
    for (auto it = others.begin() + static_cast<std::ptrdiff_t>(maximum); it != others.end();
         ++it) {
        folded += it->first;
        amounts.erase(it->second);
    }
    amounts[system] += folded;
}

// Drops from the front, so the list must be oldest first; five records with maximum 3 keep the
// last three.
template <class T>
void keepNewest(std::vector<T>& records, std::size_t maximum) {
    if (records.size() > maximum) {
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(maximum));
    }
}

}  // namespace

Recorder::Recorder(InsightStore& store) : store_(store) {}

// recordEnergy and recordCharger read previous_ to find the interval and a plug-in, so previous_
// is replaced only after all of them ran.
void Recorder::onSample(const InsightSample& sample) {
    recordCharge(sample, false);
    recordHealth(sample);
    recordCharger(sample);
    recordEnergy(sample);
    previous_ = sample;
}

// The interval up to sleep is booked and the open bucket written out before the snapshot, so no
// in-memory bucket is carried across the sleep.
void Recorder::onWillSleep(const InsightSample& sample) {
    recordEnergy(sample);
    flushBucket();
    recordCharge(sample, true);
    // The wake snapshot is compared with this one: what ended before now is
    // in neither, what ends from now on is in the wake one.
    ended_.clear();
    SleepSnapshot snapshot{sample.date, sample.percent, sample.pluggedIn, appEnergyNJ()};
    store_.save(InsightFiles::sleep, std::vector<SleepSnapshot>{snapshot});
    previous_ = sample;
}

void Recorder::onWake(const InsightSample& sample) {
    // Only the newest pending snapshot is compared; afterwards the sleep file is saved as an empty
    // list, so the same sleep cannot yield a second drain event.
    auto pending = store_.load<SleepSnapshot>(InsightFiles::sleep);
    if (pending && !pending->empty()) {
        // The wake snapshot is taken before ended_ is cleared, so processes that ended since going
        // to sleep still count in it.
        SleepSnapshot after{sample.date, sample.percent, sample.pluggedIn, appEnergyNJ()};
        ended_.clear();
        if (auto event = drainEvent(pending->back(), after)) {
            auto events = store_.load<DrainEvent>(InsightFiles::drains);
            std::vector<DrainEvent> list =
                events ? std::move(events).value() : std::vector<DrainEvent>{};
            list.push_back(*event);
            keepNewest(list, RecorderLimits::drainsMaximum);
            store_.save(InsightFiles::drains, list);
        }
        store_.save(InsightFiles::sleep, std::vector<SleepSnapshot>{});
    }
    recordCharge(sample, true);
    recordCharger(sample);
    // The sleep is no interval to book: processes were frozen, and the
    // discharge power now says nothing about the hours before.
    rebase(sample);
    previous_ = sample;
}

// A sample without a percentage records nothing and leaves the spacing timers alone. Recent points
// are written on force, plug change, first point, a percentage change or after recentSpacing;
// coarse points ignore percentage changes. Adapter watts are kept only while plugged in.
void Recorder::recordCharge(const InsightSample& sample, bool force) {
    if (!sample.percent) {
        return;
    }
    const bool plugChanged = previous_ && previous_->pluggedIn != sample.pluggedIn;
    ChargePoint point{sample.date, *sample.percent, sample.temperatureC,
                      sample.pluggedIn ? sample.adapterWatts : std::nullopt};

    if (force || plugChanged || !lastRecent_ || lastPercent_ != sample.percent ||
        sample.date - *lastRecent_ >= RecorderLimits::recentSpacing) {
        auto loaded = store_.load<ChargePoint>(InsightFiles::chargeRecent);
        std::vector<ChargePoint> recent =
            loaded ? std::move(loaded).value() : std::vector<ChargePoint>{};
        recent.push_back(point);
        store_.save(InsightFiles::chargeRecent, trimRecent(recent, sample.date));
        lastRecent_ = sample.date;
        lastPercent_ = sample.percent;
    }

    if (force || plugChanged || !lastCoarse_ ||
        sample.date - *lastCoarse_ >= RecorderLimits::coarseSpacing) {
        auto loaded = store_.load<ChargePoint>(InsightFiles::chargeCoarse);
        std::vector<ChargePoint> coarse =
            loaded ? std::move(loaded).value() : std::vector<ChargePoint>{};
        // Coarse points older than coarseKeep before this sample are dropped, and then at most
        // coarseMaximum of the newest are kept.
        const Date cutoff = sample.date - RecorderLimits::coarseKeep;
        std::erase_if(coarse, [&](const ChargePoint& old) { return old.date < cutoff; });
        coarse.push_back(point);
        keepNewest(coarse, RecorderLimits::coarseMaximum);
        store_.save(InsightFiles::chargeCoarse, coarse);
        lastCoarse_ = sample.date;
    }
}

void Recorder::recordHealth(const InsightSample& sample) {
    if (!sample.healthPercent || !std::isfinite(*sample.healthPercent)) {
        return;
    }
    // The last snapshot date is read from the store once, from the newest entry, so spacing holds
    // across restarts.
    if (!healthLoaded_) {
        healthLoaded_ = true;
        if (auto loaded = store_.load<HealthSnapshot>(InsightFiles::health)) {
            for (const auto& snapshot : *loaded) {
                if (!lastHealth_ || snapshot.date > *lastHealth_) {
                    lastHealth_ = snapshot.date;
                }
            }
        }
    }
    // A sample dated before the last snapshot, as after a clock moved back, is not held back by
    // the spacing.
    if (lastHealth_ && sample.date - *lastHealth_ < RecorderLimits::healthSpacing &&
        sample.date >= *lastHealth_) {
        return;
    }
    auto loaded = store_.load<HealthSnapshot>(InsightFiles::health);
    std::vector<HealthSnapshot> list =
        loaded ? std::move(loaded).value() : std::vector<HealthSnapshot>{};
    list.push_back({sample.date, *sample.healthPercent, sample.cycles.value_or(0)});
    keepNewest(list, RecorderLimits::healthMaximum);
    // lastHealth_ advances only when the save succeeds, so a failed write is retried on the next
    // sample.
    if (store_.save(InsightFiles::health, list)) {
        lastHealth_ = sample.date;
    }
}

void Recorder::recordCharger(const InsightSample& sample) {
    if (!sample.pluggedIn || !sample.charger) {
        return;
    }
    // Only when the adapter appears (and once when recording starts with it
    // already there, without counting a connection).
    if (previous_ && previous_->pluggedIn) {
        return;
    }
    // On the very first sample there is no previous_, so an adapter already present is recorded
    // without counting a connection.
    const bool newConnection = previous_.has_value();
    auto loaded = store_.load<ChargerRecord>(InsightFiles::chargers);
    std::vector<ChargerRecord> list =
        loaded ? std::move(loaded).value() : std::vector<ChargerRecord>{};
    auto updated = orvano::recordCharger(*sample.charger, list, sample.date, newConnection);
    // An unchanged list is not written again.
    if (updated == list) {
        return;
    }
    // Newest first: the oldest fall off the end.
    if (updated.size() > RecorderLimits::chargersMaximum) {
        updated.resize(RecorderLimits::chargersMaximum);
    }
    store_.save(InsightFiles::chargers, updated);
}

// A pid keeps its estimate only when start tick and application name still match; otherwise, as
// with a reused pid, it starts at zero. Estimates with no matching successor are booked to ended_
// under their own name.
void Recorder::rebase(const InsightSample& sample) {
    if (!sample.cpu) {
        return;
    }
    std::map<std::int32_t, Estimate> next;
    for (const auto& [pid, process] : sample.cpu->processes) {
        std::string app = inertName(process.app);
        auto known = estimated_.find(pid);
        if (known != estimated_.end() && known->second.startTick == process.startTick &&
            known->second.app == app) {
            next.emplace(pid, known->second);
        } else {
            next.emplace(pid, Estimate{std::move(app), process.startTick, 0});
        }
    }
    for (const auto& [pid, estimate] : estimated_) {
        auto kept = next.find(pid);
        if (kept == next.end() || kept->second.startTick != estimate.startTick ||
            kept->second.app != estimate.app) {
            bookEnded(estimate.app, estimate.energyNJ);
        }
    }
    estimated_ = std::move(next);
    if (ended_.size() > RecorderLimits::namesMaximum) {
        foldSmallest(ended_, RecorderLimits::namesMaximum);
    }
}

// Zero and negative totals are skipped, so names that used no energy never enter ended_.
void Recorder::bookEnded(const std::string& app, double energyNJ) {
    if (energyNJ > 0) {
        ended_[app] += energyNJ;
    }
}

// An interval is unusable without CPU data on both sides, with a non-positive or longer than
// longestInterval duration, or when the total tick counter did not advance; it is not booked, only
// rebased.
void Recorder::recordEnergy(const InsightSample& sample) {
    const bool usable = sample.cpu && previous_ && previous_->cpu;
    const double seconds = usable ? sample.date - previous_->date : 0;
    if (!usable || !(seconds > 0) || seconds > RecorderLimits::longestInterval ||
        sample.cpu->totalTicks <= previous_->cpu->totalTicks) {
        rebase(sample);
        return;
    }
    const auto& before = previous_->cpu->processes;
    const double totalTicks =
        static_cast<double>(sample.cpu->totalTicks - previous_->cpu->totalTicks);
    const bool discharging =
        !sample.pluggedIn && sample.dischargeWatts && *sample.dischargeWatts > 0;
    // Energy is booked only while discharging: 10 W over 60 s gives 6e11 nJ, and a process with a
    // quarter of the ticks gets 1.5e11 nJ. Plugged in, every share is zero but the seconds still
    // count in the bucket.
    const double intervalNJ = discharging ? *sample.dischargeWatts * seconds * 1e9 : 0;

    EnergyBucket measured;                   // Wh per application and owner
    double measuredWh = 0;                   // all of it
    std::map<std::int32_t, Estimate> added;  // energy of this interval per process
    for (const auto& [pid, process] : sample.cpu->processes) {
        std::uint64_t ticks = process.ticks;
        auto old = before.find(pid);
        if (old != before.end() && old->second.startTick == process.startTick) {
            // A new process, or one whose start tick changed, is charged all its ticks; a counter
            // that went backwards counts as zero.
            ticks = process.ticks >= old->second.ticks ? process.ticks - old->second.ticks : 0;
        }
        const double share = intervalNJ * std::min(1.0, static_cast<double>(ticks) / totalTicks);
        added.emplace(pid, Estimate{{}, process.startTick, share});
        if (share > 0) {
            measured.add(process.owner, inertName(process.app), share / nanojoulesPerWattHour);
            measuredWh += share / nanojoulesPerWattHour;
        }
    }
    rebase(sample);
    // rebase runs first, so ended processes are booked with their earlier totals and every pid in
    // added already has an entry with its application name.
    for (const auto& [pid, estimate] : added) {
        estimated_[pid].energyNJ += estimate.energyNJ;
    }

    // What no process took is the system's share (it has no owner).
    if (const double residual = intervalNJ / nanojoulesPerWattHour - measuredWh; residual > 0) {
        measured.wh[std::string(systemShareName)] += residual;
    }

    // The whole interval goes into the bucket containing its start: with 3600-second buckets, a
    // start at 7300 s has key 7200. A bucket with another key is flushed before the new one opens.
    const Date start = previous_->date;
    const Date key{std::floor(start.secondsSince1970 / RecorderLimits::bucketSeconds) *
                   RecorderLimits::bucketSeconds};
    if (bucket_ && bucket_->start != key) {
        flushBucket();
    }
    if (!bucket_) {
        bucket_ = EnergyBucket{key, 0, {}};
    }
    bucket_->seconds += seconds;
    for (const auto& [name, amount] : measured.wh) {
        bucket_->wh[name] += amount;
    }
    for (const auto& [owner, names] : measured.owned) {
        for (const auto& [name, amount] : names) {
            bucket_->owned[owner][name] += amount;
        }
    }
    foldSmallestEntries(*bucket_, RecorderLimits::namesMaximum);
}

void Recorder::flushBucket() {
    if (!bucket_) {
        return;
    }
    auto loaded = store_.load<EnergyBucket>(InsightFiles::energy);
    std::vector<EnergyBucket> list =
        loaded ? std::move(loaded).value() : std::vector<EnergyBucket>{};
    // A bucket with the same start as the last stored one, such as one flushed at sleep and
    // resumed after wake, is merged into it instead of added twice.
    if (!list.empty() && list.back().start == bucket_->start) {
        list.back().seconds += bucket_->seconds;
        for (const auto& [name, amount] : bucket_->wh) {
            list.back().wh[name] += amount;
        }
        for (const auto& [owner, names] : bucket_->owned) {
            for (const auto& [name, amount] : names) {
                list.back().owned[owner][name] += amount;
            }
        }
    } else {
        list.push_back(*bucket_);
    }
    // The end of the flushed bucket is passed to compactBuckets as the current time.
    const Date now = bucket_->start + RecorderLimits::bucketSeconds;
    list = compactBuckets(list, now);
    store_.save(InsightFiles::energy, list);
    bucket_.reset();
    saveEnergyViews(list);
}

void Recorder::saveEnergyViews(const std::vector<EnergyBucket>& list) {
    // A view for every owner but root (who reads the whole record) with
    // energy in the history; the views of owners gone from it are removed,
    // so none is left showing what is no longer kept.
    std::set<OwnerId> owners;
    for (const auto& bucket : list) {
        for (const auto& entry : bucket.owned) {
            if (entry.first != 0) {
                owners.insert(entry.first);
            }
        }
    }
    for (OwnerId owner : owners) {
        store_.save(InsightFiles::energyViewName(owner), readerView(list, owner), owner);
    }
    const std::string_view prefix = InsightFiles::energyViewPrefix;
    for (const auto& name : store_.names()) {
        if (!name.starts_with(prefix) || !name.ends_with(".json")) {
            continue;
        }
        // The text between the prefix and the five characters of ".json" is compared with each
        // owner's decimal form; a file matching no owner, including one for owner 0, is removed.
        const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 5);
        const bool kept = std::any_of(owners.begin(), owners.end(), [&](OwnerId owner) {
            return std::to_string(owner) == number;
        });
        if (!kept) {
            store_.remove(name);
        }
    }
}

// Totals of ended processes plus running estimates, folded to snapshotNamesMaximum names (which
// can add the system's share) and rounded; names that round to zero are left out.
std::map<std::string, std::uint64_t> Recorder::appEnergyNJ() const {
    std::map<std::string, double> sums = ended_;
    for (const auto& [pid, estimate] : estimated_) {
        if (estimate.energyNJ > 0) {
            sums[estimate.app] += estimate.energyNJ;
        }
    }
    foldSmallest(sums, RecorderLimits::snapshotNamesMaximum);
    std::map<std::string, std::uint64_t> result;
    for (const auto& [name, nj] : sums) {
        if (auto rounded = std::llround(nj); rounded > 0) {
            result[name] = static_cast<std::uint64_t>(rounded);
        }
    }
    return result;
}

}  // namespace orvano
