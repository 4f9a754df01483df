/*
 * Talks to the agent over the system bus through a Gio proxy that is created asynchronously. Once
 * the proxy exists, property changes and name-owner changes both call onChange_. Consumers then
 * read the state through snapshot(), which builds it from the proxy's cached properties. Method
 * calls go through call(): a failure goes to onError_ as the agent's own sentence and is followed
 * by onChange_, so the view redraws from the real state. The schedule list in schedules_ is
 * dropped and fetched again with ListSchedules each time the agent's owner changes.
 */
#include "OrvanoWindow/AgentConnection.hpp"

#include "OrvanoApp/Translate.hpp"

namespace orvano {

namespace {

// Calls may wait on a password dialog: allow minutes, not the default 25 s.
constexpr int callTimeoutMs = 5 * 60 * 1000;

// A property that is missing from the cache, or has another type, gives the fallback. For example,
// a Limit sent as int32 fails the cast to a 64-bit variant and yields the fallback.
template <class T>
T property(const Glib::RefPtr<Gio::DBus::Proxy>& proxy, const char* name, T fallback) {
    Glib::VariantBase value;
    proxy->get_cached_property(value, name);
    if (!value) {
        return fallback;
    }
    try {
        return Glib::VariantBase::cast_dynamic<Glib::Variant<T>>(value).get();
    } catch (const std::bad_cast&) {
        return fallback;
    }
}

// Accepts both int64 and int32 and widens them. Any other type, such as a double 9.0, gives the
// fallback.
std::int64_t variantInt(const Glib::VariantBase& value, std::int64_t fallback) {
    if (value.is_of_type(Glib::VARIANT_TYPE_INT64)) {
        return Glib::VariantBase::cast_dynamic<Glib::Variant<gint64>>(value).get();
    }
    if (value.is_of_type(Glib::VARIANT_TYPE_INT32)) {
        return Glib::VariantBase::cast_dynamic<Glib::Variant<gint32>>(value).get();
    }
    return fallback;
}

// Turns one dictionary from ListSchedules into a rule, or into nothing when the "id" key is
// missing, is not a string, or does not parse as a UUID. Every other key is optional and keeps the
// rule's default when it is absent.
std::optional<ScheduleRule> ruleFrom(const std::map<Glib::ustring, Glib::VariantBase>& entry) {
    ScheduleRule rule;
    auto find = [&](const char* key) -> const Glib::VariantBase* {
        auto it = entry.find(key);
        return it == entry.end() ? nullptr : &it->second;
    };
    const auto* id = find("id");
    if (id == nullptr || !id->is_of_type(Glib::VARIANT_TYPE_STRING)) {
        return std::nullopt;
    }
    auto parsed =
        UUID::parse(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(*id).get().raw());
    if (!parsed) {
        return std::nullopt;
    }
    rule.id = *parsed;
    // An hour or minute that is present but of another integer width still counts; one of any
    // other type becomes 0.
    if (const auto* hour = find("hour")) {
        rule.hour = variantInt(*hour, 0);
    }
    if (const auto* minute = find("minute")) {
        rule.minute = variantInt(*minute, 0);
    }
    // Weekdays are read only as an array of int64. Inserting into a set drops repeated days.
    if (const auto* days = find("weekdays"); days && days->is_of_type(Glib::VariantType("ax"))) {
        for (auto day :
             Glib::VariantBase::cast_dynamic<Glib::Variant<std::vector<gint64>>>(*days).get()) {
            rule.weekdays.insert(day);
        }
    }
    if (const auto* action = find("action");
        action && action->is_of_type(Glib::VARIANT_TYPE_STRING)) {
        // An action string that fromString does not know becomes ScheduleAction::normal.
        rule.action =
            fromString<ScheduleAction>(
                Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(*action).get().raw())
                .value_or(ScheduleAction::normal);
    }
    if (const auto* enabled = find("enabled");
        enabled && enabled->is_of_type(Glib::VARIANT_TYPE_BOOL)) {
        rule.enabled = Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(*enabled).get();
    }
    return rule;
}

}  // namespace

// The error is copied because stripping works in place on a GError. Stripping removes the remote
// error name that GDBus puts before the message, so the user sees only the agent's sentence.
std::string errorSentence(const Glib::Error& error) {
    GError* copy = g_error_copy(error.gobj());
    g_dbus_error_strip_remote_error(copy);
    std::string sentence = copy->message != nullptr ? copy->message : "";
    g_error_free(copy);
    return sentence;
}

AgentConnection::AgentConnection(std::function<void()> onChange,
                                 std::function<void(std::string)> onError)
    : onChange_(std::move(onChange)), onError_(std::move(onError)) {
    // A stopped agent is the administrator's choice: the window never starts
    // it (DO_NOT_AUTO_START), and its calls reach it only while it runs.
    Gio::DBus::Proxy::create_for_bus(
        Gio::DBus::BusType::SYSTEM, agentBusName, agentObjectPath, agentInterface,
        sigc::mem_fun(*this, &AgentConnection::onProxy), Glib::RefPtr<Gio::DBus::InterfaceInfo>{},
        Gio::DBus::ProxyFlags::DO_NOT_AUTO_START);
}

// On failure proxy_ stays null, so snapshot() returns nothing and call() reports that the agent is
// not running.
void AgentConnection::onProxy(const Glib::RefPtr<Gio::AsyncResult>& result) {
    try {
        proxy_ = Gio::DBus::Proxy::create_for_bus_finish(result);
    } catch (const Glib::Error& error) {
        // No system bus at all: the window shows the records and says the
        // agent is missing.
        onChange_();
        return;
    }
    proxy_->signal_properties_changed().connect(
        [this](const Gio::DBus::Proxy::MapChangedProperties&, const std::vector<Glib::ustring>&) {
            onChange_();
        });
    proxy_->property_g_name_owner().signal_changed().connect([this] { ownerChanged(); });
    // Called once directly because the signal fires only on a change, and the agent may already
    // own its name.
    ownerChanged();
}

void AgentConnection::ownerChanged() {
    // The old owner's schedules are dropped at once; a list is fetched only when an owner is
    // present.
    schedules_.clear();
    if (snapshot()) {
        refreshSchedules();
    }
    onChange_();
}

std::optional<AgentProperties> AgentConnection::snapshot() const {
    // With no proxy or no owner there is no state to give; consumers treat nullopt as "no agent".
    if (!proxy_ || proxy_->get_name_owner().empty()) {
        return std::nullopt;
    }
    // Each property the agent does not send keeps AgentProperties' default, or the sentinel named
    // here, such as -1 for Percent.
    AgentProperties s;
    s.settings.limit = property<gint64>(proxy_, "Limit", s.settings.limit);
    s.settings.sailing = property<gint64>(proxy_, "Sailing", s.settings.sailing);
    s.settings.heatProtection = property<bool>(proxy_, "HeatProtection", s.settings.heatProtection);
    s.settings.heatThreshold = property<double>(proxy_, "HeatThreshold", s.settings.heatThreshold);
    s.settings.discharge = property<bool>(proxy_, "Discharge", s.settings.discharge);
    s.settings.magsafeLED = property<bool>(proxy_, "ChargeLight", s.settings.magsafeLED);
    s.settings.autoLowPower = property<bool>(proxy_, "AutoLowPower", s.settings.autoLowPower);
    s.settings.lowPowerThreshold =
        property<gint64>(proxy_, "LowPowerThreshold", s.settings.lowPowerThreshold);
    for (const auto& key : property<std::vector<Glib::ustring>>(proxy_, "ManagedSettings", {})) {
        s.managedSettings.push_back(key.raw());
    }
    s.limitInForce = property<gint64>(proxy_, "LimitInForce", -1);
    s.helperStatus = property<Glib::ustring>(proxy_, "HelperStatus", "").raw();
    s.reason = property<Glib::ustring>(proxy_, "Reason", "").raw();
    s.percent = property<gint64>(proxy_, "Percent", -1);
    s.pluggedIn = property<bool>(proxy_, "PluggedIn", false);
    s.hasBattery = property<bool>(proxy_, "HasBattery", true);
    s.controlMethod = property<Glib::ustring>(proxy_, "ControlMethod", "").raw();
    s.canDischarge = property<bool>(proxy_, "CanDischarge", false);
    s.hasChargeLight = property<bool>(proxy_, "HasChargeLight", false);
    s.session = property<Glib::ustring>(proxy_, "Session", "").raw();
    s.calibrationPhase = property<Glib::ustring>(proxy_, "CalibrationPhase", "").raw();
    s.sessionSince = property<guint64>(proxy_, "SessionSince", 0);
    s.holdsHeartbeat = property<bool>(proxy_, "HoldsHeartbeat", false);
    return s;
}

void AgentConnection::call(const std::string& method, const Glib::VariantContainerBase& parameters,
                           std::function<void(const Glib::VariantContainerBase&)> done) {
    // A call with no agent is not queued: it is reported, and the view is redrawn from the absent
    // state.
    if (!proxy_ || proxy_->get_name_owner().empty()) {
        onError_(_("The Orvano agent is not running."));
        onChange_();
        return;
    }
    // The callback holds its own reference, so the proxy stays alive until the reply arrives.
    auto proxy = proxy_;
    proxy_->call(
        method,
        [this, proxy, done](const Glib::RefPtr<Gio::AsyncResult>& result) {
            try {
                // call_finish throws for every D-Bus error reply, timeouts and refused
                // authorization included.
                auto reply = proxy->call_finish(result);
                // A successful reply does not call onChange_ here; the agent's property-change
                // signal drives the redraw.
                if (done) {
                    done(reply);
                }
            } catch (const Glib::Error& error) {
                onError_(errorSentence(error));
                onChange_();
            }
        },
        parameters, callTimeoutMs, Gio::DBus::CallFlags::ALLOW_INTERACTIVE_AUTHORIZATION);
}

void AgentConnection::set(const std::map<std::string, Glib::VariantBase>& changes) {
    // Keys are copied into Glib::ustring so that the argument serializes as a{sv}.
    std::map<Glib::ustring, Glib::VariantBase> dictionary;
    for (const auto& [key, value] : changes) {
        dictionary[key] = value;
    }
    auto argument = Glib::Variant<std::map<Glib::ustring, Glib::VariantBase>>::create(dictionary);
    // Set takes one dictionary argument, so it is wrapped in a one-element tuple.
    call("Set", Glib::VariantContainerBase::create_tuple(argument));
}

void AgentConnection::setMode(const std::string& mode) {
    call("SetMode",
         Glib::VariantContainerBase::create_tuple(Glib::Variant<Glib::ustring>::create(mode)));
}

void AgentConnection::refreshSchedules() {
    call("ListSchedules", {}, [this](const Glib::VariantContainerBase& reply) {
        // Cleared inside the reply so the list reflects only this answer. A reply of an unexpected
        // shape leaves it empty, because the bad_cast is swallowed, and still triggers a redraw.
        schedules_.clear();
        try {
            Glib::VariantBase rules;
            reply.get_child(rules, 0);
            using Entry = std::map<Glib::ustring, Glib::VariantBase>;
            for (const auto& entry :
                 Glib::VariantBase::cast_dynamic<Glib::Variant<std::vector<Entry>>>(rules).get()) {
                if (auto rule = ruleFrom(entry)) {
                    schedules_.push_back(*rule);
                }
            }
        } catch (const std::bad_cast&) {
        }
        onChange_();
    });
}

}  // namespace orvano
