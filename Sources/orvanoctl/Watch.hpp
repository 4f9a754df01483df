#pragma once

#include "OrvanoCore/Env.hpp"
#include "orvanoctl/Arguments.hpp"

namespace orvano {

// Acts as the application until SIGINT or SIGTERM: applies the settings,
// renews the heartbeat every interval, advances the session from the battery's
// state and re-applies when it changes, and prints each status change. On the
// signal it hands charging back (restoreNormal) rather than leaving the helper
// to hold the limit until the heartbeat lapses. The caller blocks both signals
// in every thread first. Returns the exit status.
int runWatch(const Invocation& invocation, Env& env);

}  // namespace orvano
