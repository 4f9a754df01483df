#include "orvanoctl/Arguments.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "OrvanoCore/Text.hpp"
#include "orvanoctl/ScheduleCommands.hpp"

namespace orvano {

namespace {

struct CommandName {
    std::string_view name;
    Command command;
};

constexpr CommandName commandNames[] = {
    {"status", Command::status},
    {"hello", Command::hello},
    {"heartbeat", Command::heartbeat},
    {"apply", Command::apply},
    {"set", Command::set},
    {"settings", Command::settings},
    {"schedule", Command::schedule},
    {"self-test", Command::selfTest},
    {"restore", Command::restore},
    {"uninstall", Command::uninstall},
    {"watch", Command::watch},
    {"battery", Command::battery},
    {"help", Command::help},
    {"version", Command::version},
    {"history", Command::history},
    {"health", Command::health},
    {"drain", Command::drain},
    {"apps", Command::apps},
    {"chargers", Command::chargers},
    {"alerts", Command::alerts},
    {"mode", Command::mode},
    {"top-up", Command::topUp},
    {"calibrate", Command::calibrate},
    {"cancel", Command::cancel},
};

struct VerbName {
    std::string_view name;
    ScheduleVerb verb;
};

constexpr VerbName verbNames[] = {
    {"add", ScheduleVerb::add},         {"list", ScheduleVerb::list},
    {"remove", ScheduleVerb::remove},   {"enable", ScheduleVerb::enable},
    {"disable", ScheduleVerb::disable},
};

std::optional<Command> commandNamed(std::string_view name) {
    for (const auto& entry : commandNames) {
        if (entry.name == name) {
            return entry.command;
        }
    }
    return std::nullopt;
}

std::string_view nameOf(Command command) {
    for (const auto& entry : commandNames) {
        if (entry.command == command) {
            return entry.name;
        }
    }
    return "";
}

struct WindowFlag {
    std::string_view flag;
    double seconds;
    Command command;
};

constexpr WindowFlag windowFlags[] = {
    {"--hour", 3600, Command::apps},           {"--day", 86400, Command::apps},
    {"--day", 86400, Command::history},        {"--week", 7 * 86400, Command::history},
    {"--month", 30 * 86400, Command::history},
};

bool readsRecords(Command command) {
    return command == Command::history || command == Command::health || command == Command::drain ||
           command == Command::apps || command == Command::chargers;
}

Error usage(std::string text) {
    return Error{std::move(text)};
}

std::optional<bool> parseSwitch(std::string_view text) {
    if (text == "on") {
        return true;
    }
    if (text == "off") {
        return false;
    }
    return std::nullopt;
}

bool takesSettings(Command command) {
    return command == Command::apply || command == Command::set || command == Command::watch;
}

// A whole-number setting and the range it must lie in.
struct WholeSetting {
    std::string_view flag;
    std::optional<std::int64_t> SettingsPatch::*field;
    std::int64_t minimum;
    std::int64_t maximum;
    std::string_view unit;
};

constexpr WholeSetting wholeSettings[] = {
    {"--limit", &SettingsPatch::limit, SettingBounds::minimumLimit, SettingBounds::maximumLimit,
     "percent"},
    {"--sailing", &SettingsPatch::sailing, SettingBounds::minimumSailing,
     SettingBounds::maximumSailing, "percentage points"},
    {"--low-power-threshold", &SettingsPatch::lowPowerThreshold,
     SettingBounds::minimumLowPowerThreshold, SettingBounds::maximumLowPowerThreshold, "percent"},
};

struct SwitchSetting {
    std::string_view flag;
    std::optional<bool> SettingsPatch::*field;
};

constexpr SwitchSetting switchSettings[] = {
    {"--heat-protection", &SettingsPatch::heatProtection},
    {"--discharge", &SettingsPatch::discharge},
    {"--charge-light", &SettingsPatch::magsafeLED},
    // The older name of --charge-light.
    {"--magsafe-led", &SettingsPatch::magsafeLED},
    {"--auto-low-power", &SettingsPatch::autoLowPower},
};

std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

}  // namespace

Result<Invocation> parseArguments(const std::vector<std::string_view>& arguments) {
    Invocation invocation;
    std::optional<Command> command;
    std::vector<std::string_view> operands;  // words after the command
    bool wantsHelp = false;
    bool wantsVersion = false;
    bool anySetting = false;
    bool intervalGiven = false;
    bool unitGiven = false;
    bool scheduleFlags = false;
    bool folderFlags = false;
    std::vector<std::string_view> windows;

    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string_view argument = arguments[index];
        // --name=value is the same as --name value.
        std::optional<std::string_view> inlineValue;
        if (argument.starts_with("--")) {
            if (auto equals = argument.find('='); equals != std::string_view::npos) {
                inlineValue = argument.substr(equals + 1);
                argument = argument.substr(0, equals);
            }
        }
        auto value = [&]() -> std::optional<std::string_view> {
            if (inlineValue) {
                return inlineValue;
            }
            // The next word is another option, not this one's value:
            // "--limit --state-dir X" misses the limit.
            if (index + 1 >= arguments.size() || arguments[index + 1].starts_with("--")) {
                return std::nullopt;
            }
            return arguments[++index];
        };
        auto missing = [&] { return usage(std::string(argument) + " needs a value."); };
        auto invalid = [&](std::string_view text, std::string_view expected) {
            return usage("Invalid value for " + std::string(argument) + ": \"" + std::string(text) +
                         "\" (expected " + std::string(expected) + ").");
        };
        auto noValue = [&]() -> std::optional<Error> {
            if (inlineValue) {
                return usage(std::string(argument) + " takes no value.");
            }
            return std::nullopt;
        };

        const WholeSetting* whole = nullptr;
        for (const auto& setting : wholeSettings) {
            if (argument == setting.flag) {
                whole = &setting;
            }
        }
        const SwitchSetting* toggle = nullptr;
        for (const auto& setting : switchSettings) {
            if (argument == setting.flag) {
                toggle = &setting;
            }
        }

        if (argument == "--help" || argument == "-h") {
            if (auto error = noValue()) {
                return *error;
            }
            wantsHelp = true;
        } else if (argument == "--version") {
            if (auto error = noValue()) {
                return *error;
            }
            wantsVersion = true;
        } else if (argument == "--socket" || argument == "--state-dir" || argument == "--run-dir") {
            auto path = value();
            if (!path || path->empty()) {
                return missing();
            }
            if (argument == "--socket") {
                invocation.socketPath = std::string(*path);
            } else if (argument == "--state-dir") {
                invocation.stateFolder = std::string(*path);
                invocation.stateFolderGiven = true;
                folderFlags = true;
            } else {
                invocation.runFolder = std::string(*path);
            }
        } else if (argument == "--json") {
            if (auto error = noValue()) {
                return *error;
            }
            invocation.json = true;
        } else if (argument == "--top-up" || argument == "--calibrate") {
            if (auto error = noValue()) {
                return *error;
            }
            (argument == "--top-up" ? invocation.topUp : invocation.calibrate) = true;
            anySetting = true;
        } else if (argument == "--interval") {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto seconds = decimalNumber(*text);
            if (!seconds || *seconds < minimumWatchInterval || *seconds > maximumWatchInterval) {
                return invalid(*text, "seconds from 1 to 60");
            }
            invocation.intervalSeconds = *seconds;
            intervalGiven = true;
        } else if (argument == "--unit") {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto unit = fromString<TemperatureUnit>(*text);
            if (!unit) {
                return invalid(*text, "celsius or fahrenheit");
            }
            invocation.unit = *unit;
            unitGiven = true;
        } else if (whole != nullptr) {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto number = wholeNumber(*text);
            if (!number || *number < whole->minimum || *number > whole->maximum) {
                return usage(std::string(argument) + " must be a whole number from " +
                             std::to_string(whole->minimum) + " to " +
                             std::to_string(whole->maximum) + " (" + std::string(whole->unit) +
                             "); \"" + std::string(*text) + "\" is not.");
            }
            invocation.patch.*(whole->field) = *number;
            anySetting = true;
        } else if (argument == "--heat-threshold") {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto degrees = decimalNumber(*text);
            if (!degrees || !std::isfinite(*degrees) ||
                *degrees < SettingBounds::minimumHeatThreshold ||
                *degrees > SettingBounds::maximumHeatThreshold) {
                return usage("--heat-threshold must be from " +
                             number(SettingBounds::minimumHeatThreshold) + " to " +
                             number(SettingBounds::maximumHeatThreshold) +
                             " (degrees Celsius); \"" + std::string(*text) + "\" is not.");
            }
            invocation.patch.heatThreshold = *degrees;
            anySetting = true;
        } else if (toggle != nullptr) {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto on = parseSwitch(*text);
            if (!on) {
                return invalid(*text, "on or off");
            }
            invocation.patch.*(toggle->field) = *on;
            anySetting = true;
        } else if (argument == "--at") {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto time = parseTimeOfDay(*text);
            if (!time) {
                return usage("--at needs a time of day from 00:00 to 23:59 as HH:MM; \"" +
                             std::string(*text) + "\" is not one.");
            }
            invocation.hour = time->first;
            invocation.minute = time->second;
            scheduleFlags = true;
        } else if (argument == "--days") {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto days = parseWeekdays(*text);
            if (!days) {
                return invalid(*text,
                               "weekday names such as mon-fri, sat,sun, daily, weekdays "
                               "or weekends");
            }
            invocation.weekdays = *days;
            scheduleFlags = true;
        } else if (argument == "--mode") {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto action = fromString<ScheduleAction>(*text);
            if (!action) {
                return invalid(*text, "desk, normal, travel or calibrate");
            }
            invocation.action = *action;
            scheduleFlags = true;
        } else if (argument == "--hour" || argument == "--day" || argument == "--week" ||
                   argument == "--month") {
            if (auto error = noValue()) {
                return *error;
            }
            windows.push_back(argument);
        } else if (argument == "--ascii" || argument == "--bar") {
            if (auto error = noValue()) {
                return *error;
            }
            (argument == "--ascii" ? invocation.ascii : invocation.bar) = true;
        } else if (argument.starts_with("-")) {
            return usage("Unknown option " + std::string(argument) + ".");
        } else if (command == Command::alerts) {
            // alerts: the words after the command ("enable tooHot", ...).
            invocation.words.emplace_back(argument);
        } else if (!command) {
            auto named = commandNamed(argument);
            if (!named) {
                return usage("Unknown command \"" + std::string(argument) + "\".");
            }
            command = named;
        } else {
            operands.push_back(argument);
        }
    }

