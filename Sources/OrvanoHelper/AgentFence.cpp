/*
 * Decides, request by request, whether a peer that is not root is refused while root keeps its
 * heartbeat. noteRootRequest feeds the heartbeat watch, agentHolds reads it, and refusal weighs it
 * against the peer's uid and the request kind. Root is never refused, and requests that leave the
 * machine unchanged pass for everyone.
 */
#include "OrvanoHelper/AgentFence.hpp"

namespace orvano {

void AgentFence::noteRootRequest(const Request& request, double awakeTime) {
    if (request.is<Request::Heartbeat>() || request.is<Request::Apply>()) {
        rootHeartbeat_.ping(awakeTime);
    } else if (request.is<Request::RestoreNormal>() || request.is<Request::Uninstall>()) {
        // Resetting lastPing lowers the fence at once instead of waiting out the time-out.
        rootHeartbeat_.lastPing.reset();
    }
}

bool AgentFence::agentHolds(double awakeTime) const {
    return !rootHeartbeat_.expired(awakeTime);
}

std::optional<std::string> AgentFence::refusal(
    const Request& request, uid_t uid, double awakeTime,
    const std::function<bool()>& installedByPackage) const {
    if (uid == 0) {
        return std::nullopt;
    }
    const bool changesTheMachine =
        request.is<Request::Apply>() || request.is<Request::RestoreNormal>() ||
        request.is<Request::SelfTest>() || request.is<Request::Uninstall>();
    if (!changesTheMachine) {
        return std::nullopt;
    }
    // The package check comes before the agent check, so it refuses an uninstall even when no
    // agent holds.
    if (request.is<Request::Uninstall>() && installedByPackage()) {
        return std::string(packageKeepsHelper);
    }
    if (!agentHolds(awakeTime)) {
        return std::nullopt;
    }
    return std::string(request.is<Request::SelfTest>() ? agentKeepsSelfTest : agentKeepsSettings);
}

}  // namespace orvano
