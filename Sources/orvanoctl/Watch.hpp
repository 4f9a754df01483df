#pragma once

#include <functional>
#include <optional>
#include <string>

#include "OrvanoApp/Watcher.hpp"
#include "OrvanoCore/Env.hpp"
#include "orvanoctl/Arguments.hpp"

namespace orvano {

// Where watch keeps the user's files, and the calendar schedule rules are
// read in (the system's time zone).
struct WatchPlace {
    Watcher::Place files;
    // The agent's run folder: when an agent runs there, at the start or
    // after any round, watch leaves the helper to it (exit 0, nothing handed
    // back).
    std::string runFolder;
    // Called when the helper can't be reached or refuses the client, with
    // whether it answered this process before; may replace the process
    // (reexecIfReplaced) and so not return. May be empty.
    std::function<void(bool answeredBefore)> lockedOut = {};
};

// Acts as the application for one user until SIGINT or SIGTERM, through the
// Watcher: a round every interval, with the user's files re-read each round.
// `given` is the settings to save and use (flags over the saved settings);
// absent: the saved ones. On the signal it hands charging back (restoreNormal)
// rather than leaving the helper to hold the limit until the heartbeat
// lapses. The caller blocks both signals in every thread first. Returns the
// exit status.
int runWatch(const Invocation& invocation, const std::optional<ChargeSettings>& given, Env& env,
             const WatchPlace& place);

}  // namespace orvano