    if (wantsVersion && !wantsHelp) {
        invocation.command = Command::version;
        return invocation;
    }
    // help COMMAND, COMMAND --help, and --help alone.
    if (command == Command::help || wantsHelp) {
        invocation.command = Command::help;
        if (command && command != Command::help) {
            invocation.helpTopic = command;
        } else if (!operands.empty()) {
            auto topic = commandNamed(operands.front());
            if (!topic) {
                return usage("No help for \"" + std::string(operands.front()) +
                             "\": it is not a command.");
            }
            invocation.helpTopic = topic;
        }
        return invocation;
    }
    if (!command) {
        return usage("Give a command; orvanoctl --help lists them.");
    }
    invocation.command = *command;

    if (*command == Command::schedule) {
        if (operands.empty()) {
            invocation.scheduleVerb = ScheduleVerb::list;
        } else {
            std::optional<ScheduleVerb> verb;
            for (const auto& entry : verbNames) {
                if (entry.name == operands.front()) {
                    verb = entry.verb;
                }
            }
            if (!verb) {
                return usage("Unknown schedule command \"" + std::string(operands.front()) +
                             "\" (add, list, remove, enable or disable).");
            }
            invocation.scheduleVerb = *verb;
        }
        bool wantsId = invocation.scheduleVerb == ScheduleVerb::remove ||
                       invocation.scheduleVerb == ScheduleVerb::enable ||
                       invocation.scheduleVerb == ScheduleVerb::disable;
        std::size_t expected = operands.empty() ? 0 : (wantsId ? 2 : 1);
        if (wantsId && operands.size() < 2) {
            return usage("schedule " + std::string(operands.front()) +
                         " needs the rule's id (orvanoctl schedule list shows them).");
        }
        if (operands.size() > expected) {
            return usage("Unexpected \"" + std::string(operands[expected]) + "\".");
        }
        if (wantsId) {
            invocation.ruleId = std::string(operands[1]);
        }
        if (invocation.scheduleVerb == ScheduleVerb::add) {
            if (!invocation.hour) {
                return usage("schedule add needs --at HH:MM.");
            }
            if (invocation.weekdays.empty()) {
                return usage("schedule add needs --days (for example mon-fri).");
            }
            if (!invocation.action) {
                return usage("schedule add needs --mode desk, normal, travel or calibrate.");
            }
        } else if (scheduleFlags) {
            return usage("--at, --days and --mode go only with schedule add.");
        }
    } else if (*command == Command::mode) {
        if (operands.empty()) {
            return usage("mode needs desk, normal or travel.");
        }
        if (operands.front() != "desk" && operands.front() != "normal" &&
            operands.front() != "travel") {
            return usage("Unknown mode \"" + std::string(operands.front()) +
                         "\" (desk, normal or travel).");
        }
        if (operands.size() > 1) {
            return usage("Unexpected \"" + std::string(operands[1]) + "\" after mode.");
        }
        invocation.mode = std::string(operands.front());
    } else if (!operands.empty()) {
        return usage("Unexpected \"" + std::string(operands.front()) + "\" after " +
                     std::string(nameOf(*command)) + ".");
    } else if (scheduleFlags) {
        return usage("--at, --days and --mode go only with schedule add.");
    }

