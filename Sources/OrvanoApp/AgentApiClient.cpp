/*
 * Sends the Orvano agent its D-Bus method calls and turns the replies into plain values. Each
 * public method calls callAgent with two callbacks: one adds the arguments and one takes the reply
 * apart. callAgent owns the request and the reply, never lets the bus start the agent, and for
 * interactive calls turns on interactive authorisation and keeps a TextAgent running for the
 * length of the call. Bus failures become Errors through callError, and schedule rules are written
 * and read as a{sv} dictionaries with limits on their size. agentAbsent and exitStatusFor then
 * sort an Error's name and code into orvanoctl exit statuses.
 */
#include "OrvanoApp/AgentApiClient.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <utility>

#include "OrvanoApp/BusVariant.hpp"
#include "OrvanoApp/HelperClient.hpp"
#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

namespace {

// The interface whose GetAll method properties() calls on the agent's object, with agentInterface
// passed as its argument.
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* pkttyagentPath = "/usr/bin/pkttyagent";
// How long the text agent may take to register with polkit before the call
// goes ahead without it.
constexpr int textAgentStartMilliseconds = 5000;
// A list of rules or weekdays longer than this is not a reply we understand.
constexpr std::size_t maximumRules = 1000;
constexpr std::size_t maximumWeekdays = 7;

// Turns seconds into the microsecond count sd_bus_call takes, rounded to the nearest: 2.5 s gives
// 2 500 000. Zero, negative and NaN all fail the `> 0` test and give 1 µs, not 0, which
// sd_bus_call would read as its default timeout.
std::uint64_t microseconds(double seconds) {
    if (!(seconds > 0)) {
        return 1;
    }
    return static_cast<std::uint64_t>(std::llround(seconds * 1e6));
}

// Names under which the bus says nobody serves the agent's name.
bool namesAbsence(std::string_view name) {
    // Besides the bus's own names, activation failures and a missing or masked systemd unit also
    // mean nobody serves the name; agentAbsent and exitStatusFor rely on this.
    return name == SD_BUS_ERROR_SERVICE_UNKNOWN || name == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
           name.starts_with("org.freedesktop.DBus.Error.Spawn.") ||
           name == "org.freedesktop.systemd1.NoSuchUnit" ||
           name == "org.freedesktop.systemd1.UnitMasked";
}

// Both of the bus's timeout names, and the name an ETIMEDOUT errno is given, count as the agent
// not answering in time.
bool namesTimeout(std::string_view name) {
    return name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT ||
           name == "System.Error.ETIMEDOUT";
}

// The Error for a failed call: the agent's own errors keep their sentence;
// the bus's own failures get ours, the name kept either way.
Error callError(const sd_bus_error& error, int result, double timeoutSeconds) {
    // Either field of sd_bus_error may be null; both are copied here because the caller frees the
    // error right after this returns.
    std::string name = error.name ? error.name : "";
    std::string message = error.message ? error.message : "";
    // sd_bus_call returns a negative errno; the Error keeps it positive.
    int code = -result;
    // With no error name, the failure happened before any reply arrived, so it is reported as a
    // system error that carries only the errno.
    if (name.empty()) {
        return Error::system("calling the Orvano agent", code);
    }
    if (namesAbsence(name)) {
        message = "the Orvano agent is not running";
    } else if (namesTimeout(name)) {
        char seconds[32];
        // %g drops trailing zeros, so 25.0 reads "within 25 s" and 120.0 reads "within 120 s".
        std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds);
        message = std::string("the Orvano agent did not answer within ") + seconds + " s";
    } else if (name == SD_BUS_ERROR_ACCESS_DENIED) {
        message = "the system bus does not let this user call the Orvano agent";
    } else if (name == SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED) {
        message =
            "changing the charge settings needs authorisation, and no one can be asked "
            "for it here";
    } else if (message.empty()) {
        // A named error that came without a sentence still tells the person its name.
        message = "the Orvano agent failed (" + name + ")";
    }
    return Error{std::move(message), code, std::move(name)};
}

