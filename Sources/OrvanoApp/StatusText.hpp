#pragma once

// The human-readable forms of the helper's replies. Pure; plain ASCII.

#include <string>

#include "OrvanoCore/Protocol.hpp"
#include "OrvanoCore/Session.hpp"

namespace orvano {

// "holding at the target", ... for each status.
std::string_view statusMeaning(ChargeStatus status);
// The same, but "no battery" where the helper says onBattery because the
// machine has none.
std::string_view statusMeaning(ChargeStatus status, bool batteryFound);
// "charging inhibited, adapter on, light green", ...
std::string describeOutput(const ControlOutput& output);
// Appends "Label:   value\n" with the values aligned in one column.
void addLine(std::string& text, std::string_view label, std::string_view value);

// The lines every status view ends with: outputs, session, low-power mode and
// the helper's message when it has one.
void addStateLines(std::string& text, const HelperStatus& status);

// Several labelled lines, each ending in a line feed.
std::string describeStatus(const HelperStatus& status);
std::string describeSelfTest(const SelfTestResult& result);

// One line without a line feed, for watch: the status, the outputs and the
// session.
std::string statusLine(const HelperStatus& status, bool batteryFound = true);

// "none", "top-up (waiting for the adapter)", "calibration: holding at full
// since 2026-12-13 10:15:04 CET", ...
std::string describeSession(const SessionState& session);

// A calibration phase in words: "charging to full", "running down", ...
std::string_view describePhase(CalibrationPhase phase);

// A point in time in the local time zone (TZ, else /etc/localtime) as
// "YYYY-MM-DD HH:MM:SS ZONE"; a value no calendar can show (not finite, or out
// of range) as its number of seconds since 1970.
std::string describeDate(Date date);

}  // namespace orvano
