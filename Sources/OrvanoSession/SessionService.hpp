#pragma once

// One round of the session service: the tray shows the current state, and
// each alert that is due (enabled, its condition met, its cooldown over) is
// shown once as a desktop notification.

#include "OrvanoSession/SessionAlerts.hpp"
#include "OrvanoSession/SessionBus.hpp"

namespace orvano {

struct RoundResult {
    PanelStatus panel;
    std::vector<Notice> shown;  // the notices the daemon took
};

RoundResult runRound(const SessionInput& input, AlertCooldown& cooldown, DesktopNotifier& notifier,
                     TrayItem* tray);

}  // namespace orvano