// Replies of the wrong shape carry EBADMSG and the InvalidArgs name, so exitStatusFor maps them to
// exitProtocol.
Error notUnderstood(std::string_view what) {
    return Error{"the Orvano agent's " + std::string(what) + " was not understood", EBADMSG,
                 std::string(SD_BUS_ERROR_INVALID_ARGS)};
}

// polkit's text agent for this process, running while the object lives, when
// standard input is a terminal and the program is installed.
class TextAgent {
  public:
    // When stdin is not a terminal or pkttyagent is not executable, pid_ stays -1 and the
    // destructor does nothing; the call goes ahead without a prompt.
    TextAgent() {
        if (!isatty(STDIN_FILENO) || access(pkttyagentPath, X_OK) != 0) {
            return;
        }
        int notify[2];
        // Both ends are close-on-exec, so no other child can inherit them; the child clears the
        // flag on its write end alone.
        if (pipe2(notify, O_CLOEXEC) != 0) {
            return;
        }
        std::string process = std::to_string(getpid());
        std::string notifyFd = std::to_string(notify[1]);
        // If fork fails, pid_ is -1; the parent still closes both ends and skips the wait.
        pid_ = fork();
        if (pid_ == 0) {
            // The agent's end of the pipe survives exec; it closes it once
            // registered.
            int flags = fcntl(notify[1], F_GETFD);
            fcntl(notify[1], F_SETFD, flags & ~FD_CLOEXEC);
            // The signal mask survives exec, so the child clears it; otherwise a blocked SIGTERM
            // from the destructor could never stop pkttyagent.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execl(pkttyagentPath, pkttyagentPath, "--process", process.c_str(), "--notify-fd",
                  notifyFd.c_str(), "--fallback", static_cast<char*>(nullptr));
            // _exit, not exit, so a child whose exec failed runs none of the parent's atexit
            // handlers or stream flushes.
            _exit(127);
        }
        // After this close, only the child holds the write end. Its closing, whether on
        // registration or on death, makes the read end readable, so poll returns early.
        close(notify[1]);
        if (pid_ > 0) {
            pollfd ready{notify[0], POLLIN, 0};
            int result;
            // The outcome is ignored: whether the agent registered, failed or took longer than
            // 5000 ms, the call goes on. A retry after EINTR restarts the full wait.
            do {
                result = poll(&ready, 1, textAgentStartMilliseconds);
            } while (result < 0 && errno == EINTR);
        }
        close(notify[0]);
    }
    // Ends pkttyagent and reaps it, retrying waitpid on EINTR, so no zombie is left behind.
    ~TextAgent() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // Copying would make two objects signal and reap the same pid.
    TextAgent(const TextAgent&) = delete;
    TextAgent& operator=(const TextAgent&) = delete;

  private:
    pid_t pid_ = -1;
};

// Owns a message reference.
struct Message {
    // Copying is deleted so the one reference is dropped exactly once, on every return path of
    // callAgent.
    sd_bus_message* m = nullptr;
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { sd_bus_message_unref(m); }
};

using Append = std::function<bool(sd_bus_message*)>;
using Read = std::function<std::optional<Error>(sd_bus_message*)>;

