#pragma once

// Who may change the machine while the root agent keeps it.
//
// The system agent runs as root and keeps the machine's settings: it applies
// what the administrator stored and sends a heartbeat every few seconds. While
// it does, a peer that is not root may read the status and send heartbeats,
// but may not change the machine: its apply, restore, self test or uninstall
// would undo the agent's work behind the administrator's back (until the
// agent's next apply, or for good). The fence is here, in the helper, because
// every client is the user's own to change; only the peer's uid, which the
// kernel tells, decides.
//
// Where the package installed the helper, a peer that is not root never
// uninstalls it, agent or not: removing the package is the way.
//
// Main thread only, like the controller.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/Heartbeat.hpp"
#include "OrvanoCore/HelperController.hpp"
#include "OrvanoCore/Protocol.hpp"

namespace orvano {

class AgentFence {
  public:
    // The refusals, each the error response's sentence.
    static constexpr std::string_view agentKeepsSettings =
        "The Orvano agent keeps this machine's settings: change them with orvanoctl set or the "
        "Orvano application.";
    static constexpr std::string_view agentKeepsSelfTest =
        "The Orvano agent keeps this machine's settings: run the self test as root (sudo "
        "orvanoctl self-test).";
    static constexpr std::string_view packageKeepsHelper =
        "The orvano package installed this helper: remove the package to remove it (sudo apt "
        "remove orvano).";

    // Notes a request from root. A heartbeat or an apply (both keep the
    // controller's heartbeat) raises the fence for the controller's heartbeat
    // time-out; a restore or an uninstall, root handing charging back, lowers
    // it at once.
    void noteRootRequest(const Request& request, double awakeTime);

    // Whether root has kept the heartbeat within its time-out.
    bool agentHolds(double awakeTime) const;

    // The refusal for `request` from a peer of `uid`, or absent when it may
    // go ahead. `installedByPackage` is asked only for an uninstall from a
    // peer that is not root.
    std::optional<std::string> refusal(const Request& request, uid_t uid, double awakeTime,
                                       const std::function<bool()>& installedByPackage) const;

  private:
    HeartbeatWatch rootHeartbeat_{HelperController::heartbeatTimeout};
};

}  // namespace orvano
