/*
 * Talks to the user's session bus in two roles. DesktopNotifier sends Notify calls asynchronously
 * and keeps each call's slot in pending_ until its reply comes back. TrayItem exports
 * StatusNotifierItem properties and methods from status_ and signals hosts when the icon or
 * tooltip changes. It registers with the watcher at construction and again whenever the watcher
 * name gains an owner. All replies arrive through callbacks, which identify their object by the
 * userdata `this`, so each object must outlive its bus dispatching.
 */
#include "OrvanoSession/SessionBus.hpp"

#include <unistd.h>

#include <cstring>

#include "OrvanoCore/InertText.hpp"
#include "OrvanoSession/BusGuard.hpp"
#include "OrvanoSession/DbusMenu.hpp"

namespace orvano {

namespace {

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
// Serves both as the Notify desktop-entry hint and as the tooltip's icon name.
constexpr const char* desktopEntry = "org.orvano.Orvano";

}  // namespace

DesktopNotifier::~DesktopNotifier() {
    // Unreferencing a call's slot cancels it, so onReply never runs on a destroyed notifier.
    for (sd_bus_slot* slot : pending_) {
        sd_bus_slot_unref(slot);
    }
}

bool DesktopNotifier::show(const Notice& notice) {
    return show(notice.summary, notice.body, notice.icon);
}

bool DesktopNotifier::show(const std::string& summary, const std::string& body,
                           const std::string& icon) {
    // With 8 calls unanswered, a ninth notice is refused until a reply or time-out frees a place.
    if (pending_.size() >= maxPending) {
        return false;
    }
    // A server that reads body markup must show the words as words.
    const std::string inertBody = markupEscaped(body);
    sd_bus_message* m = nullptr;
    sd_bus_slot* slot = nullptr;
    // app_name, replaces_id, app_icon, summary, body, actions, hints, timeout;
    // the desktop-entry hint lets the daemon show the application's name and
    // icon from its desktop entry.
    int r = sd_bus_message_new_method_call(bus_, &m, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", "Notify");
    if (r >= 0) {
        // The arguments are: replaces_id 0 for a new notice, an empty actions array (count 0), one
        // hint entry whose variant is a string, and a timeout of -1 for the server's default.
        r = sd_bus_message_append(m, "susssasa{sv}i", "Orvano", 0U, icon.c_str(), summary.c_str(),
                                  inertBody.c_str(), 0, 1, "desktop-entry", "s", desktopEntry, -1);
    }
    if (r >= 0) {
        // The slot stays in pending_ so the destructor can cancel the call. On time-out, sd-bus
        // calls onReply with an error message.
        r = sd_bus_call_async(bus_, &slot, m, onReply, this, quickCallMicroseconds);
    }
    // The call keeps its own reference, so the message is released on every path.
    sd_bus_message_unref(m);
    if (r < 0) {
        return false;
    }
    pending_.push_back(slot);
    return true;
}

int DesktopNotifier::onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<DesktopNotifier*>(userdata);
    // The current slot is the one this reply belongs to. It is removed from the list before the
    // unref so the destructor never unrefs it again.
    sd_bus_slot* slot = sd_bus_get_current_slot(sd_bus_message_get_bus(m));
    self->pending_.remove(slot);
    sd_bus_slot_unref(slot);
    // Error replies and time-outs free a place in pending_ but do not count as taken.
    if (!sd_bus_message_is_method_error(m, nullptr)) {
        ++self->taken_;
    }
    return 0;
}

TrayItem::TrayItem(sd_bus* bus, std::function<void()> activate)
    : bus_(bus), activate_(std::move(activate)) {
    // Static and shared by every item; the `this` given at registration selects the instance in
    // each handler.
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
        SD_BUS_PROPERTY("Menu", "o", property, 0, 0),
        SD_BUS_METHOD("Activate", "ii", "", activated, 0),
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
    sd_bus_request_name_async(bus_, nullptr, serviceName_.c_str(), 0, nullptr, nullptr);
    // When the watcher starts or restarts, its NameOwnerChanged signal triggers a fresh
    // registration.
    sd_bus_add_match_async(bus_, &matchSlot_,
                           "type='signal',sender='org.freedesktop.DBus',"
                           "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                           ownerChanged, nullptr, this);
    // With no watcher present this attempt fails, and the match above retries later.
    registerWithWatcher();
}

TrayItem::~TrayItem() {
    // Cancels the pending registration and the signal match before removing the object and
    // releasing the name.
    sd_bus_slot_unref(registerCall_);
    sd_bus_slot_unref(matchSlot_);
    sd_bus_slot_unref(objectSlot_);
    sd_bus_release_name_async(bus_, nullptr, serviceName_.c_str(), nullptr, nullptr);
}

void TrayItem::registerWithWatcher() {
    // A newer attempt replaces one still unanswered.
    registerCall_ = sd_bus_slot_unref(registerCall_);
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, watcherName, "/StatusNotifierWatcher",
                                           watcherName, "RegisterStatusNotifierItem");
    if (r >= 0) {
        r = sd_bus_message_append(m, "s", serviceName_.c_str());
    }
    if (r >= 0) {
        r = sd_bus_call_async(bus_, &registerCall_, m, onRegistered, this, quickCallMicroseconds);
    }
    sd_bus_message_unref(m);
    // Every attempt is counted, including one whose call could not be built or sent.
    ++registrations_;
    // A sent call leaves registered_ as it was until onRegistered decides.
    if (r < 0) {
        registered_ = false;
    }
}

int TrayItem::onRegistered(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TrayItem*>(userdata);
    self->registerCall_ = sd_bus_slot_unref(self->registerCall_);
    // An error reply or a time-out sets false; a plain return sets true.
    self->registered_ = !sd_bus_message_is_method_error(m, nullptr);
    return 0;
}

int TrayItem::ownerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    // Messages that fromBusDriver rejects, and unreadable ones, are dropped with 0 so dispatching
    // continues.
    if (!fromBusDriver(message) ||
        sd_bus_message_read(message, "sss", &name, &before, &after) < 0) {
        return 0;
    }
    // An empty new owner means the watcher left, and there is nothing to register with.
    if (std::strcmp(name, watcherName) == 0 && after[0] != '\0') {
        static_cast<TrayItem*>(userdata)->registerWithWatcher();
    }
    return 0;
}