// One method call on the agent's object. `append` adds the arguments; `read`
// takes the reply apart.
Status callAgent(sd_bus* bus, const char* interface, const char* method, const AgentCall& call,
                 const Append& append, const Read& read) {
    Message request;
    int result = sd_bus_message_new_method_call(bus, &request.m, agentBusName, agentObjectPath,
                                                interface, method);
    if (result < 0) {
        return Error::system("preparing a call to the Orvano agent", -result);
    }
    if (call.interactive) {
        sd_bus_message_set_allow_interactive_authorization(request.m, 1);
    }
    // A stopped agent is the administrator's choice: no call starts it, even
    // where some other package installed an activation file for its name.
    sd_bus_message_set_auto_start(request.m, 0);
    // append is optional. A failure here has an empty name, so exitStatusFor gives
    // exitErrorResponse for it.
    if (append && !append(request.m)) {
        return Error{"the request could not be put into a D-Bus message", EBADMSG, ""};
    }
    // The text agent starts only after the request is built, so a failure to build it never forks.
    // It is destroyed when callAgent returns, after the reply has been read.
    std::optional<TextAgent> textAgent;
    if (call.interactive) {
        textAgent.emplace();
    }
    Message reply;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Blocks until a reply or an error arrives, or until the timeout ends.
    result = sd_bus_call(bus, request.m, microseconds(call.timeoutSeconds), &error, &reply.m);
    if (result < 0) {
        Error failure = callError(error, result, call.timeoutSeconds);
        sd_bus_error_free(&error);
        return failure;
    }
    // The error is freed on success too, since sd_bus_call may have filled fields that need
    // freeing.
    sd_bus_error_free(&error);
    // Without a read callback, whatever the reply carries is ignored; an empty Status means
    // success.
    if (read) {
        if (auto failure = read(reply.m)) {
            return *failure;
        }
    }
    return {};
}

// Appends one dictionary entry {key: variant of `signature`}.
template <class T>
bool appendEntry(sd_bus_message* m, const char* key, const char* signature, T value) {
    // The && chain stops at the first failing step. The half-built message is then dropped by the
    // caller, which reports the failure.
    return sd_bus_message_open_container(m, 'e', "sv") >= 0 &&
           sd_bus_message_append(m, "s", key) >= 0 &&
           sd_bus_message_append(m, "v", signature, value) >= 0 &&
           sd_bus_message_close_container(m) >= 0;
}

// Only the keys that are set become entries; setting limit to 80 alone sends {"limit": <x 80>}.
// Once ok is false, every later helper does nothing.
bool appendChanges(sd_bus_message* m, const SettingsChange& changes) {
    bool ok = sd_bus_message_open_container(m, 'a', "{sv}") >= 0;
    auto integer = [&](const char* key, const std::optional<std::int64_t>& value) {
        if (ok && value) {
            ok = appendEntry<std::int64_t>(m, key, "x", *value);
        }
    };
    auto flag = [&](const char* key, const std::optional<bool>& value) {
        if (ok && value) {
            // The bus's "b" type is passed as an int 0 or 1.
            ok = appendEntry<int>(m, key, "b", *value ? 1 : 0);
        }
    };
    integer("limit", changes.limit);
    integer("sailing", changes.sailing);
    flag("heatProtection", changes.heatProtection);
    if (ok && changes.heatThreshold) {
        ok = appendEntry<double>(m, "heatThreshold", "d", *changes.heatThreshold);
    }
    flag("discharge", changes.discharge);
    flag("magsafeLED", changes.magsafeLED);
    flag("autoLowPower", changes.autoLowPower);
    integer("lowPowerThreshold", changes.lowPowerThreshold);
    return ok && sd_bus_message_close_container(m) >= 0;
}

