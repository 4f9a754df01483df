#pragma once

// What `orvanoctl status` and `settings` show beyond the helper's own reply:
// the limit in force, the battery, the control method, the agent, and why
// the helper is not controlling. Pure; plain ASCII.

#include <optional>
#include <string>

#include "OrvanoApp/AgentPresence.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Policy.hpp"
#include "OrvanoCore/Protocol.hpp"
#include "OrvanoLinux/ChargeControlProbe.hpp"
#include "OrvanoLinux/PowerSupplySnapshot.hpp"

namespace orvano {

// Everything `orvanoctl status` tells besides the helper's own reply.
struct StatusContext {
    // The battery's charge and the adapter, from the kernel.
    PowerSupplySnapshot supplies;
    // How this machine's batteries can be controlled (the probe).
    MachineControl control;
    // The machine's stored settings; absent when none are stored.
    std::optional<ChargeSettings> stored;
    bool agentRunning = false;
    std::optional<AgentState> agent;
    // The settings this user last sent with apply or watch, when any: without
    // the agent, the limit in force is likely theirs.
    std::optional<ChargeSettings> ownApplied;
    // The administrator's policy: its locked keys are shown as managed.
    Policy policy;
    // The running agent's sentence for adaptive charging; empty when it is
    // off or the agent does not answer.
    std::string adaptiveSummary;
};

// The helper's state with the limit in force, the battery, the control
// method, the agent, and when the helper is not controlling, why.
std::string describeStatus(const HelperStatus& status, const StatusContext& context);

// The stored settings, one labelled line each.
std::string describeSettings(const ChargeSettings& settings);

}  // namespace orvano
