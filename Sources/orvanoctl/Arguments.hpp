#pragma once

// The command line of orvanoctl, parsed into what to do. Pure: no I/O.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoApp/AgentPresence.hpp"
#include "OrvanoApp/HelperClient.hpp"
#include "OrvanoCore/ApiValidation.hpp"
#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Protocol.hpp"
#include "OrvanoCore/Result.hpp"
#include "OrvanoCore/Schedule.hpp"
#include "OrvanoCore/Session.hpp"
#include "OrvanoCore/Version.hpp"

namespace orvano {

enum class Command {
    help,
    version,
    status,
    hello,
    heartbeat,
    apply,
    set,
    settings,
    schedule,
    selfTest,
    restore,
    uninstall,
    watch,
    battery,
    history,
    health,
    drain,
    apps,
    chargers,
    alerts,
    // Through the agent's API: a mode, a session started or cancelled.
    mode,
    topUp,
    calibrate,
    cancel,
};

enum class ScheduleVerb { add, list, remove, enable, disable };

struct Invocation {
    Command command = Command::help;
    // help: the command whose help to print; absent: the overview.
    std::optional<Command> helpTopic;
    std::string socketPath{OrvanoPaths::socket};
    // The machine's settings and schedules, and the agent's run folder.
    std::string stateFolder{defaultStateFolder};
    bool stateFolderGiven = false;
    std::string runFolder{defaultRunFolder};
    // Print the helper's reply line as it came instead of the text form.
    bool json = false;
    // apply, set and watch: the settings flags given. set puts them over the
    // stored settings; apply and watch over the defaults.
    SettingsChange patch;
    bool topUp = false;
    bool calibrate = false;
    // watch: seconds between heartbeats, well inside the helper's 120 s.
    double intervalSeconds = 30.0;
    // battery: the unit temperatures are shown in.
    TemperatureUnit unit = TemperatureUnit::celsius;

    // schedule
    ScheduleVerb scheduleVerb = ScheduleVerb::list;
    std::optional<std::string> ruleId;  // remove, enable, disable
    std::optional<std::int64_t> hour, minute;
    std::set<std::int64_t> weekdays;
    std::optional<ScheduleAction> action;

    // history and apps: the window, seconds (absent: the command's default).
    std::optional<double> windowSeconds;
    // history: plain ASCII even on a UTF-8 terminal.
    bool ascii = false;
    // status: one line for a panel widget instead of the helper's reply.
    bool bar = false;
    // alerts: the words after the command ("enable tooHot", ...).
    std::vector<std::string> words;
    // mode: "desk", "normal" or "travel".
    std::string mode;

    bool operator==(const Invocation&) const = default;
};

inline constexpr double minimumWatchInterval = 1.0;
inline constexpr double maximumWatchInterval = 60.0;

// `arguments` excludes the program name. A usage error carries a one-line
// description for standard error; it is exit status 2.
Result<Invocation> parseArguments(const std::vector<std::string_view>& arguments);

// The session an apply or watch starts with: a top-up waiting for the
// adapter, and/or a calibration whose first phase starts `now`.
SessionState initialSession(bool topUp, bool calibrate, Date now);

// The request a one-shot command sends to the helper; absent for the
// commands that do not talk to it.
std::optional<Request> requestFor(const Invocation& invocation, const ChargeSettings& settings,
                                  Date now);

// Why `command` is refused while the agent keeps the machine's settings, and
// what to do instead; absent when it may run beside the agent.
std::optional<std::string_view> refusalBesideTheAgent(Command command);

// The text of `orvanoctl --help`.
std::string usageText();
// The text of `orvanoctl help COMMAND` and `orvanoctl COMMAND --help`.
std::string commandHelp(Command command);
// `orvanoctl --version`.
std::string versionText();

}  // namespace orvano
