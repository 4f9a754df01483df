#pragma once

// The human-readable forms of the helper's replies. Pure; plain ASCII.

#include <string>

#include "OrvanoCore/Protocol.hpp"
#include "OrvanoCore/Session.hpp"
#include "OrvanoLinux/AgentPresence.hpp"
#include "OrvanoLinux/PowerSupplySnapshot.hpp"

namespace orvano {

// Several labelled lines, each ending in a line feed.
std::string describeStatus(const HelperStatus& status);
std::string describeSelfTest(const SelfTestResult& result);

// One line without a line feed, for watch: the status, the outputs and the
// session.
std::string statusLine(const HelperStatus& status);

// "none", "top-up (waiting for the adapter)", "calibration: holding at full
// since 2026-12-13 10:15:04 CET", ...
std::string describeSession(const SessionState& session);

// A calibration phase in words: "charging to full", "running down", ...
std::string_view describePhase(CalibrationPhase phase);

// A point in time in the local time zone (TZ, else /etc/localtime) as
// "YYYY-MM-DD HH:MM:SS ZONE"; a value no calendar can show (not finite, or out
// of range) as its number of seconds since 1970.
std::string describeDate(Date date);

// Everything `orvanoctl status` tells besides the helper's own reply.
struct StatusContext {
    // The battery's charge and the adapter, from the kernel.
    PowerSupplySnapshot supplies;
    // Whether this machine's battery driver offers charging control
    // (charge_behaviour with inhibit-charge and force-discharge).
    bool driverOffersControl = false;
    // The machine's stored settings; absent when none are stored.
    std::optional<ChargeSettings> stored;
    bool agentRunning = false;
    std::optional<AgentState> agent;
};

// The helper's state with the limit in force, the battery, the control
// method, the agent, and when the helper is not controlling, why.
std::string describeStatus(const HelperStatus& status, const StatusContext& context);

// The stored settings, one labelled line each.
std::string describeSettings(const ChargeSettings& settings);

}  // namespace orvano