// Sends hour, minute, weekdays, action and enabled. The id is never sent: the agent picks it and
// AddSchedule returns it.
bool appendRule(sd_bus_message* m, const ScheduleRule& rule) {
    bool ok = sd_bus_message_open_container(m, 'a', "{sv}") >= 0 &&
              appendEntry<std::int64_t>(m, "hour", "x", rule.hour) &&
              appendEntry<std::int64_t>(m, "minute", "x", rule.minute);
    // Weekdays open three levels (entry, variant, array), which the three closes below undo in
    // reverse order.
    ok = ok && sd_bus_message_open_container(m, 'e', "sv") >= 0 &&
         sd_bus_message_append(m, "s", "weekdays") >= 0 &&
         sd_bus_message_open_container(m, 'v', "ax") >= 0 &&
         sd_bus_message_open_container(m, 'a', "x") >= 0;
    for (std::int64_t day : rule.weekdays) {
        ok = ok && sd_bus_message_append(m, "x", day) >= 0;
    }
    ok = ok && sd_bus_message_close_container(m) >= 0 && sd_bus_message_close_container(m) >= 0 &&
         sd_bus_message_close_container(m) >= 0;
    // The string is kept in a local so that c_str() stays valid while appendEntry copies it.
    std::string action(toString(rule.action));
    return ok && appendEntry<const char*>(m, "action", "s", action.c_str()) &&
           appendEntry<int>(m, "enabled", "b", rule.enabled ? 1 : 0) &&
           sd_bus_message_close_container(m) >= 0;
}

// One rule dictionary; false when it is malformed or misses a key.
bool readRule(sd_bus_message* m, ScheduleRule& rule) {
    // A return of 0 (no such container at this position) counts as malformed, just as a negative
    // one does.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return false;
    }
    bool haveId = false, haveHour = false, haveMinute = false, haveAction = false;
    int entered;
    // Enter returns 0 once the entries run out and a negative value on a bad message; only 0 is
    // accepted after the loop.
    while ((entered = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0 || !key) {
            return false;
        }
        std::string_view name(key);
        bool ok = true;
        // Reads the entry's variant when it has the type; false when malformed.
        bool matched = false;
        // From how r is used: r > 0 means the variant held this type, r == 0 means another type,
        // which is tolerated but leaves the key missing, and r < 0 means malformed.
        auto read = [&](const char* signature, auto& out) {
            int r = readBusVariant(m, signature, out);
            matched = r > 0;
            return r >= 0;
        };
        // An id that is a string but does not parse as a UUID rejects the whole rule.
        if (name == "id") {
            std::string text;
            ok = read("s", text);
            if (ok && matched) {
                auto id = UUID::parse(text);
                if (!id) {
                    return false;
                }
                rule.id = *id;
                haveId = true;
            }
        } else if (name == "hour") {
            ok = read("x", rule.hour);
            haveHour = matched;
        } else if (name == "minute") {
            ok = read("x", rule.minute);
            haveMinute = matched;
        } else if (name == "action") {
            std::string text;
            ok = read("s", text);
            if (ok && matched) {
                auto action = fromString<ScheduleAction>(text);
                if (!action) {
                    return false;
                }
                rule.action = *action;
                haveAction = true;
            }
        } else if (name == "enabled") {
            // enabled is optional; when missing, the rule keeps its default value.
            ok = read("b", rule.enabled);
        } else if (name == "weekdays") {
            const char* contents = nullptr;
            if (sd_bus_message_peek_type(m, nullptr, &contents) < 0 || !contents) {
                return false;
            }
            // The variant's contents signature decides; weekdays of any other type are skipped,
            // and the rule keeps its current weekdays.
            if (std::string_view(contents) == "ax") {
                const void* days = nullptr;
                std::size_t size = 0;
                if (sd_bus_message_enter_container(m, 'v', "ax") < 0 ||
                    sd_bus_message_read_array(m, 'x', &days, &size) < 0 ||
                    size / sizeof(std::int64_t) > maximumWeekdays ||
                    sd_bus_message_exit_container(m) < 0) {
                    return false;
                }
                rule.weekdays.clear();
                const auto* each = static_cast<const std::int64_t*>(days);
                for (std::size_t i = 0; i < size / sizeof(std::int64_t); ++i) {
                    rule.weekdays.insert(each[i]);
                }
            } else {
                ok = sd_bus_message_skip(m, "v") >= 0;
            }
        } else {
            ok = sd_bus_message_skip(m, "v") >= 0;
        }
        // Each entry must be exited before the next one is entered, or the read position is wrong.
        if (!ok || sd_bus_message_exit_container(m) < 0) {
            return false;
        }
    }
    // id, hour, minute and action are required; weekdays and enabled may be left out.
    return entered == 0 && sd_bus_message_exit_container(m) >= 0 && haveId && haveHour &&
           haveMinute && haveAction;
}

