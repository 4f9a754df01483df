#pragma once

// The battery-insight recorder: turns the agent's periodic samples and its
// sleep and wake notices into the record files of InsightStore.
//
// Pure apart from the store (and so from Env): the caller reads the battery,
// the adapter and the processes and hands them in; the clock is the sample's
// date. One call per agent tick; nothing here sets a timer of its own.
//
// Per-application energy is an estimate. Linux counts no energy per process,
// so each interval's battery energy (the measured discharge power times the
// interval) is shared among processes by their share of all CPU time in that
// interval (busy and idle, every CPU); what no process takes is the system's
// share. On the adapter the battery measures no discharge, so those intervals
// add covered time without energy.
//
// Each application's energy is kept with its processes' owner (EnergyBucket),
// so that readers show a user their own applications only.
//
// Application names come from other users' processes: each is made inert
// (InertText.hpp) as it is booked, so no name can fail a save, and the
// energy of ended processes is kept for the busiest names only, so no stream
// of names can grow the agent or its records.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "OrvanoCore/AppEnergyHistory.hpp"
#include "OrvanoCore/Charger.hpp"
#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/InsightStore.hpp"

namespace orvano {

// One process's CPU time so far, in clock ticks, the application it is
// booked under and its owner.
struct ProcessCpu {
    std::string app;
    std::uint64_t ticks = 0;      // user + system time
    std::uint64_t startTick = 0;  // when it started after boot: tells a reused pid apart
    // The process's real user id; absent when it could not be read (then
    // its energy is kept without an owner).
    std::optional<OwnerId> owner = std::nullopt;
    bool operator==(const ProcessCpu&) const = default;
};

struct CpuSample {
    std::uint64_t totalTicks = 0;  // every CPU's time, busy and idle, since boot
    std::map<std::int32_t, ProcessCpu> processes;
    bool operator==(const CpuSample&) const = default;
};

struct InsightSample {
    Date date;
    std::optional<std::int64_t> percent;
    bool pluggedIn = false;
    std::optional<double> temperatureC;
    std::optional<double> adapterWatts;
    // Power the battery gives out, watts, above 0 only while discharging.
    std::optional<double> dischargeWatts;
    std::optional<double> healthPercent;
    std::optional<std::int64_t> cycles;
    std::optional<ChargerInfo> charger;  // the connected adapter's details
    std::optional<CpuSample> cpu;
};

namespace RecorderLimits {
inline constexpr double recentSpacing = 300;  // a recent point at least every 5 min
inline constexpr double coarseSpacing = 900;  // a coarse point every 15 min
inline constexpr double coarseKeep = 31 * 86400.0;
inline constexpr std::size_t coarseMaximum = 31 * 96 + 200;
inline constexpr double healthSpacing = 86400;  // one health snapshot a day
inline constexpr std::size_t healthMaximum = 3650;
inline constexpr std::size_t chargersMaximum = 100;
inline constexpr std::size_t drainsMaximum = 100;
inline constexpr double bucketSeconds = 300;  // fine energy buckets of 5 min
// A gap longer than this between two samples is not an interval to book:
// the machine slept or the agent was stopped.
inline constexpr double longestInterval = 900;
// Names kept in memory: of ended processes between two snapshots, and in the
// energy bucket being filled (the smallest amounts beyond are added to the
// system's share); and names in one sleep snapshot.
inline constexpr std::size_t namesMaximum = 64;
inline constexpr std::size_t snapshotNamesMaximum = 256;
}  // namespace RecorderLimits

class Recorder {
  public:
    explicit Recorder(InsightStore& store);

    void onSample(const InsightSample& sample);
    // Before sleep: a charge point and the sleep snapshot.
    void onWillSleep(const InsightSample& sample);
    // After wake: a charge point, and a drain event when the loss deserves one.
    void onWake(const InsightSample& sample);

    // Estimated energy per application, nanojoules, of the live processes
    // and of those that ended since the last snapshot (what the sleep
    // snapshots carry): the snapshotNamesMaximum largest, the rest added to
    // the system's share; no name without energy.
    std::map<std::string, std::uint64_t> appEnergyNJ() const;

    // How many ended processes' names are kept now (a memory bound the tests
    // watch).
    std::size_t endedNames() const { return ended_.size(); }

  private:
    void recordCharge(const InsightSample& sample, bool force);
    void recordHealth(const InsightSample& sample);
    void recordCharger(const InsightSample& sample);
    void recordEnergy(const InsightSample& sample);
    // Forget the interval in progress: the next sample starts a new one.
    void rebase(const InsightSample& sample);

    InsightStore& store_;
    std::optional<InsightSample> previous_;
    std::optional<Date> lastRecent_;
    std::optional<std::int64_t> lastPercent_;
    std::optional<Date> lastCoarse_;
    std::optional<Date> lastHealth_;
    bool healthLoaded_ = false;
    struct Estimate {
        std::string app;
        std::uint64_t startTick = 0;
        double energyNJ = 0;
    };
    void flushBucket();
    // Each owner's view of the energy record (InsightFiles::energyViewName).
    void saveEnergyViews(const std::vector<EnergyBucket>& list);

    // Estimated energy per live process, keyed like the CPU sample.
    std::map<std::int32_t, Estimate> estimated_;
    // The fine bucket being filled; written when the next one starts and
    // before sleep, so the energy file is not rewritten on every tick.
    std::optional<EnergyBucket> bucket_;
    // Energy of processes that have ended since the last snapshot, per
    // application, nanojoules; at most namesMaximum names besides the
    // system's share.
    std::map<std::string, double> ended_;
    void bookEnded(const std::string& app, double energyNJ);
};

}  // namespace orvano