    if (anySetting && !takesSettings(*command)) {
        return usage("Settings go only with set, apply or watch.");
    }
    if (*command == Command::set && (invocation.topUp || invocation.calibrate)) {
        return usage("--top-up and --calibrate are sessions, not settings: use apply.");
    }
    if (invocation.topUp && invocation.calibrate) {
        return usage(
            "Give --top-up or --calibrate, not both: a calibration charges to full "
            "by itself.");
    }
    if (*command == Command::set && invocation.patch.empty()) {
        return usage("set needs at least one setting, for example --limit 80.");
    }
    if (intervalGiven && *command != Command::watch) {
        return usage("--interval goes only with watch.");
    }
    if (unitGiven && *command != Command::battery) {
        return usage("--unit goes only with battery.");
    }
    if (folderFlags && *command != Command::set && *command != Command::settings &&
        *command != Command::schedule && *command != Command::status && !readsRecords(*command)) {
        return usage(
            "--state-dir goes only with set, settings, schedule, status, history, health, drain, "
            "apps and chargers.");
    }
    if (invocation.json &&
        (*command == Command::watch || *command == Command::battery || *command == Command::set ||
         *command == Command::schedule || *command == Command::alerts ||
         *command == Command::mode || *command == Command::topUp ||
         *command == Command::calibrate || *command == Command::cancel)) {
        return usage("--json does not go with " + std::string(nameOf(*command)) + ".");
    }
    if (windows.size() > 1) {
        return usage("Give one of " + std::string(windows[0]) + " and " + std::string(windows[1]) +
                     ".");
    }
    for (auto flag : windows) {
        for (const auto& entry : windowFlags) {
            if (entry.flag == flag && entry.command == *command) {
                invocation.windowSeconds = entry.seconds;
            }
        }
        if (!invocation.windowSeconds) {
            return usage(std::string(flag) + " goes only with " +
                         (flag == "--hour"  ? "apps."
                          : flag == "--day" ? "history or apps."
                                            : "history."));
        }
    }
    if (invocation.ascii && *command != Command::history) {
        return usage("--ascii goes only with history.");
    }
    if (invocation.bar && *command != Command::status) {
        return usage("--bar goes only with status.");
    }
    return invocation;
}

