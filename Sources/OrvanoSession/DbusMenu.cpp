/*
 * Serves a dbusmenu object from a flat list of MenuEntry items under root id 0. show() swaps in a
 * new list and tells hosts either LayoutUpdated (bumping revision_) when ids or separators moved,
 * or ItemsPropertiesUpdated with just the changed and removed properties. The method handlers read
 * menu_ and build replies from propertiesOf or rootProperties through appendProperties and
 * appendItem. Caller input is bounded by maxNames, maxNameBytes, maxIds and maxEvents. Every click
 * goes through clicked(), which forwards only enabled, non-separator entries to click_. Each
 * builder threads sd-bus's return code through r, so the first failure skips the steps after it.
 */
#include "OrvanoSession/DbusMenu.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "OrvanoApp/BusReply.hpp"

namespace orvano {

namespace {

using Value = std::variant<std::string, bool, std::int32_t>;
using Properties = std::vector<std::pair<std::string, Value>>;

// Returned for ids or property names that do not exist.
constexpr const char* invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
// Returned when a caller sends more names, longer names, more ids or more events than the bounds
// allow.
constexpr const char* limitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";

// An entry's properties in dbusmenu's words; defaults are left out as the
// protocol allows, except "enabled", which hosts handle best when present.
Properties propertiesOf(const MenuEntry& entry) {
    Properties properties;
    // A separator carries only its type. Example: a checked radio entry yields label, enabled,
    // toggle-type "radio" and toggle-state 1, plus icon-name only when it has one.
    if (entry.separator) {
        properties.emplace_back("type", std::string("separator"));
        return properties;
    }
    properties.emplace_back("label", entry.label);
    properties.emplace_back("enabled", entry.enabled);
    if (!entry.iconName.empty()) {
        properties.emplace_back("icon-name", entry.iconName);
    }
    if (entry.radio) {
        properties.emplace_back("toggle-type", std::string("radio"));
        properties.emplace_back("toggle-state", std::int32_t{entry.checked ? 1 : 0});
    }
    return properties;
}

Properties rootProperties() {
    // The root, id 0, has one property: its children show as a submenu.
    return {{"children-display", std::string("submenu")}};
}

int appendValue(sd_bus_message* m, const Value& value) {
    // Each value goes into a variant under its own signature; the bool is passed as int because
    // sd-bus reads "b" arguments as int.
    if (const auto* text = std::get_if<std::string>(&value)) {
        return sd_bus_message_append(m, "v", "s", text->c_str());
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return sd_bus_message_append(m, "v", "b", static_cast<int>(*flag));
    }
    return sd_bus_message_append(m, "v", "i", std::get<std::int32_t>(value));
}

// a{sv}, only the names in `wanted` when it is not empty.
int appendProperties(sd_bus_message* m, const Properties& properties,
                     const std::vector<std::string>& wanted) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    // After the first failure the loop stops and that code is returned without closing the array.
    for (const auto& [name, value] : properties) {
        if (r < 0) {
            break;
        }
        // Example: wanted {"label"} keeps only label; an empty wanted keeps every property.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end()) {
            continue;
        }
        if ((r = sd_bus_message_open_container(m, 'e', "sv")) >= 0 &&
            (r = sd_bus_message_append(m, "s", name.c_str())) >= 0 &&
            (r = appendValue(m, value)) >= 0) {
            r = sd_bus_message_close_container(m);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// (ia{sv}av) for one entry, without children.
int appendItem(sd_bus_message* m, std::int32_t id, const Properties& properties,
               const std::vector<std::string>& wanted) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) {
        r = sd_bus_message_append(m, "i", id);
    }
    if (r >= 0) {
        r = appendProperties(m, properties, wanted);
    }
    if (r >= 0) {
        // The children array is always empty: these entries have no children.
        r = sd_bus_message_append(m, "av", 0);
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// The property names a caller asks for, bounded; an Error's name when the
// caller asked for too much.
int readNames(sd_bus_message* m, std::vector<std::string>& names, sd_bus_error* error) {
    // Any name past maxNames or longer than maxNameBytes fails the whole call with LimitsExceeded.
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0) {
        return r;
    }
    const char* name = nullptr;
    // Reading returns 0 at the array's end, ending the loop cleanly.
    while ((r = sd_bus_message_read(m, "s", &name)) > 0) {
        if (names.size() >= DbusMenu::maxNames ||
            std::string_view(name).size() > DbusMenu::maxNameBytes) {
            return sd_bus_error_set(error, limitsExceeded, "Too many or too long property names");
        }
        names.emplace_back(name);
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

int readIds(sd_bus_message* m, std::vector<std::int32_t>& ids, sd_bus_error* error) {
    const void* data = nullptr;
    size_t bytes = 0;
    // The ids are copied out of the message's buffer. Example: 12 bytes give a count of 3.
    int r = sd_bus_message_read_array(m, 'i', &data, &bytes);
    if (r < 0) {
        return r;
    }
    const std::size_t count = bytes / sizeof(std::int32_t);
    if (count > DbusMenu::maxIds) {
        return sd_bus_error_set(error, limitsExceeded, "Too many ids");
    }
    const auto* first = static_cast<const std::int32_t*>(data);
    ids.assign(first, first + count);
    // Returns 1 as success, like the other readers' positive results.
    return 1;
}

bool sameLayout(const std::vector<MenuEntry>& a, const std::vector<MenuEntry>& b) {
    // Equal only with equal length and the same ids and separator flags in order; labels, states
    // and icons may differ.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const MenuEntry& x, const MenuEntry& y) {
                          return x.id == y.id && x.separator == y.separator;
                      });
}

}  // namespace

DbusMenu::DbusMenu(sd_bus* bus, Click click) : bus_(bus), click_(std::move(click)) {
    // static, so every DbusMenu shares one table; the this pointer given at registration tells
    // objects apart. All four properties are constant and served by property().
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Version", "u", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("TextDirection", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Status", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("IconThemePath", "as", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout, 0),
        SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties, 0),
        SD_BUS_METHOD("GetProperty", "is", "v", getProperty, 0),
        SD_BUS_METHOD("Event", "isvu", "", event, 0),
        SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, 0),
        SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, 0),
        SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, 0),
        SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
        SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
        SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_add_object_vtable(bus_, &slot_, objectPath, interface, vtable, this);
}

