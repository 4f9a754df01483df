// The changes the D-Bus API asks of the agent. Only the agent writes
// settings.json and schedules.json; after writing, it takes the change up as
// it takes up a change of the file (followSettings, followSchedules, one
// round), so there is one path from a stored change to the helper.

#include "OrvanoAgent/Agent.hpp"

namespace orvano {

Status Agent::storeSettings(const SettingsChange& change) {
    // Settings written to the file since the last look count: the change
    // goes over them.
    watcher_.followSettings();
    SettingsFiles files(env_, options_.stateFolder);
    if (auto error = files.saveSettings(change.appliedTo(watcher_.settings()))) {
        return *error;
    }
    watcher_.followSettings();
    if (watcher_.applyOwed()) {
        heartbeat();
    }
    return {};
}

void Agent::changeSession(const SessionState& session) {
    watcher_.setSession(session);
    heartbeat();
}

Result<std::vector<ScheduleRule>> Agent::schedules() {
    return SettingsFiles(env_, options_.stateFolder).loadSchedules();
}

Status Agent::storeSchedules(const std::vector<ScheduleRule>& rules) {
    if (auto error = SettingsFiles(env_, options_.stateFolder).saveSchedules(rules)) {
        return *error;
    }
    watcher_.followSchedules();
    if (watcher_.applyOwed()) {
        heartbeat();
    }
    return {};
}

}  // namespace orvano
