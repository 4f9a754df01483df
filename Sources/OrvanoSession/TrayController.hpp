#pragma once

// The tray's menu kept to the agent's state and its clicks carried out: the
// DbusMenu shows trayMenu(agent.view()) after every change the agent
// signals; a preset sets the limit, the session entries start or stop a
// top-up or a calibration, "Open Orvano" opens the window. When the agent
// refuses, its sentence is shown as a desktop notification.

#include <systemd/sd-bus.h>

#include "OrvanoSession/AgentLink.hpp"
#include "OrvanoSession/DbusMenu.hpp"
#include "OrvanoSession/SessionBus.hpp"
#include "OrvanoSession/WindowLauncher.hpp"

namespace orvano {

class TrayController {
  public:
    // `bus` is the session bus; the others outlive this.
    TrayController(sd_bus* bus, AgentLink& agent, WindowLauncher& launcher,
                   DesktopNotifier& notifier);
    TrayController(const TrayController&) = delete;
    TrayController& operator=(const TrayController&) = delete;

    const DbusMenu& menu() const { return menu_; }

  private:
    void perform(const MenuEntry& entry);

    AgentLink& agent_;
    WindowLauncher& launcher_;
    DesktopNotifier& notifier_;
    DbusMenu menu_;
};

}  // namespace orvano
