#pragma once

#include <functional>
#include <optional>
#include <string>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Schedule.hpp"
#include "orvanoctl/Arguments.hpp"

namespace orvano {

// Where watch keeps the user's files, and the calendar schedule rules are
// read in (the system's time zone).
struct WatchPlace {
    // The folder of settings.json and schedules.json (userConfigFolder);
    // absent: nothing is kept and no schedule is followed.
    std::optional<std::string> configFolder;
    Calendar calendar = Calendar::utc();
    // Called when the helper can't be reached or refuses the client, with
    // whether it answered this process before; may replace the process
    // (reexecIfReplaced) and so not return. May be empty.
    std::function<void(bool answeredBefore)> lockedOut = {};
};

// Acts as the application until SIGINT or SIGTERM: applies the settings,
// renews the heartbeat every interval, advances the session from the battery's
// state and re-applies when it changes, and prints each status change.
// Settings given as flags are saved; without flags the saved settings are
// used. Every round it picks up settings saved since (by `orvanoctl apply`)
// and acts on the schedule rules due since the previous round. On the
// signal it hands charging back (restoreNormal) rather than leaving the helper
// to hold the limit until the heartbeat lapses. The caller blocks both signals
// in every thread first. Returns the exit status.
int runWatch(const Invocation& invocation, Env& env, const WatchPlace& place);

}  // namespace orvano