DbusMenu::~DbusMenu() {
    sd_bus_slot_unref(slot_);
}

void DbusMenu::show(std::vector<MenuEntry> menu) {
    // An identical menu sends nothing.
    if (menu == menu_) {
        return;
    }
    // A new layout replaces everything; LayoutUpdated names parent 0, so hosts fetch the whole
    // menu again through GetLayout.
    if (!sameLayout(menu, menu_)) {
        menu_ = std::move(menu);
        ++revision_;
        sd_bus_emit_signal(bus_, objectPath, interface, "LayoutUpdated", "ui", revision_, 0);
        return;
    }
    // The same entries in the same order: send only what changed.
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(bus_, &m, objectPath, interface, "ItemsPropertiesUpdated");
    if (r >= 0) {
        r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
    }
    std::vector<std::pair<std::int32_t, std::vector<std::string>>> removed;
    for (std::size_t i = 0; r >= 0 && i < menu.size(); ++i) {
        if (menu[i] == menu_[i]) {
            continue;
        }
        const Properties before = propertiesOf(menu_[i]);
        const Properties after = propertiesOf(menu[i]);
        Properties changed;
        // changed holds properties that are new or have a new value; gone holds names that
        // disappeared. Example: an entry that stops being radio loses toggle-type and
        // toggle-state.
        for (const auto& property : after) {
            if (std::find(before.begin(), before.end(), property) == before.end()) {
                changed.push_back(property);
            }
        }
        std::vector<std::string> gone;
        for (const auto& [name, value] : before) {
            auto same = [&](const auto& p) { return p.first == name; };
            if (std::none_of(after.begin(), after.end(), same)) {
                gone.push_back(name);
            }
        }
        if (!gone.empty()) {
            removed.emplace_back(menu[i].id, std::move(gone));
        }
        // An entry whose only change is a removal still gets an empty dictionary here.
        if ((r = sd_bus_message_open_container(m, 'r', "ia{sv}")) >= 0 &&
            (r = sd_bus_message_append(m, "i", menu[i].id)) >= 0 &&
            (r = appendProperties(m, changed, {})) >= 0) {
            r = sd_bus_message_close_container(m);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(m, 'a', "(ias)");
    }
    // The second array lists each entry's removed property names.
    for (const auto& [id, names] : removed) {
        if (r >= 0 && (r = sd_bus_message_open_container(m, 'r', "ias")) >= 0 &&
            (r = sd_bus_message_append(m, "i", id)) >= 0 &&
            (r = sd_bus_message_open_container(m, 'a', "s")) >= 0) {
            for (const auto& name : names) {
                if (r >= 0) {
                    r = sd_bus_message_append(m, "s", name.c_str());
                }
            }
            if (r >= 0 && (r = sd_bus_message_close_container(m)) >= 0) {
                r = sd_bus_message_close_container(m);
            }
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    // menu_ takes the new list even if the signal could not be built; hosts then see the new
    // values only when they ask.
    menu_ = std::move(menu);
    if (r >= 0) {
        sd_bus_send(bus_, m, nullptr);
    }
    sd_bus_message_unref(m);
}

int DbusMenu::getLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DbusMenu*>(userdata);
    std::int32_t parent = 0;
    std::int32_t depth = 0;
    std::vector<std::string> names;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0 || (r = readNames(m, names, error)) < 0) {
        return r;
    }
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) {
        return r;
    }
    r = sd_bus_message_append(reply, "u", self->revision_);
    // A nonzero parent gives that entry alone, without children. An unknown parent frees the reply
    // and fails with InvalidArgs.
    if (parent != 0) {
        // An entry has no children here.
        const MenuEntry* entry = findEntry(self->menu_, parent);
        if (entry == nullptr) {
            sd_bus_message_unref(reply);
            return sd_bus_error_set(error, invalidArgs, "No such menu item");
        }
        if (r >= 0) {
            r = appendItem(reply, parent, propertiesOf(*entry), names);
        }
    } else {
        // The root with its properties, then one variant per entry. Depth 0 returns the root
        // alone; any other depth, -1 included, lists every entry.
        if (r >= 0 && (r = sd_bus_message_open_container(reply, 'r', "ia{sv}av")) >= 0 &&
            (r = sd_bus_message_append(reply, "i", 0)) >= 0 &&
            (r = appendProperties(reply, rootProperties(), names)) >= 0) {
            r = sd_bus_message_open_container(reply, 'a', "v");
        }
        for (const auto& entry : self->menu_) {
            if (r < 0 || depth == 0) {
                break;
            }
            if ((r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)")) >= 0 &&
                (r = appendItem(reply, entry.id, propertiesOf(entry), names)) >= 0) {
                r = sd_bus_message_close_container(reply);
            }
        }
        // Closes the children array, then the root's struct.
        if (r >= 0 && (r = sd_bus_message_close_container(reply)) >= 0) {
            r = sd_bus_message_close_container(reply);
        }
    }
    return sendReply(reply, r);
}