std::optional<std::string_view> refusalBesideTheAgent(Command command) {
    // Both would leave the helper holding something else than the stored
    // settings the agent reports, until the agent's next apply undoes them.
    switch (command) {
        case Command::apply:
            return "The Orvano agent keeps this machine's settings; change them with sudo "
                   "orvanoctl set instead.";
        case Command::restore:
            return "The Orvano agent keeps this machine's settings and would apply them again; "
                   "to hand charging back for good: sudo systemctl stop orvano-agent";
        default:
            return std::nullopt;
    }
}

SessionState initialSession(bool topUp, bool calibrate, Date now) {
    SessionState session;
    session.topUp = topUp;
    if (calibrate) {
        session.calibration = CalibrationPhase::chargeFull;
        // Started now, so that a calibration that never gets anywhere is
        // abandoned by the 72-hour rule instead of running for ever.
        session.phaseStarted = now;
    }
    return session;
}

std::optional<Request> requestFor(const Invocation& invocation, const ChargeSettings& settings,
                                  Date now) {
    switch (invocation.command) {
        case Command::status:
            return Request::status();
        case Command::hello:
            return Request::hello(std::string(OrvanoVersion::string));
        case Command::heartbeat:
            return Request::heartbeat();
        case Command::apply:
            return Request::apply(settings,
                                  initialSession(invocation.topUp, invocation.calibrate, now));
        case Command::selfTest:
            return Request::selfTest();
        case Command::restore:
            return Request::restoreNormal();
        case Command::uninstall:
            return Request::uninstall();
        default:
            return std::nullopt;
    }
}

