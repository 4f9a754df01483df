#pragma once

// The human-readable forms of the helper's replies. Pure; plain ASCII.

#include <string>

#include "OrvanoCore/Protocol.hpp"
#include "OrvanoCore/Session.hpp"

namespace orvano {

// Several labelled lines, each ending in a line feed.
std::string describeStatus(const HelperStatus& status);
std::string describeSelfTest(const SelfTestResult& result);

// One line without a line feed, for watch: the status, the outputs and the
// session.
std::string statusLine(const HelperStatus& status);
// "holding at the target", "on battery", ...
std::string_view statusMeaning(ChargeStatus status);

// "none", "top-up (waiting to be plugged in)", "calibration: holdFull since
// 2026-12-13 09:15:04 UTC", ...
std::string describeSession(const SessionState& session);

// A point in time as "YYYY-MM-DD HH:MM:SS UTC"; a value no calendar can show
// (not finite, or out of range) as its number of seconds since 1970.
std::string describeDate(Date date);

}  // namespace orvano
