/*
 * Decides whether a sleep on battery lost enough charge to report, names the apps that used most
 * energy during it, and words the loss for the user. drainEvent compares the snapshot taken at
 * sleep with the one taken at wake. Its result feeds drainMessage and the JSON form. Each readJson
 * fills `out` only when every required key reads, so a failure leaves the caller's value
 * untouched.
 */
#include "OrvanoCore/Drain.hpp"

#include <algorithm>

#include "OrvanoCore/Formatting.hpp"

namespace orvano {

namespace {

constexpr double appFloorWh = 0.05;  // an app that used less is not listed
constexpr std::size_t topAppCount = 3;
// Nanojoules in one watt-hour: 3600 seconds times 1e9 nanojoules per joule.
constexpr double nanojoulesPerWh = 3.6e12;

}  // namespace

double DrainEvent::percentPerHour() const {
    const double hours = (end - start) / 3600;
    // A zero, negative or NaN span gives 0 rather than a division by zero.
    return hours > 0 ? static_cast<double>(drop) / hours : 0;
}

bool DrainEvent::isNoteworthy() const {
    const double hours = (end - start) / 3600;
    // A drop of 6 over 8 hours is 0.75% an hour, below the rate bound, so it is not reported. A
    // drop of 5 over 2 hours is 2.5% an hour, which is reported.
    return drop >= drainMinimumDrop && hours > 0 &&
           static_cast<double>(drop) / hours >= drainMinimumPercentPerHour;
}

std::optional<DrainEvent> drainEvent(const SleepSnapshot& before, const SleepSnapshot& after) {
    // Both ends must be on battery and both must carry a percent.
    if (before.pluggedIn || after.pluggedIn || !before.percent || !after.percent) {
        return std::nullopt;
    }
    const double duration = after.date - before.date;
    // The negated test also rejects a NaN duration and a wake dated before the sleep.
    if (!(duration > 0)) {
        return std::nullopt;
    }
    DrainEvent event;
    // Percent values come from stored records; a difference that does not fit
    // 64 bits is no charge loss to report.
    if (__builtin_sub_overflow(*before.percent, *after.percent, &event.drop)) {
        return std::nullopt;
    }
    event.start = before.date;
    event.end = after.date;
    if (!event.isNoteworthy()) {
        return std::nullopt;
    }
    event.id = UUID::random();

    for (const auto& [name, wakeCounter] : after.appEnergyNJ) {
        const auto sleeping = before.appEnergyNJ.find(name);
        // Apps seen only at wake, and counters that did not grow, are skipped, so the unsigned
        // subtraction below never wraps.
        if (sleeping == before.appEnergyNJ.end() || !(sleeping->second < wakeCounter)) {
            continue;
        }
        const double wh = static_cast<double>(wakeCounter - sleeping->second) / nanojoulesPerWh;
        if (!(wh >= appFloorWh)) {
            continue;
        }
        // Average power over the whole sleep: 0.5 Wh over 10 hours (36000 s) is 0.5 × 3600 / 36000
        // = 0.05 W.
        event.topApps.push_back(AppEnergy{name, wh * 3600 / duration});
    }
    // stable_sort keeps the map's alphabetical order among equal powers, so ties resolve the same
    // way each time.
    std::stable_sort(event.topApps.begin(), event.topApps.end(),
                     [](const AppEnergy& a, const AppEnergy& b) { return a.watts > b.watts; });
    if (event.topApps.size() > topAppCount) {
        event.topApps.resize(topAppCount);
    }
    return event;
}

std::string drainMessage(const DrainEvent& event) {
    const double seconds = event.end - event.start;
    std::string duration;
    // 3599 s reads "60 min", while 5400 s is 1.5 hours and rounds to "2 h".
    if (seconds < 3600) {
        duration = std::to_string(roundHalfAwayFromZero(seconds / 60)) + " min";
    } else {
        duration = std::to_string(roundHalfAwayFromZero(seconds / 3600)) + " h";
    }

    // At ten percent an hour and above the decimal is noise; below it, it is
    // what tells a slow leak from a normal night.
    const double hours = seconds / 3600;
    std::string rate;
    // A drop of 30 over 2 hours gives "15". A drop of 12 over 7 hours is 1.71 and shows as "1.7".
    if (hours > 0 && static_cast<double>(event.drop) / hours >= 10) {
        rate = std::to_string(roundHalfAwayFromZero(static_cast<double>(event.drop) / hours));
    } else {
        rate = fixedDecimals(event.percentPerHour(), 1);
    }

    // Up to three apps are kept in the event, but only the first is named in the sentence.
    std::string apps = event.topApps.empty()
                           ? std::string("No single app stood out \u2014 likely system tasks.")
                           : "Most energy: " + event.topApps.front().name + ".";

    return "Battery dropped " + std::to_string(event.drop) + "% while asleep (" + duration +
           ", about " + rate + "% an hour). " + apps;
}

Json toJson(const SleepSnapshot& snapshot) {
    return JsonObjectWriter()
        .put("date", snapshot.date)
        .put("percent", snapshot.percent)
        .put("pluggedIn", snapshot.pluggedIn)
        .put("appEnergyNJ", snapshot.appEnergyNJ)
        .take();
}

ReadError readJson(const Json& json, SleepSnapshot& out) {
    SleepSnapshot snapshot;
    JsonObjectReader reader(json);
    reader.required("date", snapshot.date)
        .optional("percent", snapshot.percent)
        .required("pluggedIn", snapshot.pluggedIn)
        .required("appEnergyNJ", snapshot.appEnergyNJ);
    if (!reader.error()) {
        out = std::move(snapshot);
    }
    return reader.error();
}

Json toJson(const DrainEvent& event) {
    return JsonObjectWriter()
        .put("id", event.id)
        .put("start", event.start)
        .put("end", event.end)
        .put("drop", event.drop)
        .put("topApps", event.topApps)
        .take();
}

ReadError readJson(const Json& json, DrainEvent& out) {
    DrainEvent event;
    JsonObjectReader reader(json);
    reader.required("id", event.id)
        .required("start", event.start)
        .required("end", event.end)
        .required("drop", event.drop)
        .required("topApps", event.topApps);
    if (!reader.error()) {
        out = std::move(event);
    }
    return reader.error();
}

}  // namespace orvano
