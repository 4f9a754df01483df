#pragma once

// The session service on the user's D-Bus: desktop notifications through
// org.freedesktop.Notifications, and a tray icon as a StatusNotifierItem
// registered with org.kde.StatusNotifierWatcher (the tray of KDE, GNOME's
// AppIndicator extension, waybar and others), whose menu is the DbusMenu at
// DbusMenu::objectPath. Without a notification daemon a notice is dropped;
// without a watcher there is no icon, and the item registers when a watcher
// appears. Neither is an error.
//
// Nothing here waits for a peer: every call is asynchronous with a short
// time-out, and at most a few are unanswered at once.

#include <systemd/sd-bus.h>

#include <functional>
#include <list>
#include <string>

#include "OrvanoApp/PanelStatus.hpp"
#include "OrvanoSession/SessionAlerts.hpp"

namespace orvano {

class DesktopNotifier {
  public:
    // Notices sent and not yet answered, at most; more are dropped.
    static constexpr std::size_t maxPending = 8;

    explicit DesktopNotifier(sd_bus* bus) : bus_(bus) {}
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // True when the notice was sent to the notification daemon (its answer
    // comes later; taken() counts the ones it took).
    bool show(const Notice& notice);
    bool show(const std::string& summary, const std::string& body, const std::string& icon);
    int taken() const { return taken_; }

  private:
    static int onReply(sd_bus_message* message, void* userdata, sd_bus_error* error);

    sd_bus* bus_;
    std::list<sd_bus_slot*> pending_;
    int taken_ = 0;
};

class TrayItem {
  public:
    // Exports the item on `bus` and registers it when a watcher is there;
    // `activate` runs when the host activates the icon (a click on it).
    explicit TrayItem(sd_bus* bus, std::function<void()> activate = {});
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // New icon and tooltip; signals the host when they changed.
    void show(const PanelStatus& status);
    // Whether the watcher accepted the item (last attempt).
    bool registered() const { return registered_; }
    // How many times the item asked a watcher to take it.
    int registrations() const { return registrations_; }
    const std::string& serviceName() const { return serviceName_; }

    static constexpr const char* objectPath = "/StatusNotifierItem";

  private:
    static int property(sd_bus* bus, const char* path, const char* interface, const char* property,
                        sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int ignore(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int activated(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int ownerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onRegistered(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void registerWithWatcher();

    sd_bus* bus_;
    sd_bus_slot* objectSlot_ = nullptr;
    sd_bus_slot* matchSlot_ = nullptr;
    sd_bus_slot* registerCall_ = nullptr;
    std::function<void()> activate_;
    std::string serviceName_;
    PanelStatus status_;
    bool registered_ = false;
    int registrations_ = 0;
};

}  // namespace orvano
