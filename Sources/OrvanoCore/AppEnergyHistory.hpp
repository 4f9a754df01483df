#pragma once

// Per-application energy history: counter samples turned into watt-hours,
// buckets thinned as they age, totals per period, and the sharing of energy
// that no process counter explains. Energies are in watt-hours, counters in
// nanojoules, durations in seconds. Everything here is pure.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/JsonCoding.hpp"

namespace date {
class time_zone;
}

namespace orvano {

// The name under which energy that belongs to no application is booked.
inline constexpr std::string_view systemShareName = "Linux system";
// The one row a user sees for every other user's applications together.
inline constexpr std::string_view otherUsersName = "Other users";

// A process's owner: its real user id.
using OwnerId = std::uint32_t;

inline constexpr double nanojoulesPerWattHour = 3.6e12;

struct ProcessEnergy {
    std::string name;            // name the process's energy is booked under
    std::uint64_t energyNJ = 0;  // cumulative counter since the process started

    bool operator==(const ProcessEnergy&) const = default;
};

// All processes at one moment, by process identifier.
using ProcessSample = std::map<std::int32_t, ProcessEnergy>;

// Each application's energy is kept with the owner of its processes, so
// that a user can be shown their own applications and no one else's.
struct EnergyBucket {
    Date start;
    double seconds = 0;  // seconds of sampling the bucket covers
    // Watt-hours per application name without a known owner: the system's
    // share, and everything recorded before owners were kept. In JSON "wh".
    std::map<std::string, double> wh;
    // Watt-hours per application name of each owner's processes. In JSON
    // "owned", keyed by the user id in decimal; left out when empty, so a
    // bucket without owners is written as before.
    std::map<OwnerId, std::map<std::string, double>> owned = {};

    // Adds energy to the name, under its owner when known.
    void add(const std::optional<OwnerId>& owner, const std::string& name, double wattHours);
    // Entries, the system's share included (owner-less and owned alike).
    std::size_t entries() const;

    bool operator==(const EnergyBucket&) const = default;
};

// What `reader` may see of the buckets, every name in `wh` and `owned`
// empty: root (reader 0) sees every application by name, owners' amounts of
// one name added together; any other user sees their own applications by
// name, the system's share as it is, and everything else (other owners'
// applications, and owner-less names from before owners were kept, which
// may be anyone's) as one otherUsersName entry.
std::vector<EnergyBucket> readerView(const std::vector<EnergyBucket>& buckets, OwnerId reader);

// Keeps the `maximum` largest entries besides the system's share, owned or
// not, and adds the others' energy to the system's share.
void foldSmallestEntries(EnergyBucket& bucket, std::size_t maximum);

struct AppEnergyTotal {
    std::string name;
    double wattHours = 0;

    bool operator==(const AppEnergyTotal&) const = default;
};

// Per-period tally of the whole machine's energy and of foreground time.
struct UsageTally {
    double macWh = 0;
    std::map<std::string, double> frontSeconds;  // per frontmost application
    double screenOffSeconds = 0;                 // time without a frontmost application

    // Counts one sampling interval of at most 30 s. `watts` is the machine's
    // draw; `front` the frontmost application, absent with the screen off.
    void add(std::optional<double> watts, double seconds, const std::optional<std::string>& front);

    bool operator==(const UsageTally&) const = default;
};

// Watt-hours per name used between two samples. A process that is new, whose
// pid now carries another name, or whose counter went backwards counts its
// whole counter; names with no energy are left out.
std::map<std::string, double> energyDeltaWh(const ProcessSample& before,
                                            const ProcessSample& after);

// Thins the history as it ages: buckets up to a day old stay as they are, those
// up to thirty days old merge into one bucket per calendar hour of `zone`
// (capped at 3 600 s), older ones go. Every bucket keeps its 20 largest
// entries (owned or not). Ordered by start. A null zone means the system's
// current zone.
std::vector<EnergyBucket> compactBuckets(const std::vector<EnergyBucket>& buckets, Date now,
                                         const date::time_zone* zone = nullptr);

// Watt-hours per name over the buckets starting at or after `since`, largest
// first.
std::vector<AppEnergyTotal> appTotals(const std::vector<EnergyBucket>& buckets, Date since);

// Seconds of sampling in the buckets starting at or after `since`.
double coveredSeconds(const std::vector<EnergyBucket>& buckets, Date since);

// The application a process is booked under: its responsible process's app
// when that lies in a bundle, otherwise its own.
std::optional<std::string> groupName(std::string_view ownPath,
                                     const std::optional<std::string>& responsiblePath);

// Adds to `measured` the energy the machine drew beyond it, shared by
// foreground time between the applications and systemShareName.
std::map<std::string, double> attributeEnergy(const std::map<std::string, double>& measured,
                                              const UsageTally& tally);

Json toJson(const EnergyBucket& bucket);
ReadError readJson(const Json& json, EnergyBucket& out);

}  // namespace orvano
