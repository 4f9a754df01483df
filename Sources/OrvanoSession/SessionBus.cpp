#include "OrvanoSession/SessionBus.hpp"

#include <unistd.h>

#include <cstring>

#include "OrvanoCore/InertText.hpp"

namespace orvano {

namespace {

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";

}  // namespace

bool DesktopNotifier::show(const Notice& notice) {
    // A server that reads body markup must show the words as words.
    const std::string body = markupEscaped(notice.body);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // app_name, replaces_id, app_icon, summary, body, actions, hints, timeout
    int r = sd_bus_call_method(bus_, "org.freedesktop.Notifications",
                               "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               "Notify", &error, &reply, "susssasa{sv}i", "Orvano", 0U,
                               notice.icon.c_str(), notice.summary.c_str(), body.c_str(), 0, 0, -1);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r >= 0;
}

TrayItem::TrayItem(sd_bus* bus) : bus_(bus) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", property, 0, 0),
        SD_BUS_PROPERTY("Id", "s", property, 0, 0),
        SD_BUS_PROPERTY("Title", "s", property, 0, 0),
        SD_BUS_PROPERTY("Status", "s", property, 0, 0),
        SD_BUS_PROPERTY("WindowId", "i", property, 0, 0),
        SD_BUS_PROPERTY("IconName", "s", property, 0, 0),
        SD_BUS_PROPERTY("OverlayIconName", "s", property, 0, 0),
        SD_BUS_PROPERTY("AttentionIconName", "s", property, 0, 0),
        SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", property, 0, 0),
        SD_BUS_PROPERTY("ItemIsMenu", "b", property, 0, 0),
        SD_BUS_METHOD("Activate", "ii", "", ignore, 0),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore, 0),
        SD_BUS_METHOD("ContextMenu", "ii", "", ignore, 0),
        SD_BUS_METHOD("Scroll", "is", "", ignore, 0),
        SD_BUS_SIGNAL("NewTitle", "", 0),
        SD_BUS_SIGNAL("NewIcon", "", 0),
        SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
        SD_BUS_SIGNAL("NewToolTip", "", 0),
        SD_BUS_SIGNAL("NewStatus", "s", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_add_object_vtable(bus_, &objectSlot_, objectPath, itemInterface, vtable, this);
    // The name hosts expect of an item: org.kde.StatusNotifierItem-PID-ID.
    serviceName_ = std::string(itemInterface) + "-" + std::to_string(getpid()) + "-1";
    sd_bus_request_name(bus_, serviceName_.c_str(), 0);
    sd_bus_match_signal(bus_, &matchSlot_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "NameOwnerChanged", ownerChanged, this);
    registerWithWatcher();
}

TrayItem::~TrayItem() {
    sd_bus_slot_unref(matchSlot_);
    sd_bus_slot_unref(objectSlot_);
    sd_bus_release_name(bus_, serviceName_.c_str());
}

void TrayItem::registerWithWatcher() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus_, watcherName, "/StatusNotifierWatcher", watcherName,
                               "RegisterStatusNotifierItem", &error, nullptr, "s",
                               serviceName_.c_str());
    sd_bus_error_free(&error);
    registered_ = r >= 0;
}

int TrayItem::ownerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0) {
        return 0;
    }
    if (std::strcmp(name, watcherName) == 0 && after != nullptr && after[0] != '\0') {
        static_cast<TrayItem*>(userdata)->registerWithWatcher();
    }
    return 0;
}

int TrayItem::ignore(sd_bus_message* message, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(message, "");
}

int TrayItem::property(sd_bus*, const char*, const char*, const char* property,
                       sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const auto* item = static_cast<const TrayItem*>(userdata);
    const PanelStatus& s = item->status_;
    const std::string name = property;
    if (name == "Category") {
        return sd_bus_message_append(reply, "s", "Hardware");
    }
    if (name == "Id") {
        return sd_bus_message_append(reply, "s", "orvano");
    }
    if (name == "Title") {
        return sd_bus_message_append(reply, "s", "Orvano");
    }
    if (name == "Status") {
        return sd_bus_message_append(reply, "s", "Active");
    }
    if (name == "WindowId") {
        return sd_bus_message_append(reply, "i", 0);
    }
    if (name == "IconName") {
        return sd_bus_message_append(reply, "s", s.iconName.c_str());
    }
    if (name == "OverlayIconName") {
        return sd_bus_message_append(reply, "s", s.overlayIcon.c_str());
    }
    if (name == "AttentionIconName") {
        return sd_bus_message_append(reply, "s", "");
    }
    if (name == "ItemIsMenu") {
        return sd_bus_message_append(reply, "b", 0);
    }
    // ToolTip: icon name, icon pixmaps (none), title, text.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) {
        r = sd_bus_message_append(reply, "s", s.iconName.c_str());
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) {
        r = sd_bus_message_append(reply, "ss", s.text.c_str(), s.tooltip.c_str());
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    return r;
}

void TrayItem::show(const PanelStatus& status) {
    if (status == status_) {
        return;
    }
    const bool icon = status.iconName != status_.iconName;
    const bool overlay = status.overlayIcon != status_.overlayIcon;
    const bool tip = status.text != status_.text || status.tooltip != status_.tooltip;
    status_ = status;
    if (icon) {
        sd_bus_emit_signal(bus_, objectPath, itemInterface, "NewIcon", "");
    }
    if (overlay) {
        sd_bus_emit_signal(bus_, objectPath, itemInterface, "NewOverlayIcon", "");
    }
    if (tip) {
        sd_bus_emit_signal(bus_, objectPath, itemInterface, "NewToolTip", "");
    }
}

}  // namespace orvano