// For methods whose reply carries nothing to read.
Status simpleCall(sd_bus* bus, const char* method, const AgentCall& call,
                  const Append& append = nullptr) {
    return callAgent(bus, agentInterface, method, call, append, nullptr);
}

}  // namespace

// On failure, the Error has an empty name and a positive errno, which agentAbsent reads as no bus
// for ENOENT and similar codes.
Result<AgentApiClient> AgentApiClient::connect() {
    sd_bus* bus = nullptr;
    int result = sd_bus_open_system(&bus);
    if (result < 0) {
        return Error::system("connecting to the system bus", -result);
    }
    return AgentApiClient(bus);
}

AgentApiClient::AgentApiClient(AgentApiClient&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)) {}

// The self-move check keeps the connection from being closed and then taken over. The old
// connection is flushed and closed before the new one is taken.
AgentApiClient& AgentApiClient::operator=(AgentApiClient&& other) noexcept {
    if (this != &other) {
        sd_bus_flush_close_unref(bus_);
        bus_ = std::exchange(other.bus_, nullptr);
    }
    return *this;
}

AgentApiClient::~AgentApiClient() {
    sd_bus_flush_close_unref(bus_);
}

// properties is filled inside the read callback; when readAgentProperties returns a negative
// value, the whole call counts as not understood.
Result<AgentProperties> AgentApiClient::properties(AgentCall call) {
    AgentProperties properties;
    Status status = callAgent(
        bus_, propertiesInterface, "GetAll", call,
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", agentInterface) >= 0; },
        [&](sd_bus_message* m) -> std::optional<Error> {
            if (readAgentProperties(m, properties) < 0) {
                return notUnderstood("properties");
            }
            return std::nullopt;
        });
    if (!status) {
        return status.error();
    }
    return properties;
}

Status AgentApiClient::set(const SettingsChange& changes, AgentCall call) {
    return simpleCall(bus_, "Set", call,
                      [&](sd_bus_message* m) { return appendChanges(m, changes); });
}

Status AgentApiClient::setMode(std::string_view mode, AgentCall call) {
    // Copied so that a string_view without a terminator reaches the bus as a proper C string.
    std::string text(mode);
    return simpleCall(bus_, "SetMode", call, [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "s", text.c_str()) >= 0;
    });
}

Status AgentApiClient::startTopUp(AgentCall call) {
    return simpleCall(bus_, "StartTopUp", call);
}

Status AgentApiClient::startCalibration(AgentCall call) {
    return simpleCall(bus_, "StartCalibration", call);
}

Status AgentApiClient::cancelSession(AgentCall call) {
    return simpleCall(bus_, "CancelSession", call);
}

// The reply is aa{sv}. sd_bus_message_at_end returns 0 while rules remain, and each one goes
// through readRule.
Result<std::vector<ScheduleRule>> AgentApiClient::listSchedules(AgentCall call) {
    std::vector<ScheduleRule> rules;
    Status status = callAgent(bus_, agentInterface, "ListSchedules", call, nullptr,
                              [&](sd_bus_message* m) -> std::optional<Error> {
                                  if (sd_bus_message_enter_container(m, 'a', "a{sv}") <= 0) {
                                      return notUnderstood("schedule");
                                  }
                                  while (sd_bus_message_at_end(m, false) == 0) {
                                      ScheduleRule rule;
                                      // The limit is checked before a rule is read: with 1000
                                      // rules held, any further rule fails the whole list.
                                      if (rules.size() >= maximumRules || !readRule(m, rule)) {
                                          return notUnderstood("schedule");
                                      }
                                      rules.push_back(std::move(rule));
                                  }
                                  if (sd_bus_message_exit_container(m) < 0) {
                                      return notUnderstood("schedule");
                                  }
                                  return std::nullopt;
                              });
    if (!status) {
        return status.error();
    }
    return rules;
}

