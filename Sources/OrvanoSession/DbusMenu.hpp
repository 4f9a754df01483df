#pragma once

// The tray item's menu served as com.canonical.dbusmenu (the menu protocol
// StatusNotifierItem hosts read) on the session bus. It serves the entries
// last given to show(); a change of entries or of their order is a new
// layout revision (LayoutUpdated), a change of labels or states only
// ItemsPropertiesUpdated. A "clicked" event on a sensitive entry goes to the
// click handler.
//
// Any program of the user may call it, so what a caller sends is bounded:
// at most maxNames property names of at most maxNameBytes each, maxIds ids
// and maxEvents events a call; an unknown id is an error, never an action.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "OrvanoSession/TrayMenu.hpp"

namespace orvano {

class DbusMenu {
  public:
    static constexpr const char* objectPath = "/MenuBar";
    static constexpr const char* interface = "com.canonical.dbusmenu";
    static constexpr std::size_t maxNames = 32;
    static constexpr std::size_t maxNameBytes = 64;
    static constexpr std::size_t maxIds = 64;
    static constexpr std::size_t maxEvents = 64;

    using Click = std::function<void(const MenuEntry&)>;

    DbusMenu(sd_bus* bus, Click click);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    void show(std::vector<MenuEntry> menu);
    const std::vector<MenuEntry>& entries() const { return menu_; }
    std::uint32_t revision() const { return revision_; }

  private:
    static int getLayout(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int getGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int getProperty(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int event(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int eventGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int aboutToShow(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int aboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int property(sd_bus* bus, const char* path, const char* interface, const char* property,
                        sd_bus_message* reply, void* userdata, sd_bus_error* error);
    // False when `id` is not an entry.
    bool clicked(std::int32_t id);

    sd_bus* bus_;
    Click click_;
    sd_bus_slot* slot_ = nullptr;
    std::vector<MenuEntry> menu_;
    std::uint32_t revision_ = 1;
};

}  // namespace orvano
