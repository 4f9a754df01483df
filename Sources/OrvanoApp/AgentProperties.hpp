#pragma once

// The agent's published state, as its D-Bus properties carry it, and the one
// reader of those properties for every client (orvanoctl, the tray, tests).

#include <cstdint>
#include <string>
#include <vector>

#include "OrvanoCore/Models.hpp"

struct sd_bus_message;

namespace orvano {

// Everything the agent publishes as properties. Numbers the agent reports as
// unknown keep its -1 (or 0 for `sessionSince`).
struct AgentProperties {
    // The stored settings (ChargeLight is settings.json's magsafeLED).
    ChargeSettings settings;
    // Keys of settings.json the administrator's policy locks.
    std::vector<std::string> managedSettings;

    std::int64_t limitInForce = -1;
    std::string helperStatus;  // "" when the helper does not answer
    std::string reason;
    std::int64_t percent = -1;
    bool pluggedIn = false;
    bool hasBattery = false;
    std::string controlMethod;  // "" when none
    bool canDischarge = false;
    bool hasChargeLight = false;
    std::string session;  // "", "topUp" or "calibration"
    std::string calibrationPhase;
    std::uint64_t sessionSince = 0;  // seconds since the epoch
    bool holdsHeartbeat = false;
    // Adaptive charging (settings.adaptive is whether it is on): "off",
    // "learning", "waiting", "charging" or "full"; when the battery is meant to
    // be full (seconds since the epoch, 0 when none); the agent's sentence.
    std::string adaptiveState;
    std::uint64_t adaptiveFullBy = 0;
    std::string adaptiveSummary;

    bool operator==(const AgentProperties&) const = default;
};

// What one properties message may make a client keep, whoever sent it: the
// bus bounds a message to 128 MiB, far more than these need.
inline constexpr int agentPropertiesMaximumEntries = 64;
inline constexpr std::size_t agentPropertyMaximumTextBytes = 1024;
inline constexpr std::size_t agentPropertyMaximumKeys = 16;

// Reads the a{sv} the message is at (GetAll's answer, or PropertiesChanged's
// dictionary of changed values) over `properties`: a known name with its
// expected type is kept, texts made inert and cut to their bound; anything
// else, and entries past the bound, are skipped. Returns sd-bus's negative
// errno when the message is malformed (`properties` may then be partly
// written), otherwise >= 0.
int readAgentProperties(sd_bus_message* message, AgentProperties& properties);

}  // namespace orvano
