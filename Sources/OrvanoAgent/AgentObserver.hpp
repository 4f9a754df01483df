#pragma once

// What the agent tells the parts that ride along with it (the insight
// recorder): a sample after every round with the helper, and the machine
// going to sleep and waking. Called on the agent's loop thread; an observer
// must return quickly (onWillSleep holds the sleep back until it returns).

#include <optional>

#include "OrvanoCore/AdaptiveCharging.hpp"
#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Protocol.hpp"
#include "OrvanoCore/Session.hpp"
#include "OrvanoLinux/PowerSupplySnapshot.hpp"

namespace orvano {

struct AgentSample {
    Date now;
    // The helper's state; absent when it did not answer this round.
    std::optional<HelperStatus> status;
    // The battery's charge and the adapter, as last read.
    PowerSupplySnapshot supplies;
    // What the agent is keeping in force.
    ChargeSettings settings;
    SessionState session;
    // The settings the helper last accepted from the agent; absent until it
    // accepts some.
    std::optional<ChargeSettings> applied;
    // What adaptive charging does, and the sentence people see for it.
    AdaptiveStatus adaptive;
    std::string adaptiveSummary;
};

class AgentObserver {
  public:
    virtual ~AgentObserver() = default;
    virtual void onSample(const AgentSample& sample) = 0;
    virtual void onWillSleep() = 0;
    virtual void onWake() = 0;
    // The agent handed charging back to the system as it stops.
    virtual void onHandBack() {}
    // schedules.json changed on disk (another program, an administrator's
    // edit, or the agent's own write).
    virtual void onSchedulesChanged() {}
};

}  // namespace orvano
