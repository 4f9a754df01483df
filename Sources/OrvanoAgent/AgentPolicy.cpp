// The agent's part of the administrator's policy: reading the file when it
// starts and whenever it changes, telling the first few problems once (then
// how many more), and handing the valid keys to the watcher and the policy's
// listeners.

#include "OrvanoAgent/Agent.hpp"

namespace orvano {

namespace {

std::string keyList(const std::set<std::string>& keys) {
    std::string text;
    for (const auto& key : settingKeys()) {
        if (keys.contains(std::string(key))) {
            text += (text.empty() ? "" : ", ") + std::string(key);
        }
    }
    return text.empty() ? "none" : text;
}

}  // namespace

void Agent::readPolicy() {
    auto modified = env_.modificationTime(options_.policyPath);
    std::optional<Date> stamp = modified ? std::optional<Date>(*modified) : std::nullopt;
    if (policyPolled_ && policy_ && stamp == policyModified_) {
        return;  // looked at each heartbeat: only a changed file is read again
    }
    policyModified_ = stamp;

    auto reading = readPolicyFile(env_, options_.policyPath);
    if (!reading.policy && policy_) {
        // Unusable as a whole (one problem): one line says so and what stays.
        for (const auto& problem : reading.problems) {
            say("Administrator's policy " + problem +
                " Keeping the administrator's policy as it was read before.");
        }
        return;
    }
    for (const auto& problem : reading.problems) {
        say("Administrator's policy " + problem);
    }
    if (reading.unlisted > 0) {
        say("Administrator's policy " + options_.policyPath + ": and " +
            std::to_string(reading.unlisted) + " more.");
    }
    if (!reading.policy) {
        reading.policy = Policy{};
    }
    if (policy_ && *reading.policy == *policy_) {
        return;
    }
    const bool first = !policy_;
    policy_ = *reading.policy;
    if (!first || !policy_->named.empty() || !policy_->locked.empty()) {
        say("Administrator's policy " + options_.policyPath + ": values for " +
            keyList(policy_->named) + "; locked: " + keyList(policy_->locked) + ".");
    }
    watcher_.setPolicy(*policy_);
    for (const auto& listener : policyListeners_) {
        listener(*policy_);
    }
}

Result<bool> Agent::followPolicy() {
    auto slash = options_.policyPath.rfind('/');
    const std::string folder = slash == 0 ? "/" : options_.policyPath.substr(0, slash);
    // The policy never stops the agent: without its folder (no policy was
    // ever deployed) or a watch on it, the file is looked for at each
    // heartbeat, one stat.
    if (env_.fileExists(folder)) {
        auto watched = files_.watch(options_.policyPath, [this](FileEvents::Change) {
            readPolicy();
            if (watcher_.applyOwed()) {
                heartbeat();
            }
        });
        if (watched) {
            return true;
        }
        say(watched.error().description +
            " Looking for the administrator's policy at each "
            "heartbeat instead.");
    }
    policyPolled_ = true;
    return true;
}

}  // namespace orvano
