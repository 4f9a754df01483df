/*
 * Serves the agent on the system bus. It exposes the charge settings and state as properties and
 * takes calls that change settings, sessions or schedule rules, or that run the self test. Every
 * call that changes something goes through authorize(): the bus daemon turns the caller's unique
 * name into a Unix user, a trusted user commits at once, and any other user is put to polkit,
 * first quietly and then with a prompt if a password would do and the caller allows one. Each
 * waiting call is a Pending entry in pending_, counted in lookups_, quiet_ or prompts_ according
 * to its stage, and finish() gives that count back and drops the entry. onSample() rebuilds the
 * shown properties each round, and show() signals the ones that differ.
 */
#include "OrvanoAgent/AgentApi.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>

#include "OrvanoAgent/ApiArgumentReader.hpp"
#include "OrvanoApp/BusReply.hpp"
#include "OrvanoApp/StatusText.hpp"
#include "OrvanoCore/Text.hpp"
#include "OrvanoLinux/ChargeControlProbe.hpp"
#include "OrvanoLinux/PowerSupplyHardware.hpp"

namespace orvano {

// One call waiting for its caller's user, then for polkit: the checked
// change and its answers, never the call.
struct AgentApi::Pending {
    // What the entry holds: a lookup, a quiet or a prompting question, or
    // nothing (being answered).
    enum class Stage { user, quiet, prompt, released };

    // The service that owns this entry; the async callbacks reach it through here.
    AgentApi* api = nullptr;
    // The caller's unique bus name: polkit is asked about it, and callerGone() matches it against
    // NameOwnerChanged.
    std::string sender;
    // The polkit action id passed to CheckAuthorization and named in refusal sentences.
    std::string action;
    bool interactive = false;  // the caller lets polkit prompt for a password
    // Tells finish() which count to give back: user gives back a lookup, quiet or prompt gives
    // back a place in that share, and released gives back nothing.
    Stage stage = Stage::user;
    uid_t user = 0;  // known from Stage::quiet on
    // Runs with the reply and the user once the call is allowed, and is expected to answer the
    // reply itself.
    Commit commit;
    // Minted from the call in authorize(); every error or success answer for the call goes through
    // it.
    CallReply reply;
    // Owned by the entry; onUser and onPolkit null it as soon as their answer arrives.
    sd_bus_slot* slot = nullptr;  // the question in flight
    // Set per question in askPolkit() and sent back in CancelCheckAuthorization to withdraw
    // exactly that question.
    std::string cancellation;     // polkit's name for the question