namespace {

constexpr std::string_view settingsFlagsText =
    R"(  --limit N                  charge limit, percent (default 80; 20 to 100)
  --sailing N                sailing band, percentage points (default 3; 0 to 10)
  --heat-protection on|off   pause charging when hot (default on)
  --heat-threshold C         heat threshold, degrees Celsius (default 40; 30 to 45)
  --discharge on|off         run down to the limit on battery while plugged in
                             (default off)
  --charge-light on|off      drive the charge light (default off; also
                             --magsafe-led)
  --auto-low-power on|off    low-power mode at a low charge (default on)
  --low-power-threshold N    percent for that (default 20; 10 to 50)
A value outside its range is refused (exit status 2), never stored.
)";

constexpr std::string_view folderFlagsText =
    R"(  --state-dir DIR   the machine's settings, rules and records in DIR instead
                    of /var/lib/orvano (for tests)
  --run-dir DIR     the agent's record in DIR instead of /run/orvano
)";

bool takesFolders(Command command) {
    return command == Command::set || command == Command::settings ||
           command == Command::schedule || command == Command::status || readsRecords(command);
}

struct CommandHelp {
    Command command;
    std::string_view text;
};

constexpr CommandHelp commandHelps[] = {
    {Command::status, R"(Usage: orvanoctl status [--json] [--bar] [--socket PATH] [--state-dir DIR]

Shows the helper's state, the limit in force, the battery's charge, how
charging is controlled on this machine, whether the Orvano agent keeps the
helper's heartbeat, and, when the helper is not controlling, why.
  --json    print the helper's reply line as it came, nothing else
  --bar     one line for a panel widget: the status and an icon name
            (with --json, waybar's custom-module form)
)"},
    {Command::hello, R"(Usage: orvanoctl hello [--json] [--socket PATH]

Introduces this client to the helper; renews the heartbeat and shows the state.
)"},
    {Command::heartbeat, R"(Usage: orvanoctl heartbeat [--json] [--socket PATH]

Renews the helper's heartbeat once and shows the state. The helper hands
charging back when no heartbeat comes for 120 seconds; the Orvano agent keeps
it for you.
)"},
    {Command::apply,
     R"(Usage: orvanoctl apply [SETTINGS] [--top-up] [--calibrate] [--json] [--socket PATH]

Sends settings and a session to the helper once, where the Orvano agent is not
running (with the agent, it refuses and exits 6: use sudo orvanoctl set). A
flag not given sends its default: the helper keeps nothing between applies.
The settings sent are kept in $XDG_CONFIG_HOME/orvano/settings.json (default
~/.config/orvano/) for orvanoctl watch. Without a heartbeat after it
(orvanoctl watch) the helper hands charging back after 120 seconds: to keep a
limit from boot, use sudo orvanoctl set.
  --top-up      charge once to 100 percent
  --calibrate   run a battery calibration
Settings:
)"},
    {Command::set, R"(Usage: orvanoctl set SETTINGS [--state-dir DIR]

Changes the machine's stored charge settings through the Orvano agent, which
applies them at once and keeps them in force from boot. Each flag changes only
its own setting; the others keep their stored value. polkit decides who may:
the person at the laptop without a password, others after asking for one
(exit 7 when refused; exit 8 when the administrator's policy locks the
setting). Without a running agent, root changes
/var/lib/orvano/settings.json directly, as does --state-dir in its folder.
Settings:
)"},
    {Command::settings, R"(Usage: orvanoctl settings [--json] [--state-dir DIR]

Shows the machine's stored charge settings (/var/lib/orvano/settings.json),
or the defaults when none are stored.
  --json    print the stored settings' JSON form
)"},
    {Command::schedule, R"(Usage: orvanoctl schedule [list]
       orvanoctl schedule add --at HH:MM --days DAYS --mode MODE
       orvanoctl schedule remove|enable|disable ID

Schedule rules switch the mode at a time of day on chosen weekdays; the Orvano
agent acts on them and is the one that changes them (asking polkit, as set
does). They live in /var/lib/orvano/schedules.json.
  --at HH:MM    time of day, 00:00 to 23:59, in the system's time zone
  --days DAYS   weekday names: mon-fri, sat,sun, mon,wed-fri, daily, weekdays,
                weekends
  --mode MODE   desk (limit 60), normal (limit 80), travel (charge to full) or
                calibrate (start a battery calibration)
  ID            the rule's id from schedule list, or its first characters
)"},
    {Command::selfTest, R"(Usage: orvanoctl self-test [--json] [--socket PATH]

Runs the helper's self test of the charging controls; it may take over a
minute, and is refused within a minute of the previous one.
)"},
    {Command::restore, R"(Usage: orvanoctl restore [--json] [--socket PATH]

Has the helper stop controlling and hand charging back to the system. While
the Orvano agent runs it refuses and exits 6, as the agent would apply the
stored settings again: sudo systemctl stop orvano-agent hands charging back
for good.
)"},
    {Command::uninstall, R"(Usage: orvanoctl uninstall [--json] [--socket PATH]

Has the helper stop controlling and remove itself.
)"},
    {Command::watch,
     R"(Usage: orvanoctl watch [SETTINGS] [--top-up] [--calibrate] [--interval SECONDS] [--socket PATH]

Acts as the application for this user, where the Orvano agent is not
installed: applies the settings, renews the heartbeat every --interval seconds
(1 to 60, default 30), advances the top-up or calibration session from the
battery's state, acts on the schedule rules in ~/.config/orvano/schedules.json
and prints status changes; on SIGINT or SIGTERM it hands charging back and
exits. Without settings flags it uses the settings last applied and follows
later changes to them. When the agent is running, or starts later, watch says
so and exits, leaving the helper to the agent.
Settings:
)"},
    {Command::battery, R"(Usage: orvanoctl battery [--unit celsius|fahrenheit]

Shows this machine's battery: charge, health, cycles, time left, cells,
temperature, the system's own limit and the charger.
)"},
    {Command::help, R"(Usage: orvanoctl help [COMMAND]

Shows the list of commands, or the help of one command.
)"},
    {Command::history, R"(Usage: orvanoctl history [--day|--week|--month] [--ascii] [--json]

A chart of the charge over the last day (default), week or month, with the
limit band and the time asleep, from the agent's records.
  --ascii   plain ASCII even on a UTF-8 terminal
  --json    the stored charge points
)"},
    {Command::health, R"(Usage: orvanoctl health [--json]

The battery's health, its cycles, and the forecast of when health falls to
80 percent, from the agent's daily records.
)"},
    {Command::drain, R"(Usage: orvanoctl drain [--json]

Recent losses of charge while the machine slept.
)"},
    {Command::apps, R"(Usage: orvanoctl apps [--hour|--day] [--json]

Applications by estimated energy over the last hour or day (default). Linux
has no per-process energy counter: the estimate shares the battery's measured
discharge power by each process's CPU time.
)"},
    {Command::chargers, R"(Usage: orvanoctl chargers [--json]

The adapters seen, with their verdicts.
)"},
    {Command::alerts, R"(Usage: orvanoctl alerts [enable|disable KIND]

The desktop alerts enabled for this user (slowCharger, tooHot, lowBattery),
shown by orvano-session.
)"},
    {Command::mode, R"(Usage: orvanoctl mode desk|normal|travel

Sets the charge limit of a mode through the Orvano agent: desk (60 percent),
normal (80 percent) or travel (100 percent). polkit decides who may, as for
set.
)"},
    {Command::topUp, R"(Usage: orvanoctl top-up

Has the Orvano agent charge to 100 percent for one stay on the charger; the
top-up ends when the laptop is unplugged. orvanoctl cancel ends it sooner.
)"},
    {Command::calibrate, R"(Usage: orvanoctl calibrate

Has the Orvano agent run a battery calibration: charge to full, hold full for
an hour, run down to 20 percent, charge to full again, then return to the
limit. orvanoctl cancel ends it.
)"},
    {Command::cancel, R"(Usage: orvanoctl cancel

Ends the Orvano agent's top-up or calibration; the limit applies again.
)"},
    {Command::version, R"(Usage: orvanoctl --version

Shows the version of orvanoctl and of the helper protocol it speaks.
)"},
};

}  // namespace

