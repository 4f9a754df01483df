/*
 * Keeps the tray menu in step with the agent and carries out its clicks: the menu is rebuilt from
 * the agent's view when this is built and again on each change the agent reports, and each clicked
 * entry goes to the agent or the launcher, with any refusal shown as a notification.
 */
#include "OrvanoSession/TrayController.hpp"

#include "OrvanoApp/Translate.hpp"

namespace orvano {

// menu_ is declared last, so agent_, launcher_ and notifier_ are already set when its click
// callback can first reach perform().
TrayController::TrayController(sd_bus* bus, AgentLink& agent, WindowLauncher& launcher,
                               DesktopNotifier& notifier)
    : agent_(agent),
      launcher_(launcher),
      notifier_(notifier),
      menu_(bus, [this](const MenuEntry& entry) { perform(entry); }) {
    // Shows the current state at once rather than waiting for the agent's first change.
    menu_.show(trayMenu(agent_.view()));
    agent_.onChange([this] { menu_.show(trayMenu(agent_.view())); });
}

void TrayController::perform(const MenuEntry& entry) {
    auto done = [this](const Status& status) {
        if (!status) {
            notifier_.show(_("Orvano"), status.error().description, WindowLauncher::applicationId);
        }
    };
    // A call refused because too many are unanswered is dropped: the user
    // clicked faster than the agent answers.
    switch (entry.action) {
        case MenuAction::setLimit:
            // A click on the radio item that is already on sends nothing.
            if (!entry.checked) {
                agent_.setLimit(entry.limit, done);
            }
            break;
        case MenuAction::startTopUp:
            agent_.startTopUp(done);
            break;
        case MenuAction::startCalibration:
            agent_.startCalibration(done);
            break;
        case MenuAction::cancelSession:
            agent_.cancelSession(done);
            break;
        case MenuAction::openWindow:
            // open()'s false, meaning an open is already under way, is ignored.
            launcher_.open();
            break;
        case MenuAction::none:
            break;
    }
}

}  // namespace orvano
