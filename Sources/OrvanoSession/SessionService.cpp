#include "OrvanoSession/SessionService.hpp"

namespace orvano {

RoundResult runRound(const SessionInput& input, AlertCooldown& cooldown, DesktopNotifier& notifier,
                     TrayItem* tray) {
    RoundResult result;
    result.panel = panelStatus(input.helper, input.battery.percent, input.battery.pluggedIn,
                               input.helperRefused);
    if (tray != nullptr) {
        tray->show(result.panel);
    }
    // A notice the daemon did not take still counts as fired: without a
    // daemon, retrying every round would only knock on a closed door.
    for (const auto& notice : cooldown.due(input)) {
        if (notifier.show(notice)) {
            result.shown.push_back(notice);
        }
    }
    return result;
}

}  // namespace orvano