// The reply is a single string, the id the agent gave the new rule.
Result<std::string> AgentApiClient::addSchedule(const ScheduleRule& rule, AgentCall call) {
    std::string id;
    Status status = callAgent(
        bus_, agentInterface, "AddSchedule", call,
        [&](sd_bus_message* m) { return appendRule(m, rule); },
        [&](sd_bus_message* m) -> std::optional<Error> {
            const char* text = nullptr;
            if (sd_bus_message_read(m, "s", &text) < 0 || !text) {
                return notUnderstood("answer");
            }
            id = text;
            return std::nullopt;
        });
    if (!status) {
        return status.error();
    }
    return id;
}

Status AgentApiClient::removeSchedule(std::string_view id, AgentCall call) {
    std::string text(id);
    return simpleCall(bus_, "RemoveSchedule", call, [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "s", text.c_str()) >= 0;
    });
}

Status AgentApiClient::enableSchedule(std::string_view id, bool enabled, AgentCall call) {
    std::string text(id);
    return simpleCall(bus_, "EnableSchedule", call, [&](sd_bus_message* m) {
        // Signature "sb": the id, then the flag as an int 0 or 1.
        return sd_bus_message_append(m, "sb", text.c_str(), enabled ? 1 : 0) >= 0;
    });
}

// The reply is a boolean and a string; a null report becomes an empty string.
Result<AgentSelfTest> AgentApiClient::selfTest(AgentCall call) {
    AgentSelfTest answer;
    Status status = callAgent(bus_, agentInterface, "SelfTest", call, nullptr,
                              [&](sd_bus_message* m) -> std::optional<Error> {
                                  int passed = 0;
                                  const char* report = nullptr;
                                  if (sd_bus_message_read(m, "bs", &passed, &report) < 0) {
                                      return notUnderstood("self test answer");
                                  }
                                  answer.passed = passed != 0;
                                  answer.report = report ? report : "";
                                  return std::nullopt;
                              });
    if (!status) {
        return status.error();
    }
    return answer;
}

// Name-less Errors come from connect() or from callError's system path; only these four connection
// errnos count as no bus.
bool agentAbsent(const Error& error) {
    // No bus at all is a name-less failure to connect.
    const bool noBus = error.name.empty() && (error.code == ENOENT || error.code == ECONNREFUSED ||
                                              error.code == ENOTCONN || error.code == ECONNRESET);
    return noBus || namesAbsence(error.name);
}

int exitStatusFor(const Error& error) {
    const std::string_view name = error.name;
    // Order matters: absence, timeout and unavailable are tested first. Any name that matches no
    // test falls through to exitErrorResponse.
    if (agentAbsent(error) || namesTimeout(name) || name == agentError::unavailable) {
        return exitUnreachable;
    }
    if (name == agentError::notAuthorized || name == SD_BUS_ERROR_ACCESS_DENIED ||
        name == SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED) {
        return exitNotAuthorized;
    }
    if (name == agentError::managedByPolicy) {
        return exitManagedByPolicy;
    }
    if (name == agentError::invalidSetting || name == agentError::unknownSetting ||
        name == agentError::notFound) {
        return exitUsage;
    }
    // These names mean the two sides disagree about the API: the agent's own rejections of
    // arguments, and replies this client failed to read through notUnderstood.
    if (name == SD_BUS_ERROR_INVALID_ARGS || name == SD_BUS_ERROR_UNKNOWN_METHOD ||
        name == SD_BUS_ERROR_UNKNOWN_INTERFACE || name == SD_BUS_ERROR_UNKNOWN_PROPERTY) {
        return exitProtocol;
    }
    return exitErrorResponse;
}

}  // namespace orvano