int DbusMenu::getGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DbusMenu*>(userdata);
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
    int r = readIds(m, ids, error);
    if (r < 0 || (r = readNames(m, names, error)) < 0) {
        return r;
    }
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) {
        return r;
    }
    r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::int32_t id : ids) {
        const MenuEntry* entry = findEntry(self->menu_, id);
        // Unknown ids are skipped, not refused; id 0 gets the root's properties.
        if (r < 0 || (entry == nullptr && id != 0)) {
            continue;
        }
        if ((r = sd_bus_message_open_container(reply, 'r', "ia{sv}")) >= 0 &&
            (r = sd_bus_message_append(reply, "i", id)) >= 0 &&
            (r = appendProperties(reply, entry ? propertiesOf(*entry) : rootProperties(), names)) >=
                0) {
            r = sd_bus_message_close_container(reply);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    return sendReply(reply, r);
}

int DbusMenu::getProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DbusMenu*>(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) {
        return r;
    }
    const MenuEntry* entry = findEntry(self->menu_, id);
    // Id 0 has no entry and stands for the root.
    if (entry == nullptr && id != 0) {
        return sd_bus_error_set(error, invalidArgs, "No such menu item");
    }
    for (const auto& [key, value] : entry ? propertiesOf(*entry) : rootProperties()) {
        if (key == name) {
            sd_bus_message* reply = nullptr;
            if ((r = sd_bus_message_new_method_return(m, &reply)) >= 0) {
                r = appendValue(reply, value);
            }
            return sendReply(reply, r);
        }
    }
    // Also reached for a default property left out of propertiesOf, such as icon-name when the
    // entry has none.
    return sd_bus_error_set(error, invalidArgs, "No such property");
}

