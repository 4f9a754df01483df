#pragma once

// The properties org.orvano.Agent1 publishes, as plain values: what a client
// of the API last read. The window fills it from its D-Bus proxy; the view
// models take it (absent when no agent serves the API).

#include <cstdint>
#include <string>
#include <vector>

#include "OrvanoCore/Models.hpp"

namespace orvano {

struct AgentSnapshot {
    ChargeSettings settings;           // Limit … LowPowerThreshold
    std::vector<std::string> managed;  // settings.json keys the policy locks
    std::int64_t limitInForce = -1;    // -1 when nothing is held
    std::string helperStatus;          // ChargeStatus word; "" when the helper does not answer
    std::string reason;                // the agent's sentence
    std::int64_t percent = -1;         // -1 when unknown
    bool pluggedIn = false;
    bool hasBattery = true;
    std::string controlMethod;  // "" when none
    bool canDischarge = false;
    bool hasChargeLight = false;
    std::string session;             // "", "topUp" or "calibration"
    std::string calibrationPhase;    // CalibrationPhase word; "" outside a calibration
    std::uint64_t sessionSince = 0;  // seconds since the epoch; 0 when none
    bool holdsHeartbeat = false;

    bool operator==(const AgentSnapshot&) const = default;
};

}  // namespace orvano