std::string commandHelp(Command command) {
    for (const auto& entry : commandHelps) {
        if (entry.command == command) {
            std::string text(entry.text);
            if (takesFolders(command)) {
                text += folderFlagsText;
            }
            if (takesSettings(command)) {
                text += settingsFlagsText;
            }
            return text;
        }
    }
    return usageText();
}

std::string versionText() {
    return "orvanoctl " + std::string(OrvanoVersion::string) + " (helper " +
           std::string(OrvanoVersion::helper) + ")\n";
}

std::string usageText() {
    return R"(Usage: orvanoctl COMMAND [OPTIONS]

Keeps this laptop's battery at a charge limit through the Orvano helper.
With the Orvano agent installed the limit holds from boot: orvanoctl set --limit 80

Commands:
  status       the helper's state, the limit in force, the battery, the agent
  set          change the machine's stored settings (through the agent)
  mode         desk (60 %), normal (80 %) or travel (100 %), through the agent
  top-up       charge to 100 % once, through the agent
  calibrate    run a battery calibration, through the agent
  cancel       end the agent's top-up or calibration
  settings     show the machine's stored settings
  schedule     list, add, remove, enable or disable schedule rules
  battery      this machine's battery: charge, health, cycles, the charger
  history      the charge over a day, week or month, with the limit band
  health       battery health, cycles and its forecast
  drain        recent losses of charge while asleep
  apps         applications by estimated energy
  chargers     adapters seen, with their verdicts
  alerts       the desktop alerts enabled for this user
  apply        send settings and a session to the helper once (without the agent)
  watch        act as the application for this user (without the agent)
  hello        introduce this client; renews the heartbeat, shows the state
  heartbeat    renew the heartbeat; shows the state
  self-test    run the charging-control self test (may take over a minute)
  restore      stop controlling and hand charging back (without the agent)
  uninstall    stop controlling and have the helper remove itself
  help         this text, or with a command its help: orvanoctl help set

Options for every command:
  --socket PATH   the helper's socket (default /var/run/com.orvano.helper.sock)
  --help          the command's help
  --version       the version
Every option takes its value as --name VALUE or --name=VALUE.

Exit status:
  0  done
  1  the helper answered with an error (its sentence is printed)
  2  usage error, or a value outside its range
  3  the helper is not running, refused this client, or did not answer in time
  4  the helper's reply was not understood
  5  changing the machine's settings needs root
  6  apply or restore refused: the Orvano agent keeps the machine's settings
  7  not authorised: polkit refused the change
  8  the administrator's policy locks the setting
  9  a file on this machine could not be read or written
)";
}

}  // namespace orvano