    // Unreferencing the slot of a question still in flight removes its callback, so an entry
    // dropped early is never called back through a dangling pointer.
    ~Pending() { sd_bus_slot_unref(slot); }
};

namespace {

// polkit's well-known name, object and interface, used for both CheckAuthorization and
// CancelCheckAuthorization.
constexpr const char* polkitName = "org.freedesktop.PolicyKit1";
constexpr const char* polkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* polkitInterface = "org.freedesktop.PolicyKit1.Authority";
// CheckAuthorization's flag: the caller may be asked for a password.
constexpr std::uint32_t allowUserInteraction = 1;
// The bus daemon answers who a caller is at once; this only bounds a stuck one.
constexpr std::uint64_t busDaemonMicroseconds = 5'000'000;

// Turns the option seconds into sd_bus_call_async timeouts, truncating: 1.5 becomes 1'500'000.
std::uint64_t microseconds(double seconds) {
    return static_cast<std::uint64_t>(seconds * 1e6);
}

// The error name comes from the kind. The message goes through "%s", so a '%' in it is never read
// as a directive. Handlers return this result as their own.
int replyError(sd_bus_message* call, const ApiError& error) {
    return sd_bus_reply_method_errorf(call, std::string(apiErrorName(error.kind)).c_str(), "%s",
                                      error.message.c_str());
}

// The call's a{sv} argument as `parse` reads it, or why the call is refused:
// the dictionary does not read (too large, wrong signature) or its entries
// do not parse.
template <class Parse>
std::invoke_result_t<Parse, const ApiEntries&> parseEntries(sd_bus_message* call, Parse parse) {
    ApiArgumentReader reader(call);
    ApiEntries entries;
    if (!reader.entries(entries)) {
        // The refusal has to convert to Parse's result type, which is the ApiResult variant that
        // holds an ApiError.
        return reader.refusal();
    }
    return parse(entries);
}

// A unique bus name as the bus daemon gives them (":1.42"): anything else
// is not a caller polkit can be asked about.
bool uniqueName(std::string_view name) {
    // ":1.42" passes. A lone ":" fails the size test, and a well-known name such as "org.x" fails
    // the first character test. Anything longer than the API's text limit is refused as well.
    return name.size() > 1 && name.size() <= ApiLimits::maximumTextBytes && name[0] == ':' &&
           std::all_of(name.begin() + 1, name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// What an action is, for the refusal's sentence.
std::string doing(const std::string& action) {
    return action == AgentApiNames::selfTest ? "Running the self test"
                                             : "Changing the charge settings";
}

// ---- Properties -------------------------------------------------------------

using Properties = AgentApiProperties;

// Each overload picks the D-Bus type from the C++ type (int64 x, uint64 t, bool b, double d,
// string s, string vector as). That type has to match the signature the vtable gives the property.
int appendValue(sd_bus_message* m, std::int64_t value) {
    return sd_bus_message_append_basic(m, 'x', &value);
}
int appendValue(sd_bus_message* m, std::uint64_t value) {
    return sd_bus_message_append_basic(m, 't', &value);
}
int appendValue(sd_bus_message* m, bool value) {
    // sd-bus reads a 'b' value as an int, so the bool is widened first.
    int flag = value ? 1 : 0;
    return sd_bus_message_append_basic(m, 'b', &flag);
}
int appendValue(sd_bus_message* m, double value) {
    return sd_bus_message_append_basic(m, 'd', &value);
}
int appendValue(sd_bus_message* m, const std::string& value) {
    return sd_bus_message_append_basic(m, 's', value.c_str());
}
int appendValue(sd_bus_message* m, const std::vector<std::string>& values) {
    // After the first failure every later append is skipped and the container is left open; the
    // error is returned. An empty vector gives an empty array.
    int r = sd_bus_message_open_container(m, 'a', "s");
    for (const auto& value : values) {
        if (r >= 0) {
            r = sd_bus_message_append_basic(m, 's', value.c_str());
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// One row of the property table: the name, how to append its value from a snapshot, and how to
// compare two snapshots for show().
struct Property {
    const char* name;
    std::function<int(sd_bus_message*, const Properties&)> append;
    std::function<bool(const Properties&, const Properties&)> same;
};

// Both functions are built from one getter, so the value sent on Get and the value compared for
// change signals are always the same expression.
template <class Get>
Property property(const char* name, Get get) {
    return Property{
        name, [get](sd_bus_message* m, const Properties& p) { return appendValue(m, get(p)); },
        [get](const Properties& a, const Properties& b) { return get(a) == get(b); }};
}

// In the interface's order; the vtable below names the same properties.
const std::vector<Property>& propertyTable() {
    // Built once on first use and shared by getProperty() and show(). Schedules is not here: it
    // has its own getter and its own change signal.
    static const std::vector<Property> table{
        property("Limit", [](const Properties& p) { return p.settings.limit; }),
        property("Sailing", [](const Properties& p) { return p.settings.sailing; }),
        property("HeatProtection", [](const Properties& p) { return p.settings.heatProtection; }),
        property("HeatThreshold", [](const Properties& p) { return p.settings.heatThreshold; }),
        property("Discharge", [](const Properties& p) { return p.settings.discharge; }),
        property("ChargeLight", [](const Properties& p) { return p.settings.magsafeLED; }),
        property("AutoLowPower", [](const Properties& p) { return p.settings.autoLowPower; }),
        property("LowPowerThreshold",
                 [](const Properties& p) { return p.settings.lowPowerThreshold; }),
        property("ManagedSettings", [](const Properties& p) { return p.managed; }),
        property("LimitInForce", [](const Properties& p) { return p.limitInForce; }),
        property("HelperStatus", [](const Properties& p) { return p.helperStatus; }),
        property("Reason", [](const Properties& p) { return p.reason; }),
        property("Percent", [](const Properties& p) { return p.percent; }),
        property("PluggedIn", [](const Properties& p) { return p.pluggedIn; }),
        property("HasBattery", [](const Properties& p) { return p.hasBattery; }),
        property("ControlMethod", [](const Properties& p) { return p.controlMethod; }),
        property("CanDischarge", [](const Properties& p) { return p.canDischarge; }),
        property("HasChargeLight", [](const Properties& p) { return p.hasChargeLight; }),
        property("Session", [](const Properties& p) { return p.session; }),
        property("CalibrationPhase", [](const Properties& p) { return p.calibrationPhase; }),
        property("SessionSince", [](const Properties& p) { return p.sessionSince; }),
        property("HoldsHeartbeat", [](const Properties& p) { return p.holdsHeartbeat; }),
        property("Adaptive", [](const Properties& p) { return p.settings.adaptive; }),
        property("AdaptiveState", [](const Properties& p) { return p.adaptiveState; }),
        property("AdaptiveFullBy", [](const Properties& p) { return p.adaptiveFullBy; }),
        property("AdaptiveSummary", [](const Properties& p) { return p.adaptiveSummary; }),
    };
    return table;
}

// The sentence for Reason: why nothing is controlled, or the state.
std::string reasonSentence(const std::optional<HelperStatus>& status) {
    // With no status the helper did not answer, and nothing else can be said.
    if (!status) {
        return "The helper does not answer; the system charges as it normally does.";
    }
    std::string sentence;
    // The helper's own message wins if it is non-empty and valid UTF-8, since D-Bus strings must
    // be UTF-8.
    if (status->message && !status->message->empty() && isValidUTF8(*status->message)) {
        sentence = *status->message;
    } else if (!status->controlAvailable) {
        sentence = "This machine's battery offers no charge control Orvano can use.";
    } else {
        // A meaning such as "limit held" becomes "Limit held.". An empty meaning gives just ".".
        sentence = std::string(statusMeaning(status->status));
        if (!sentence.empty()) {
            sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
        }
        sentence += ".";
    }
    return sentence;
}

}  // namespace

// ---- The bus callbacks ------------------------------------------------------

struct AgentApiBus {
    // The userdata registered with the vtable is the AgentApi itself.
    static AgentApi& api(void* userdata) { return *static_cast<AgentApi*>(userdata); }

    // A linear search for the property name; the value comes from the snapshot last passed to
    // show(). A name missing from the table answers -ENOENT.
    static int getProperty(sd_bus*, const char*, const char*, const char* name,
                           sd_bus_message* reply, void* userdata, sd_bus_error*) {
        for (const auto& entry : propertyTable()) {
            if (std::strcmp(entry.name, name) == 0) {
                return entry.append(reply, api(userdata).shown_);
            }
        }
        return -ENOENT;
    }

    // A settings change, checked, then authorised, then checked against the
    // policy again (it may have changed meanwhile) and stored.
    static int change(AgentApi& self, sd_bus_message* call,
                      const ApiResult<SettingsChange>& parsed) {
        // A call that does not parse is refused at once, before anyone is asked about it.
        if (const auto* refused = std::get_if<ApiError>(&parsed)) {
            return replyError(call, *refused);
        }
        const auto& change = std::get<SettingsChange>(parsed);
        // A check before authorisation spares the user a polkit prompt for a change the lock would
        // refuse anyway.
        if (auto locked = refuseManaged(change.keys(), self.managed_)) {
            return replyError(call, *locked);
        }
        // The commit runs later, after this handler has returned, so the change is captured by
        // value. self is held by reference because the destructor clears pending_ before AgentApi
        // goes away.
        self.authorize(call, AgentApiNames::changeSettings, {ApiErrorKind::managedByPolicy},
                       [&self, change](CallReply& reply, uid_t) {
                           // Checked again, because setManaged() may have locked a key while
                           // polkit was deciding.
                           if (auto locked = refuseManaged(change.keys(), self.managed_)) {
                               reply.error(*locked);
                           } else if (auto stored = self.agent_.storeSettings(change); !stored) {
                               reply.error({ApiErrorKind::failed, stored.error().description});
                           } else {
                               reply.done();
                           }
                       });
        // The call stays open with no reply sent yet; the reply is sent later through the Pending
        // entry's CallReply.
        return 1;
    }

    static int onSet(sd_bus_message* call, void* userdata, sd_bus_error*) {
        return change(api(userdata), call, parseEntries(call, parseSettingsChange));
    }

    static int onSetMode(sd_bus_message* call, void* userdata, sd_bus_error*) {
        // SetMode takes one string; modeChange() turns it into the same ApiResult that Set
        // produces, so both calls share change()'s checks.
        ApiArgumentReader reader(call);
        std::string mode;
        if (!reader.text(mode)) {
            return replyError(call, reader.refusal());
        }
        return change(api(userdata), call, modeChange(mode));
    }

    // A session would override a locked limit.
    static std::optional<ApiError> limitLocked(const AgentApi& self) {
        // A lock on the limit key refuses any session or rule that would override it.
        return refuseManaged({"limit"}, self.managed_);
    }

    static int session(sd_bus_message* call, void* userdata,
                       std::function<std::optional<SessionState>(const SessionState&)> next,
                       bool overridesLimit) {
        // next maps the session current at commit time to the new one, or returns nullopt to leave
        // it alone. With overridesLimit set, the lock is checked both before and after
        // authorisation.
        auto& self = api(userdata);
        if (auto locked = overridesLimit ? limitLocked(self) : std::nullopt) {
            return replyError(call, *locked);
        }
        self.authorize(call, AgentApiNames::changeSettings, {ApiErrorKind::managedByPolicy},
                       [&self, next, overridesLimit](CallReply& reply, uid_t) {
                           if (auto locked = overridesLimit ? limitLocked(self) : std::nullopt) {
                               reply.error(*locked);
                               return;
                           }
                           // The session is read inside the commit. Two calls waiting at once
                           // therefore each see whatever the other left.
                           if (auto session = next(self.agent_.watcher().session())) {
                               self.agent_.changeSession(*session);
                           }
                           // A call that leaves the session as it was still succeeds.
                           reply.done();
                       });
        return 1;
    }

    static int onStartTopUp(sd_bus_message* call, void* userdata, sd_bus_error*) {
        return session(
            call, userdata,
            [](const SessionState& current) -> std::optional<SessionState> {
                // When no top-up is running, the new state holds only topUp, so any finished
                // calibration state is cleared.
                if (current.topUp) {
                    return std::nullopt;  // already topping up
                }
                SessionState next;
                next.topUp = true;
                return next;
            },
            true);
    }

    static int onStartCalibration(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto& self = api(userdata);
        return session(
            call, userdata,
            [&self](const SessionState& current) -> std::optional<SessionState> {
                // A calibration in any phase but done is left running. Otherwise a new one starts
                // at chargeFull, timed from now.
                if (current.calibration && *current.calibration != CalibrationPhase::done) {
                    return std::nullopt;  // one is under way: left as it is
                }
                SessionState next;
                next.calibration = CalibrationPhase::chargeFull;
                next.phaseStarted = self.env_.now();
                return next;
            },
            true);
    }

    static int onCancelSession(sd_bus_message* call, void* userdata, sd_bus_error*) {
        return session(
            call, userdata,
            [](const SessionState& current) -> std::optional<SessionState> {
                // Cancelling when the session is already the default state changes nothing and
                // still answers success.
                if (current == SessionState{}) {
                    return std::nullopt;
                }
                return SessionState{};
            },
            false);
    }

    // "Not today": only ever keeps the limit, so no lock refuses it.
    static int onSkipAdaptiveCharge(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto& self = api(userdata);
        // There is no lock check and no extra error kind: the commit can only succeed.
        self.authorize(call, AgentApiNames::changeSettings, {}, [&self](CallReply& reply, uid_t) {
            self.agent_.skipAdaptiveCharge();
            reply.done();
        });
        return 1;
    }

    // ---- Schedule rules -----------------------------------------------------

    static int appendRule(sd_bus_message* m, const ScheduleRule& rule) {
        // The weekdays are copied into contiguous int64 values, because the array append of type
        // 'x' takes a raw buffer of exactly that type.
        std::vector<std::int64_t> days(rule.weekdays.begin(), rule.weekdays.end());
        const std::string id = rule.id.text();
        const std::string action(toString(rule.action));
        // Writes one rule as a{sv} with the keys id, hour, minute, weekdays, action and enabled.
        // The weekdays entry is built one container at a time: the dict entry, its key, a variant
        // holding ax, and then the array.
        int r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) {
            r = sd_bus_message_append(m, "{sv}{sv}{sv}", "id", "s", id.c_str(), "hour", "x",
                                      rule.hour, "minute", "x", rule.minute);
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(m, 'e', "sv");
        }
        if (r >= 0) {
            r = sd_bus_message_append(m, "s", "weekdays");
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(m, 'v', "ax");
        }
        if (r >= 0) {
            r = sd_bus_message_append_array(m, 'x', days.data(), days.size() * sizeof(days[0]));
        }
        if (r >= 0) {
            // Closes the variant holding the weekdays array.
            r = sd_bus_message_close_container(m);
        }
        if (r >= 0) {
            // Closes the weekdays dict entry, so the next pairs go into the rule's dictionary.
            r = sd_bus_message_close_container(m);
        }
        if (r >= 0) {
            r = sd_bus_message_append(m, "{sv}{sv}", "action", "s", action.c_str(), "enabled", "b",
                                      rule.enabled ? 1 : 0);
        }
        // Closes the rule's a{sv} only if every step before succeeded.
        return r < 0 ? r : sd_bus_message_close_container(m);
    }

    // The Schedules property: the rules as ListSchedules gives them, read
    // from the stored file at each Get. A file that cannot be read shows as
    // no rules; ListSchedules says why.
    static int getSchedules(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void* userdata, sd_bus_error*) {
        // A read failure leaves the array empty rather than failing the Get.
        auto rules = api(userdata).agent_.schedules();
        int r = sd_bus_message_open_container(reply, 'a', "a{sv}");
        if (rules) {
            for (const auto& rule : *rules) {
                if (r >= 0) {
                    r = appendRule(reply, rule);
                }
            }
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    // Tells the windows and the tray that the rules changed (a signal that
    // cannot be sent is lost; the next Get shows the rules).
    static void schedulesChanged(AgentApi& self) {
        // bus_ is null before start() and after a failed connection; then there is no one to tell.
        if (self.bus_ != nullptr) {
            (void)sd_bus_emit_properties_changed(self.bus_, AgentApiNames::objectPath,
                                                 AgentApiNames::interface, "Schedules", nullptr);
        }
    }

    static int onListSchedules(sd_bus_message* call, void* userdata, sd_bus_error*) {
        // Unlike the Schedules property, a read failure here answers an error that carries the
        // reason.
        auto rules = api(userdata).agent_.schedules();
        if (!rules) {
            return replyError(call, ApiError{ApiErrorKind::failed, rules.error().description});
        }
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(call, &reply);
        if (r >= 0) {
            r = sd_bus_message_open_container(reply, 'a', "a{sv}");
        }
        for (const auto& rule : *rules) {
            if (r >= 0) {
                r = appendRule(reply, rule);
            }
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(reply);
        }
        return sendReply(reply, r);
    }

    // Changes the stored rules with `edit` (an error leaves them as they
    // are), once authorised; `done` answers a success.
    using Edit = std::function<std::optional<ApiError>(std::vector<ScheduleRule>&)>;
    // The stored rules are read, edited and stored inside the commit. Every edit therefore applies
    // to the rules stored when authorisation ends, not to those seen when the call arrived.
    // notFound and invalidSetting are among the kinds listed because the edits refuse with them.
    static int editRules(
        sd_bus_message* call, void* userdata, Edit edit, bool overridesLimit,
        std::function<int(CallReply&)> done = [](CallReply& reply) { return reply.done(); }) {
        auto& self = api(userdata);
        if (auto locked = overridesLimit ? limitLocked(self) : std::nullopt) {
            return replyError(call, *locked);
        }
        self.authorize(
            call, AgentApiNames::changeSettings,
            {ApiErrorKind::managedByPolicy, ApiErrorKind::notFound, ApiErrorKind::invalidSetting},
            [&self, edit, overridesLimit, done](CallReply& reply, uid_t) {
                if (auto locked = overridesLimit ? limitLocked(self) : std::nullopt) {
                    reply.error(*locked);
                    return;
                }
                // Read again at commit time, so an edit made by another call while this one waited
                // is kept.
                auto rules = self.agent_.schedules();
                if (!rules) {
                    reply.error({ApiErrorKind::failed, rules.error().description});
                    return;
                }
                // A refused edit is never stored, so the file keeps the rules it had.
                if (auto refused = edit(*rules)) {
                    reply.error(*refused);
                } else if (auto stored = self.agent_.storeSchedules(*rules); !stored) {
                    reply.error({ApiErrorKind::failed, stored.error().description});
                } else {
                    // The caller is answered before the signal goes out. The signal is sent only
                    // after the store succeeded.
                    done(reply);
                    schedulesChanged(self);
                }
            });
        return 1;
    }

    static int onAddSchedule(sd_bus_message* call, void* userdata, sd_bus_error*) {
        // The id is drawn as the call arrives, so the reply can hand back the same id the stored
        // rule carries.
        auto parsed = parseEntries(call, [](const ApiEntries& entries) {
            return parseScheduleRule(entries, UUID::random());
        });
        if (const auto* refused = std::get_if<ApiError>(&parsed)) {
            return replyError(call, *refused);
        }
        const auto rule = std::get<ScheduleRule>(parsed);
        const std::string id = rule.id.text();
        return editRules(
            call, userdata,
            [rule](std::vector<ScheduleRule>& rules) -> std::optional<ApiError> {
                // Counted against the rules stored at commit time: with maximumRules rules already
                // stored, the next add is refused.
                if (rules.size() >= ApiLimits::maximumRules) {
                    return ApiError{ApiErrorKind::invalidSetting,
                                    "At most " + std::to_string(ApiLimits::maximumRules) +
                                        " schedule rules are kept; remove one first."};
                }
                rules.push_back(rule);
                return std::nullopt;
            },
            true,
            [id](CallReply& reply) {
                // The reply carries the new id as a single string, matching AddSchedule's output
                // signature.
                return reply.done(
                    [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", id.c_str()); });
            });
    }

    static ApiError notFound(const UUID& id) {
        return ApiError{ApiErrorKind::notFound, "No schedule rule has the id " + id.text() + "."};
    }

    // Edits the stored rule the id `text` names with `edit`, once authorised;
    // an id that names no rule is refused as not found.
    using RuleEdit =
        std::function<void(std::vector<ScheduleRule>&, std::vector<ScheduleRule>::iterator)>;
    static int editRule(sd_bus_message* call, void* userdata, const std::string& text,
                        bool overridesLimit, RuleEdit edit) {
        // A malformed id is refused before authorisation, with no polkit question.
        auto id = parseRuleId(text);
        if (const auto* refused = std::get_if<ApiError>(&id)) {
            return replyError(call, *refused);
        }
        return editRules(
            call, userdata,
            [id = std::get<UUID>(id),
             edit](std::vector<ScheduleRule>& rules) -> std::optional<ApiError> {
                // The first rule with the id is located; the edit receives the whole vector
                // together with that position.
                auto found = std::find_if(rules.begin(), rules.end(),
                                          [&](const auto& rule) { return rule.id == id; });
                if (found == rules.end()) {
                    return notFound(id);
                }
                edit(rules, found);
                return std::nullopt;
            },
            overridesLimit);
    }

    static int onRemoveSchedule(sd_bus_message* call, void* userdata, sd_bus_error*) {
        ApiArgumentReader reader(call);
        std::string text;
        if (!reader.text(text)) {
            return replyError(call, reader.refusal());
        }
        // Every rule of the id goes, should a hand-edited file repeat one.
        return editRule(call, userdata, text, false, [](auto& rules, auto found) {
            // The id is copied before erasing, because erasing invalidates found.
            std::erase_if(rules, [id = found->id](const auto& rule) { return rule.id == id; });
        });
    }

    static int onEnableSchedule(sd_bus_message* call, void* userdata, sd_bus_error*) {
        ApiArgumentReader reader(call);
        std::string text;
        bool enabled = false;
        if (!reader.text(text) || !reader.flag(enabled)) {
            return replyError(call, reader.refusal());
        }
        // Enabling a rule counts as overriding the limit and is lock-checked; disabling it is not.
        return editRule(call, userdata, text, enabled,
                        [enabled](auto&, auto found) { found->enabled = enabled; });
    }

    static int onSelfTest(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto& self = api(userdata);
        // The commit moves the reply into runSelfTest(), which answers it once the helper has
        // replied.
        self.authorize(
            call, AgentApiNames::selfTest, {ApiErrorKind::unavailable},
            [&self](CallReply& reply, uid_t user) { self.runSelfTest(std::move(reply), user); });
        return 1;
    }

    // ---- Authorisation answers ---------------------------------------------

    static AgentApi::Pending& pending(void* userdata) {
        // The userdata of each async question is the Pending entry that asked it.
        return *static_cast<AgentApi::Pending*>(userdata);
    }

    static int onUser(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto& waiting = pending(userdata);
        // sd_bus_slot_unref returns null. The entry then holds no slot, so its destructor does
        // nothing more and callerGone() sees no question left to cancel.
        waiting.slot = sd_bus_slot_unref(waiting.slot);
        std::uint32_t user = 0;
        // An error reply also covers the bus daemon not answering within busDaemonMicroseconds.
        if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
            waiting.api->userKnown(waiting, std::nullopt, error->message ? error->message : "");
        } else if (sd_bus_message_read(reply, "u", &user) < 0) {
            waiting.api->userKnown(waiting, std::nullopt, "the bus's answer was not a user");
        } else {
            waiting.api->userKnown(waiting, static_cast<uid_t>(user), "");
        }
        // userKnown() may already have finished and destroyed the entry, so nothing here touches
        // it afterwards.
        return 0;
    }

    static int onPolkit(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto& waiting = pending(userdata);
        waiting.slot = sd_bus_slot_unref(waiting.slot);
        // polkitAnswered() either finishes the entry or asks polkit again with a prompt.
        waiting.api->polkitAnswered(waiting, reply);
        return 0;
    }

    // The bus daemon's NameOwnerChanged (the match names it as the sender,
    // which no one else can be): a unique name without a new owner is a
    // connection gone.
    static int onNameOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        // Only a unique name left with no new owner counts: for example ":1.42" with an empty new
        // owner calls callerGone(":1.42"). Name acquisitions and well-known names are ignored.
        if (sd_bus_message_read(signal, "sss", &name, &before, &after) >= 0 && name != nullptr &&
            after != nullptr && after[0] == '\0' && name[0] == ':') {
            api(userdata).callerGone(name);
        }
        return 0;
    }
};

namespace {

// Every method is marked unprivileged, so the bus lets any caller reach it. Whether it may act is
// decided in authorize().
constexpr std::uint64_t changes = SD_BUS_VTABLE_UNPRIVILEGED;

// Each property signature here must match the appendValue overload its table getter selects; Limit
// is "x", for example, so settings.limit has to pick the int64 overload. Schedules alone uses
// getSchedules.
const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Limit", "x", AgentApiBus::getProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Sailing", "x", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("HeatProtection", "b", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("HeatThreshold", "d", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Discharge", "b", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ChargeLight", "b", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("AutoLowPower", "b", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("LowPowerThreshold", "x", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ManagedSettings", "as", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("LimitInForce", "x", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("HelperStatus", "s", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Reason", "s", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Percent", "x", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("PluggedIn", "b", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("HasBattery", "b", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ControlMethod", "s", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CanDischarge", "b", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("HasChargeLight", "b", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Session", "s", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("CalibrationPhase", "s", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("SessionSince", "t", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("HoldsHeartbeat", "b", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Adaptive", "b", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("AdaptiveState", "s", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("AdaptiveFullBy", "t", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("AdaptiveSummary", "s", AgentApiBus::getProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Schedules", "aa{sv}", AgentApiBus::getSchedules, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD_WITH_NAMES("Set", "a{sv}", SD_BUS_PARAM(changes), "", "", AgentApiBus::onSet,
                             changes),
    SD_BUS_METHOD_WITH_NAMES("SetMode", "s", SD_BUS_PARAM(mode), "", "", AgentApiBus::onSetMode,
                             changes),
    SD_BUS_METHOD("StartTopUp", "", "", AgentApiBus::onStartTopUp, changes),
    SD_BUS_METHOD("StartCalibration", "", "", AgentApiBus::onStartCalibration, changes),
    SD_BUS_METHOD("CancelSession", "", "", AgentApiBus::onCancelSession, changes),
    SD_BUS_METHOD("SkipAdaptiveCharge", "", "", AgentApiBus::onSkipAdaptiveCharge, changes),
    SD_BUS_METHOD_WITH_NAMES("ListSchedules", "", "", "aa{sv}", SD_BUS_PARAM(rules),
                             AgentApiBus::onListSchedules, changes),
    SD_BUS_METHOD_WITH_NAMES("AddSchedule", "a{sv}", SD_BUS_PARAM(rule), "s", SD_BUS_PARAM(id),
                             AgentApiBus::onAddSchedule, changes),
    SD_BUS_METHOD_WITH_NAMES("RemoveSchedule", "s", SD_BUS_PARAM(id), "", "",
                             AgentApiBus::onRemoveSchedule, changes),
    SD_BUS_METHOD_WITH_NAMES("EnableSchedule", "sb", SD_BUS_PARAM(id) SD_BUS_PARAM(enabled), "", "",
                             AgentApiBus::onEnableSchedule, changes),
    SD_BUS_METHOD_WITH_NAMES("SelfTest", "", "", "bs", SD_BUS_PARAM(passed) SD_BUS_PARAM(report),
                             AgentApiBus::onSelfTest, changes),
    SD_BUS_VTABLE_END,
};

}  // namespace

// ---- AgentApi -----------------------------------------------------------------

AgentApi::AgentApi(Agent& agent, Env& env, MainLoop& loop, AgentApiOptions options)
    : agent_(agent),
      env_(env),
      loop_(loop),
      options_(std::move(options)),
      quiet_(options_.quietInAll, options_.quietPerUser),
      prompts_(options_.promptsInAll, options_.promptsPerUser) {}

// alive_ is set false first, so a self-test result already queued to the loop is dropped. Pending
// entries are then destroyed, unreferencing their question slots, while the bus is still open.
// Only after that are the served slots released and the bus flushed and closed.
AgentApi::~AgentApi() {
    *alive_ = false;
    pending_.clear();
    selfTestCallers_.clear();
    sd_bus_slot_unref(namesSlot_);
    sd_bus_slot_unref(objectSlot_);
    if (bus_ != nullptr) {
        sd_bus_detach_event(bus_);
        sd_bus_flush_close_unref(bus_);
    }
}

// Must succeed before anything else uses bus_.
Status AgentApi::start() {
    // As sd_bus_open_system, but taking no file descriptors: no method takes
    // one, and the bus then refuses a call carrying one at its sender.
    int r = sd_bus_new(&bus_);
    if (r < 0) {
        bus_ = nullptr;
        return Error::system("connecting to the system bus", -r);
    }
    // secure_getenv ignores the variable in a secure-execution process. If it is unset or empty,
    // the standard system bus socket is used.
    const char* address = secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if ((r = sd_bus_set_address(bus_, address && address[0] != '\0'
                                          ? address
                                          : "unix:path=/run/dbus/system_bus_socket")) < 0 ||
        (r = sd_bus_set_bus_client(bus_, 1)) < 0 || (r = sd_bus_negotiate_fds(bus_, 0)) < 0 ||
        (r = sd_bus_set_description(bus_, "system")) < 0 || (r = sd_bus_start(bus_)) < 0) {
        // sd_bus_unref returns null, so a failed connection leaves bus_ null, and show() and
        // schedulesChanged() then send nothing.
        bus_ = sd_bus_unref(bus_);
        return Error::system("connecting to the system bus", -r);
    }
    // From here on a failure leaves bus_ set; the destructor detaches it and closes it.
    if ((r = sd_bus_attach_event(bus_, loop_.event(), 0)) < 0) {
        return Error::system("attaching the system bus to the loop", -r);
    }
    // Before any call is taken: a caller that leaves is then always seen.
    if ((r = sd_bus_match_signal(bus_, &namesSlot_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "NameOwnerChanged",
                                 AgentApiBus::onNameOwnerChanged, this)) < 0) {
        return Error::system("following callers on the system bus", -r);
    }
    // The object is served before the name is requested, so a call that arrives through the name
    // finds the interface.
    if ((r = sd_bus_add_object_vtable(bus_, &objectSlot_, AgentApiNames::objectPath,
                                      AgentApiNames::interface, vtable, this)) < 0) {
        return Error::system("serving " + std::string(AgentApiNames::objectPath), -r);
    }
    // With no flags, the name is neither queued for nor taken from another owner.
    if ((r = sd_bus_request_name(bus_, AgentApiNames::busName, 0)) < 0) {
        return Error::system("taking the name " + std::string(AgentApiNames::busName), -r);
    }
    return {};
}

// The new lock set is used by every later refuseManaged() check, including the rechecks of calls
// already waiting. The ManagedSettings property is updated to match and signalled through show().
void AgentApi::setManaged(std::set<std::string> lockedKeys) {
    managed_ = std::move(lockedKeys);
    AgentApiProperties next = shown_;
    next.managed.assign(managed_.begin(), managed_.end());
    show(std::move(next));
}

void AgentApi::onSchedulesChanged() {
    AgentApiBus::schedulesChanged(*this);
}

// Every property is rebuilt from the sample, and managed_ is carried over. A field left unset
// keeps the default value from AgentApiProperties.
void AgentApi::onSample(const AgentSample& sample) {
    AgentApiProperties next;
    next.settings = sample.settings;
    next.managed.assign(managed_.begin(), managed_.end());
    const auto& applied = agent_.watcher().applied();
    // The limit in force is set only when the helper reports control and the watcher has applied
    // settings; otherwise it stays at its default.
    if (sample.status && sample.status->controlAvailable && applied) {
        next.limitInForce = resolveTarget(*applied, sample.session).target;
    }
    next.helperStatus = sample.status ? std::string(toString(sample.status->status)) : "";
    next.reason = reasonSentence(sample.status);
    // An unknown charge shows Percent as -1 and HasBattery as false.
    next.percent = sample.supplies.percent.value_or(-1);
    next.hasBattery = sample.supplies.percent.has_value();
    auto reading = sample.status ? watchReading(*sample.status, sample.supplies) : std::nullopt;
    // A watch reading wins. Otherwise the supplies' external-power value is used, and false if
    // that is unknown too.
    next.pluggedIn = reading ? reading->pluggedIn : sample.supplies.externalPower.value_or(false);

    // Read at each round, as the helper reads them: a driver may load late.
    auto control = probeChargeControl(env_, options_.powerSupplyRoot);
    switch (control.available() ? control.method() : ChargeMethod::none) {
        case ChargeMethod::behaviour:
            next.controlMethod = "charge_behaviour";
            break;
        case ChargeMethod::thresholds:
            next.controlMethod = "thresholds";
            break;
        case ChargeMethod::none:
            break;
    }
    // Discharge is offered only when control is available and runsOnBattery() holds for it.
    next.canDischarge = control.available() && control.runsOnBattery();
    next.hasChargeLight = findChargingLight(env_, options_.ledRoot).has_value();

    const SessionState& session = sample.session;
    if (session.topUp) {
        next.session = "topUp";
        // The start of a top-up is the time of the first sample that showed it. That time is kept
        // across samples until the top-up ends, so SessionSince stays fixed; it is clamped at zero
        // before the unsigned cast.
        if (!topUpSince_) {
            topUpSince_ = sample.now.secondsSince1970;
        }
        next.sessionSince = static_cast<std::uint64_t>(std::max(0.0, *topUpSince_));
    } else {
        topUpSince_.reset();
    }
    // A calibration under way replaces the top-up's session and start time, should both be set.
    // The phase start falls back to now.
    if (session.calibration && *session.calibration != CalibrationPhase::done) {
        next.session = "calibration";
        next.calibrationPhase = std::string(toString(*session.calibration));
        next.sessionSince = static_cast<std::uint64_t>(
            std::max(0.0, session.phaseStarted.value_or(sample.now).secondsSince1970));
    }
    // True whenever the helper answered this round.
    next.holdsHeartbeat = sample.status.has_value();
    next.adaptiveState = std::string(toString(sample.adaptive.state));
    if (sample.adaptive.plan) {
        next.adaptiveFullBy = static_cast<std::uint64_t>(
            std::max(0.0, sample.adaptive.plan->fullBy.secondsSince1970));
    }
    next.adaptiveSummary = sample.adaptiveSummary;
    show(std::move(next));
}

// Compares the old and new snapshot for every entry in the table, stores the new one, and signals
// only the names that differ. For example, if only Percent changed, the signal names Percent
// alone.
void AgentApi::show(AgentApiProperties next) {
    std::vector<std::string> changed;
    for (const auto& entry : propertyTable()) {
        if (!entry.same(shown_, next)) {
            changed.emplace_back(entry.name);
        }
    }
    shown_ = std::move(next);
    // shown_ is updated even with no bus, so a later Get shows the latest values.
    if (changed.empty() || bus_ == nullptr) {
        return;
    }
    std::vector<char*> names;
    for (auto& name : changed) {
        // names points into the strings in changed, which live until the call below has returned.
        // The list ends in nullptr as the strv form requires.
        names.push_back(name.data());
    }
    names.push_back(nullptr);
    // A signal that cannot be sent is lost; the next read shows the value.
    (void)sd_bus_emit_properties_changed_strv(bus_, AgentApiNames::objectPath,
                                              AgentApiNames::interface, names.data());
}

// Every path answers the call: either at once with replyError, or later through the CallReply held
// by the Pending entry.
void AgentApi::authorize(sd_bus_message* call, const char* action,
                         std::initializer_list<ApiErrorKind> endings, Commit commit) {
    const char* sender = sd_bus_message_get_sender(call);
    // A call with no sender, or with a sender that is not a unique name, cannot be put to polkit
    // as a system-bus-name subject.
    if (sender == nullptr || !uniqueName(sender)) {
        replyError(call, {ApiErrorKind::notAuthorized, "The caller has no bus name to ask about."});
        return;
    }
    // Nobody can be told apart yet: this bound holds everyone alike, and the
    // bus daemon answers at once, so only a flood meets it.
    if (lookups_ >= options_.lookupsInAll) {
        replyError(call, {ApiErrorKind::limitsExceeded,
                          "Too many requests are arriving at once; try again in a moment."});
        return;
    }
    // If no CallReply can be made, the plain error path answers the call instead.
    auto reply = CallReply::mint(call, endings);
    if (!reply) {
        replyError(call, {ApiErrorKind::failed,
                          "Couldn't prepare the answer: " + reply.error().description + "."});
        return;
    }
    auto waiting = std::make_unique<Pending>();
    waiting->api = this;
    waiting->sender = sender;
    waiting->action = action;
    // The caller's allow-interactive-authorization header decides whether a prompt may be tried
    // later.
    waiting->interactive = sd_bus_message_get_allow_interactive_authorization(call) > 0;
    waiting->commit = std::move(commit);
    waiting->reply = std::move(*reply);
    // Who is asking: the trusted user is allowed without asking polkit.
    sd_bus_message* question = nullptr;
    // The bus daemon is asked for the caller's Unix user. A trusted user is then allowed without
    // asking polkit.
    int r = sd_bus_message_new_method_call(bus_, &question, "org.freedesktop.DBus",
                                           "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "GetConnectionUnixUser");
    if (r >= 0) {
        r = sd_bus_message_append(question, "s", sender);
    }
    if (r >= 0) {
        // The entry's address stays valid once it is moved into pending_ because it lives behind a
        // unique_ptr. The slot is owned by the entry.
        r = sd_bus_call_async(bus_, &waiting->slot, question, AgentApiBus::onUser, waiting.get(),
                              busDaemonMicroseconds);
    }
    sd_bus_message_unref(question);
    // On failure the entry is destroyed as this returns: it was never counted or listed, so
    // finish() is not needed.
    if (r < 0) {
        waiting->reply.error(
            {ApiErrorKind::notAuthorized,
             "Couldn't tell who is asking: " + std::string(std::strerror(-r)) + "."});
        return;
    }
    // Counted only once the question is in flight. Either userKnown() gives it back or finish()
    // does while the entry is still at the user stage.
    ++lookups_;
    pending_.push_back(std::move(waiting));
}

void AgentApi::userKnown(Pending& waiting, std::optional<uid_t> user, const std::string& why) {
    // The stage is still user, so finish() gives back the lookup.
    if (!user) {
        waiting.reply.error({ApiErrorKind::notAuthorized,
                             "Couldn't tell who is asking" +
                                 (why.empty() || !isValidUTF8(why) ? std::string() : ": " + why) +
                                 "."});
        finish(waiting);
        return;
    }
    // The lookup is given back here, and the stage is set to released so that finish() does not
    // give it back a second time.
    --lookups_;
    waiting.stage = Pending::Stage::released;
    // callerUser, when set, may map the sender and its bus user to another user; that user is the
    // one trusted, counted and logged.
    waiting.user = options_.callerUser ? options_.callerUser(waiting.sender, *user) : *user;
    if (options_.trustedUser && waiting.user == *options_.trustedUser) {
        waiting.commit(waiting.reply, waiting.user);
        finish(waiting);
        return;
    }
    // First without a prompt: what polkit allows outright is answered at
    // once, whatever prompts others leave open.
    askPolkit(waiting, false);
}

void AgentApi::askPolkit(Pending& waiting, bool prompt) {
    // Each open question holds one of the user's places in its kind's share
    // until finish() gives it back.
    if (!(prompt ? prompts_ : quiet_).take(waiting.user)) {
        refuseOverShare(waiting, prompt ? "Too many of your requests are waiting for a password; "
                                          "answer those first."
                                        : "Too many of your requests are waiting for "
                                          "authorisation; try again when they are answered.");
        return;
    }
    waiting.stage = prompt ? Pending::Stage::prompt : Pending::Stage::quiet;
    // A new cancellation id for each question, so withdrawing one question never touches another.
    waiting.cancellation = "orvano-" + std::to_string(++nextCancellation_);
    sd_bus_message* question = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &question, polkitName, polkitPath, polkitInterface,
                                           "CheckAuthorization");
    if (r >= 0) {
        // The subject is the caller's bus name. The action id follows, then an empty details
        // dictionary, the flags (user interaction only when prompting) and the cancellation id.
        r = sd_bus_message_append(question, "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s",
                                  waiting.sender.c_str(), waiting.action.c_str(), 0,
                                  prompt ? allowUserInteraction : 0u, waiting.cancellation.c_str());
    }
    if (r >= 0) {
        // A prompt waits interactiveSeconds for the user to answer; a quiet question waits
        // quietSeconds.
        r = sd_bus_call_async(
            bus_, &waiting.slot, question, AgentApiBus::onPolkit, &waiting,
            microseconds(prompt ? options_.interactiveSeconds : options_.quietSeconds));
    }
    sd_bus_message_unref(question);
    if (r < 0) {
        waiting.reply.error(
            {ApiErrorKind::notAuthorized, "Couldn't ask polkit whether you may do this: " +
                                              std::string(std::strerror(-r)) + "."});
        // The stage is already quiet or prompt, so finish() gives back the share place just taken.
        finish(waiting);
    }
}

void AgentApi::polkitAnswered(Pending& waiting, sd_bus_message* reply) {
    const std::string what = doing(waiting.action);
    const std::string needs = " (polkit action " + waiting.action + ")";
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        // NO_REPLY is sd-bus's own timeout. Cancelling makes polkit close a prompt that may still
        // be open; the cancel's answer is not awaited.
        if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) {
            // Nobody answered the prompt in time: take the question back.
            (void)sd_bus_call_method_async(bus_, nullptr, polkitName, polkitPath, polkitInterface,
                                           "CancelCheckAuthorization", nullptr, nullptr, "s",
                                           waiting.cancellation.c_str());
        }
        waiting.reply.error(
            {ApiErrorKind::notAuthorized,
             what + " needs authorisation" + needs + ", and polkit did not answer: " +
                 (error->message && isValidUTF8(error->message) ? error->message
                                                                : "no reason given") +
                 "."});
        finish(waiting);
        return;
    }
    int authorized = 0;
    int challenge = 0;
    // polkit answers (is_authorized, is_challenge, details); the details are not read.
    if (sd_bus_message_enter_container(reply, 'r', "bba{ss}") < 0 ||
        sd_bus_message_read(reply, "bb", &authorized, &challenge) < 0) {
        waiting.reply.error(
            {ApiErrorKind::notAuthorized,
             what + " needs authorisation" + needs + ", and polkit's answer could not be read."});
    } else if (authorized) {
        waiting.commit(waiting.reply, waiting.user);
    } else if (challenge && waiting.interactive && waiting.stage == Pending::Stage::quiet) {
        // A password would do, and the caller lets polkit ask for one.
        quiet_.give(waiting.user);
        waiting.stage = Pending::Stage::released;
        askPolkit(waiting, true);
        return;
    } else if (challenge) {
        waiting.reply.error({ApiErrorKind::notAuthorized,
                             what + " needs an administrator's password" + needs +
                                 "; ask again allowing interactive authorisation (orvanoctl asks "
                                 "from a terminal)."});
    } else {
        waiting.reply.error({ApiErrorKind::notAuthorized,
                             what + " is not allowed for you" + needs +
                                 "; an administrator can allow it, or make the change as root."});
    }
    finish(waiting);
}

void AgentApi::refuseOverShare(Pending& waiting, const std::string& sentence) {
    // Logged once per user; finish() forgets the user once they hold no places, so a later run of
    // refusals is logged again.
    if (refusedUsers_.insert(waiting.user).second) {
        agent_.say("User " + std::to_string(waiting.user) +
                   " has as many requests waiting for authorisation as one user may (" +
                   std::to_string(quiet_.held(waiting.user)) + " without a prompt, " +
                   std::to_string(prompts_.held(waiting.user)) +
                   " with one); refusing more of theirs until those are answered.");
    }
    waiting.reply.error({ApiErrorKind::limitsExceeded, sentence});
    finish(waiting);
}

// Gives back whatever the stage holds, then destroys the entry; remove_if unreferences any slot
// still in flight. The caller must not touch waiting afterwards.
void AgentApi::finish(Pending& waiting) {
    switch (waiting.stage) {
        case Pending::Stage::user:
            --lookups_;
            break;
        case Pending::Stage::quiet:
            quiet_.give(waiting.user);
            break;
        case Pending::Stage::prompt:
            prompts_.give(waiting.user);
            break;
        case Pending::Stage::released:
            break;
    }
    // At the user stage the user is not yet known, so the refusal record is left alone.
    if (waiting.stage != Pending::Stage::user && quiet_.held(waiting.user) == 0 &&
        prompts_.held(waiting.user) == 0) {
        refusedUsers_.erase(waiting.user);
    }
    pending_.remove_if([&](const auto& entry) { return entry.get() == &waiting; });
}

// Matching entries are collected first because finish() removes them from pending_ while this
// runs. Entries still waiting for the user lookup are finished too, and their lookup is dropped
// with the slot.
void AgentApi::callerGone(const std::string& sender) {
    std::vector<Pending*> gone;
    for (const auto& waiting : pending_) {
        if (waiting->sender == sender) {
            gone.push_back(waiting.get());
        }
    }
    for (auto* waiting : gone) {
        // Only entries with a polkit question still open have one to withdraw. Entries in the
        // lookup stage, and entries already answered, send no cancel.
        if (waiting->stage != Pending::Stage::user && waiting->slot != nullptr) {
            // polkit may be showing a prompt for it: take the question back.
            (void)sd_bus_call_method_async(bus_, nullptr, polkitName, polkitPath, polkitInterface,
                                           "CancelCheckAuthorization", nullptr, nullptr, "s",
                                           waiting->cancellation.c_str());
        }
        finish(*waiting);
    }
}

void AgentApi::runSelfTest(CallReply reply, uid_t user) {
    // The trusted user is exempt from both waiting limits.
    const bool trusted = options_.trustedUser && user == *options_.trustedUser;
    const auto fromUser = static_cast<std::size_t>(
        std::count_if(selfTestCallers_.begin(), selfTestCallers_.end(),
                      [&](const auto& waiting) { return waiting.first == user; }));
    // The total and per-user limits bound how many callers can queue behind one test.
    if (!trusted && (selfTestCallers_.size() >= options_.selfTestWaiters ||
                     fromUser >= options_.selfTestWaitersPerUser)) {
        reply.error({ApiErrorKind::unavailable,
                     "A self test is under way with many callers waiting; try again when it is "
                     "done."});
        return;
    }
    // Callers that ask while a test runs get its answer.
    selfTestCallers_.emplace_back(user, std::move(reply));
    // A test already running will answer this caller too, so no second one is started.
    if (selfTestRunning_) {
        return;
    }
    selfTestRunning_ = true;
    // The test drives the hardware for up to two minutes: on a thread of its
    // own, its answer handed back to the loop.
    auto exchanger = agent_.exchanger();
    auto submit = loop_.submitter();
    std::weak_ptr<bool> alive = alive_;
    std::thread([this, exchanger, submit, alive] {
        auto result = exchanger(Request::selfTest());
        submit([this, result, alive] {
            // lock() fails once alive_ has been released, and the value is false once the
            // destructor has started; either way the result is dropped.
            if (auto present = alive.lock(); present && *present) {
                selfTestDone(result);
            }
        });
    }).detach();
}

void AgentApi::selfTestDone(const ExchangeResult& result) {
    selfTestRunning_ = false;
    // The callers are moved out and the member cleared, because a moved-from vector's state is
    // unspecified. A call that arrives after this starts a new test.
    auto callers = std::move(selfTestCallers_);
    selfTestCallers_.clear();
    for (auto& [user, caller] : callers) {
        if (const auto* failure = std::get_if<ClientFailure>(&result)) {
            caller.error({ApiErrorKind::unavailable, failure->message});
        } else {
            const Response& response = std::get<Exchange>(result).response;
            if (const auto* test = std::get_if<Response::SelfTest>(&response.kind)) {
                const std::string report = describeSelfTest(test->value);
                // The test counts as passed exactly when its chargingInhibit result holds; the
                // report describes the whole test.
                const int passed = test->value.chargingInhibit ? 1 : 0;
                caller.done([&](sd_bus_message* m) {
                    return sd_bus_message_append(m, "bs", passed, report.c_str());
                });
            } else if (const auto* error = std::get_if<Response::Error>(&response.kind)) {
                caller.error(
                    {ApiErrorKind::failed, "The helper refused the self test: " + error->message});
            } else {
                caller.error({ApiErrorKind::failed,
                              "The helper did not answer the self test with a result."});
            }
        }
    }
}

}  // namespace orvano