bool DbusMenu::clicked(std::int32_t id) {
    const MenuEntry* entry = findEntry(menu_, id);
    // Unknown ids return false. Disabled entries and separators return true without calling the
    // handler.
    if (entry == nullptr) {
        return false;
    }
    if (entry->enabled && !entry->separator && click_) {
        // A copy: the handler may change the menu.
        const MenuEntry copy = *entry;
        click_(copy);
    }
    return true;
}

int DbusMenu::event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DbusMenu*>(userdata);
    std::int32_t id = 0;
    const char* kind = nullptr;
    std::uint32_t timestamp = 0;
    int r = sd_bus_message_read(m, "is", &id, &kind);
    // The event's data variant is skipped; the timestamp is read and not used.
    if (r < 0 || (r = sd_bus_message_skip(m, "v")) < 0 ||
        (r = sd_bus_message_read(m, "u", &timestamp)) < 0) {
        return r;
    }
    if (findEntry(self->menu_, id) == nullptr) {
        return sd_bus_error_set(error, invalidArgs, "No such menu item");
    }
    // Only "clicked" is acted on; other known kinds get an empty reply.
    if (std::string_view(kind) == "clicked") {
        self->clicked(id);
    }
    return sd_bus_reply_method_return(m, "");
}

int DbusMenu::eventGroup(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DbusMenu*>(userdata);
    // All read and bounded first, then acted on: a call that asks too much
    // does nothing.
    std::vector<std::int32_t> clicks;
    std::vector<std::int32_t> unknown;
    std::size_t events = 0;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        // Checked per event, so once past maxEvents the call fails before any click has run.
        if (++events > maxEvents) {
            return sd_bus_error_set(error, limitsExceeded, "Too many events");
        }
        std::int32_t id = 0;
        const char* kind = nullptr;
        std::uint32_t timestamp = 0;
        if ((r = sd_bus_message_read(m, "is", &id, &kind)) < 0 ||
            (r = sd_bus_message_skip(m, "v")) < 0 ||
            (r = sd_bus_message_read(m, "u", &timestamp)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        if (findEntry(self->menu_, id) == nullptr) {
            unknown.push_back(id);
        } else if (std::string_view(kind) == "clicked") {
            clicks.push_back(id);
        }
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
        return r;
    }
    // Fails only when every event named an unknown id. Example: 3 events with 1 unknown run the 2
    // known clicks and return the unknown id. With no events, the call succeeds with an empty
    // list.
    if (!unknown.empty() && unknown.size() == events) {
        return sd_bus_error_set(error, invalidArgs, "No such menu item");
    }
    for (std::int32_t id : clicks) {
        self->clicked(id);
    }
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) >= 0) {
        r = sd_bus_message_append_array(reply, 'i', unknown.data(),
                                        unknown.size() * sizeof(std::int32_t));
    }
    return sendReply(reply, r);
}

int DbusMenu::aboutToShow(sd_bus_message* m, void*, sd_bus_error*) {
    // The menu is always current: nothing to update before it opens.
    return sd_bus_reply_method_return(m, "b", 0);
}

int DbusMenu::aboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<DbusMenu*>(userdata);
    std::vector<std::int32_t> ids;
    int r = readIds(m, ids, error);
    if (r < 0) {
        return r;
    }
    std::vector<std::int32_t> unknown;
    for (std::int32_t id : ids) {
        // Id 0, the root, is never unknown. The reply's first array, of entries needing updates,
        // is always empty.
        if (id != 0 && findEntry(self->menu_, id) == nullptr) {
            unknown.push_back(id);
        }
    }
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) >= 0 &&
        (r = sd_bus_message_append(reply, "ai", 0)) >= 0) {
        r = sd_bus_message_append_array(reply, 'i', unknown.data(),
                                        unknown.size() * sizeof(std::int32_t));
    }
    return sendReply(reply, r);
}

int DbusMenu::property(sd_bus*, const char*, const char*, const char* property,
                       sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string_view name = property;
    if (name == "Version") {
        // Serves every property in the vtable. Anything besides these three, that is
        // IconThemePath, gets an empty string array.
        return sd_bus_message_append(reply, "u", 3U);
    }
    if (name == "TextDirection") {
        return sd_bus_message_append(reply, "s", "ltr");
    }
    if (name == "Status") {
        return sd_bus_message_append(reply, "s", "normal");
    }
    return sd_bus_message_append(reply, "as", 0);
}

}  // namespace orvano
