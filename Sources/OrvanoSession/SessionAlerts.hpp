#pragma once

// Which desktop notifications are due, and their words. Pure: the battery,
// the helper's answer, the user's enabled set and the time come in; the
// times each alert last fired are kept here between checks so that an alert
// repeats at most once per cooldown.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvanoCore/Alerts.hpp"
#include "OrvanoCore/BatteryInfo.hpp"
#include "OrvanoCore/Protocol.hpp"

namespace orvano {

struct SessionInput {
    Date now;
    BatteryInfo battery;
    std::optional<HelperStatus> helper;  // absent when the helper did not answer
    bool helperRefused = false;          // it closed the connection unanswered
    std::set<AlertKind> enabled;
};

struct Notice {
    AlertKind kind;
    std::string summary;
    std::string body;
    std::string icon;  // freedesktop icon name
    bool operator==(const Notice&) const = default;
};

Notice noticeFor(AlertKind kind, const SessionInput& input);

class AlertCooldown {
  public:
    // The alerts to show now; each one returned is taken as shown.
    std::vector<Notice> due(const SessionInput& input);

  private:
    std::map<AlertKind, Date> lastFired_;
};

}  // namespace orvano