int TrayItem::activated(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TrayItem*>(userdata);
    // activate_ defaults to empty; the call is still answered.
    if (self->activate_) {
        self->activate_();
    }
    return sd_bus_reply_method_return(message, "");
}

int TrayItem::ignore(sd_bus_message* message, void*, sd_bus_error*) {
    // Replying at once spares the host a wait for its time-out.
    return sd_bus_reply_method_return(message, "");
}

int TrayItem::property(sd_bus*, const char*, const char*, const char* property,
                       sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const auto* item = static_cast<const TrayItem*>(userdata);
    const PanelStatus& s = item->status_;
    // Every name not matched below falls through to ToolTip, the one remaining property in the
    // vtable.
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
    if (name == "Menu") {
        return sd_bus_message_append(reply, "o", DbusMenu::objectPath);
    }
    // ToolTip: icon name (the application's: the item's own icon already shows the
    // charge), icon pixmaps (none), title, text.
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) {
        r = sd_bus_message_append(reply, "s", desktopEntry);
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
    // A negative result from any step is returned to sd-bus as the property's failure.
    return r;
}

void TrayItem::show(const PanelStatus& status) {
    // An identical status sends no signals.
    if (status == status_) {
        return;
    }
    // The differences are taken before status_ is overwritten, since they compare against the old
    // value.
    const bool icon = status.iconName != status_.iconName;
    const bool overlay = status.overlayIcon != status_.overlayIcon;
    const bool tip = status.text != status_.text || status.tooltip != status_.tooltip;
    // Stored before signalling, so a host that reads the properties on a signal gets the new
    // values.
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
