#pragma once

// The session service on the user's D-Bus: desktop notifications through
// org.freedesktop.Notifications, and a tray icon as a StatusNotifierItem
// registered with org.kde.StatusNotifierWatcher (the tray of KDE, GNOME's
// AppIndicator extension, waybar and others). Without a notification daemon
// a notice is dropped; without a watcher there is no icon, and the item
// registers when a watcher appears. Neither is an error.

#include <systemd/sd-bus.h>

#include <string>

#include "OrvanoApp/PanelStatus.hpp"
#include "OrvanoSession/SessionAlerts.hpp"

namespace orvano {

class DesktopNotifier {
  public:
    explicit DesktopNotifier(sd_bus* bus) : bus_(bus) {}
    // True when the notification daemon took it.
    bool show(const Notice& notice);

  private:
    sd_bus* bus_;
};

class TrayItem {
  public:
    // Exports the item on `bus` and registers it when a watcher is there.
    explicit TrayItem(sd_bus* bus);
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // New icon and tooltip; signals the host when they changed.
    void show(const PanelStatus& status);
    // Whether the watcher accepted the item (last attempt).
    bool registered() const { return registered_; }
    const std::string& serviceName() const { return serviceName_; }

    static constexpr const char* objectPath = "/StatusNotifierItem";

  private:
    static int property(sd_bus* bus, const char* path, const char* interface, const char* property,
                        sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int ignore(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int ownerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void registerWithWatcher();

    sd_bus* bus_;
    sd_bus_slot* objectSlot_ = nullptr;
    sd_bus_slot* matchSlot_ = nullptr;
    std::string serviceName_;
    PanelStatus status_;
    bool registered_ = false;
};

}  // namespace orvano
