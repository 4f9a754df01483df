/*
 * Turns orvanoctl's command line into an Invocation and supplies the help, usage and version
 * texts. commandTable ties each command's name to its Command, overview line and help text; name
 * lookups, per-command help and the usage list all walk it. Parser declares every option once on
 * the top-level CLI11 app, and each subcommand falls through the options it does not know. Value
 * options are checked and stored by callbacks as they are met. After the parse, each option's
 * Place decides whether it may go with the chosen command. Further functions map an Invocation to
 * a helper Request, give the refusals for commands the agent overrides, and build a starting
 * session.
 */
#include "orvanoctl/Arguments.hpp"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>

#include "OrvanoCore/Text.hpp"
#include "orvanoctl/ScheduleCommands.hpp"

namespace orvano {

namespace {

// Appended by commandHelp to the help of set, apply and watch, the commands takesSettings accepts;
// the ranges in this text are literal and are not read from SettingBounds, which the parser
// checks.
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
  --adaptive on|off          learn when the adapter is usually unplugged and
                             charge to 100 % just before (default off)
A value outside its range is refused (exit status 2), never stored.
)";

// Appended by commandHelp to the help of every command takesFolders accepts.
constexpr std::string_view folderFlagsText =
    R"(  --state-dir DIR   the machine's settings, rules and records in DIR instead
                    of /var/lib/orvano (for tests)
  --run-dir DIR     the agent's record in DIR instead of /run/orvano
)";

struct CommandEntry {
    std::string_view name;
    Command command;
    // Its line in the overview; empty: not listed there.
    std::string_view summary;
    // What `orvanoctl help COMMAND` prints before the shared option lists.
    std::string_view help;
};

// Every command once, in the overview's order.
constexpr CommandEntry commandTable[] = {
    {"status", Command::status, "the helper's state, the limit in force, the battery, the agent",
     R"(Usage: orvanoctl status [--json] [--bar] [--socket PATH] [--state-dir DIR]

Shows the helper's state, the limit in force, the battery's charge, how
charging is controlled on this machine, whether the Orvano agent keeps the
helper's heartbeat, and, when the helper is not controlling, why.
  --json    print the helper's reply line as it came, nothing else
  --bar     one line for a panel widget: the status and an icon name
            (with --json, waybar's custom-module form)
)"},
    {"set", Command::set, "change the machine's stored settings (through the agent)",
     R"(Usage: orvanoctl set SETTINGS [--state-dir DIR]

Changes the machine's stored charge settings through the Orvano agent, which
applies them at once and keeps them in force from boot. Each flag changes only
its own setting; the others keep their stored value. polkit decides who may:
the person at the laptop without a password, others after asking for one
(exit 7 when refused; exit 8 when the administrator's policy locks the
setting). Without a running agent, root changes
/var/lib/orvano/settings.json directly, as does --state-dir in its folder.
Settings:
)"},
    {"mode", Command::mode, "desk (60 %), normal (80 %) or travel (100 %), through the agent",
     R"(Usage: orvanoctl mode desk|normal|travel

Sets the charge limit of a mode through the Orvano agent: desk (60 percent),
normal (80 percent) or travel (100 percent). polkit decides who may, as for
set.
)"},
    {"top-up", Command::topUp, "charge to 100 % once, through the agent",
     R"(Usage: orvanoctl top-up

Has the Orvano agent charge to 100 percent for one stay on the charger; the
top-up ends when the laptop is unplugged. orvanoctl cancel ends it sooner.
)"},
    {"calibrate", Command::calibrate, "run a battery calibration, through the agent",
     R"(Usage: orvanoctl calibrate

Has the Orvano agent run a battery calibration: charge to full, hold full for
an hour, run down to 20 percent, charge to full again, then return to the
limit. orvanoctl cancel ends it.
)"},
    {"cancel", Command::cancel, "end the agent's top-up or calibration",
     R"(Usage: orvanoctl cancel

Ends the Orvano agent's top-up or calibration; the limit applies again.
)"},
    {"settings", Command::settings, "show the machine's stored settings",
     R"(Usage: orvanoctl settings [--json] [--state-dir DIR]

Shows the machine's stored charge settings (/var/lib/orvano/settings.json),
or the defaults when none are stored.
  --json    print the stored settings' JSON form
)"},
    {"schedule", Command::schedule, "list, add, remove, enable or disable schedule rules",
     R"(Usage: orvanoctl schedule [list]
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
    {"battery", Command::battery, "this machine's battery: charge, health, cycles, the charger",
     R"(Usage: orvanoctl battery [--unit celsius|fahrenheit]

Shows this machine's battery: charge, health, cycles, time left, cells,
temperature, the system's own limit and the charger.
)"},
    {"history", Command::history, "the charge over a day, week or month, with the limit band",
     R"(Usage: orvanoctl history [--day|--week|--month] [--ascii] [--json]

A chart of the charge over the last day (default), week or month, with the
limit band and the time asleep, from the agent's records.
  --ascii   plain ASCII even on a UTF-8 terminal
  --json    the stored charge points
)"},
    {"health", Command::health, "battery health, cycles and its forecast",
     R"(Usage: orvanoctl health [--json]

The battery's health, its cycles, and the forecast of when health falls to
80 percent, from the agent's daily records.
)"},
    {"drain", Command::drain, "recent losses of charge while asleep",
     R"(Usage: orvanoctl drain [--json]

Recent losses of charge while the machine slept.
)"},
    {"apps", Command::apps, "applications by estimated energy",
     R"(Usage: orvanoctl apps [--hour|--day] [--json]

Applications by estimated energy over the last hour or day (default). Linux
has no per-process energy counter: the estimate shares the battery's measured
discharge power by each process's CPU time.
)"},
    {"chargers", Command::chargers, "adapters seen, with their verdicts",
     R"(Usage: orvanoctl chargers [--json]

The adapters seen, with their verdicts.
)"},
    {"alerts", Command::alerts, "the desktop alerts enabled for this user",
     R"(Usage: orvanoctl alerts [enable|disable KIND]

The desktop alerts enabled for this user (slowCharger, tooHot, lowBattery),
shown by orvano-session.
)"},
    {"apply", Command::apply, "send settings and a session to the helper once (without the agent)",
     R"(Usage: orvanoctl apply [SETTINGS] [--top-up] [--calibrate] [--json] [--socket PATH]

Sends settings and a session to the helper once, where the Orvano agent is not
running (with the agent, it refuses and exits 6: use orvanoctl set). A
flag not given sends its default: the helper keeps nothing between applies.
The settings sent are kept in $XDG_CONFIG_HOME/orvano/settings.json (default
~/.config/orvano/) for orvanoctl watch. Without a heartbeat after it
(orvanoctl watch) the helper hands charging back after 120 seconds: to keep a
limit from boot, use orvanoctl set.
  --top-up      charge once to 100 percent
  --calibrate   run a battery calibration
Settings:
)"},
    {"watch", Command::watch, "act as the application for this user (without the agent)",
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
    {"hello", Command::hello, "introduce this client; renews the heartbeat, shows the state",
     R"(Usage: orvanoctl hello [--json] [--socket PATH]

Introduces this client to the helper; renews the heartbeat and shows the state.
)"},
    {"heartbeat", Command::heartbeat, "renew the heartbeat; shows the state",
     R"(Usage: orvanoctl heartbeat [--json] [--socket PATH]

Renews the helper's heartbeat once and shows the state. The helper hands
charging back when no heartbeat comes for 120 seconds; the Orvano agent keeps
it for you.
)"},
    {"self-test", Command::selfTest, "run the charging-control self test (may take over a minute)",
     R"(Usage: orvanoctl self-test [--json] [--socket PATH]

Runs the helper's self test of the charging controls; it may take over a
minute, and is refused within a minute of the previous one.
)"},
    {"restore", Command::restore, "stop controlling and hand charging back (without the agent)",
     R"(Usage: orvanoctl restore [--json] [--socket PATH]

Has the helper stop controlling and hand charging back to the system. While
the Orvano agent runs it refuses and exits 6, as the agent would apply the
stored settings again: sudo systemctl stop orvano-agent hands charging back
for good.
)"},
    {"uninstall", Command::uninstall, "stop controlling and have the helper remove itself",
     R"(Usage: orvanoctl uninstall [--json] [--socket PATH]

Has the helper stop controlling and remove itself.
)"},
    {"help", Command::help, "this text, or with a command its help: orvanoctl help set",
     R"(Usage: orvanoctl help [COMMAND]

Shows the list of commands, or the help of one command.
)"},
    {"version", Command::version, "",
     R"(Usage: orvanoctl --version

Shows the version of orvanoctl and of the helper protocol it speaks.
)"},
};

// Linear search of commandTable; a Command not in it yields an empty name, which then shows up
// empty in refusals and in unexpected().
std::string_view nameOf(Command command) {
    for (const auto& entry : commandTable) {
        if (entry.command == command) {
            return entry.name;
        }
    }
    return "";
}

// Exact, case-sensitive match, used for "help COMMAND"; "version" is in the table, so "help
// version" finds its help.
std::optional<Command> commandNamed(std::string_view name) {
    for (const auto& entry : commandTable) {
        if (entry.name == name) {
            return entry.command;
        }
    }
    return std::nullopt;
}

// The five commands that read the agent's records; takesFolders includes them all.
bool readsRecords(Command command) {
    return command == Command::history || command == Command::health || command == Command::drain ||
           command == Command::apps || command == Command::chargers;
}

// Decides both where the settings flags and --top-up/--calibrate are allowed and whether
// commandHelp appends settingsFlagsText.
bool takesSettings(Command command) {
    return command == Command::apply || command == Command::set || command == Command::watch;
}

// Decides both --state-dir's Place and whether commandHelp appends folderFlagsText.
bool takesFolders(Command command) {
    return command == Command::set || command == Command::settings ||
           command == Command::schedule || command == Command::status || readsRecords(command);
}

// The commands an option goes with, and what is said when it is given to
// another; a refusal ending in "with " is followed by the command's name.
struct Place {
    // A plain function pointer, so each Place can be a constexpr built from a captureless lambda
    // or an isOneOf instantiation.
    bool (*goesWith)(const Invocation&);
    // Empty for everywhere, whose test never fails, so it is never shown.
    std::string_view refusal;
};

// For options that any command accepts: help, version, --socket and --run-dir.
constexpr Place everywhere{[](const Invocation&) { return true; }, ""};
constexpr Place withSettings{[](const Invocation& i) { return takesSettings(i.command); },
                             "Settings go only with set, apply or watch."};
// Reads scheduleVerb, so it only gives the right answer once takeOperands has run; parse does that
// before checking places.
constexpr Place withScheduleAdd{[](const Invocation& i) {
                                    return i.command == Command::schedule &&
                                           i.scheduleVerb == ScheduleVerb::add;
                                },
                                "--at, --days and --mode go only with schedule add."};
constexpr Place withFolders{
    [](const Invocation& i) { return takesFolders(i.command); },
    "--state-dir goes only with set, settings, schedule, status, history, health, drain, apps "
    "and chargers."};

// A fold over the listed commands: isOneOf<Command::history, Command::apps> is true for either. An
// instantiation also serves as a Place test.
template <Command... commands>
constexpr bool isOneOf(const Invocation& invocation) {
    return ((invocation.command == commands) || ...);
}

// Not with the commands whose output is for a person only.
constexpr Place withJson{
    [](const Invocation& i) {
        // Forbids rather than allows. The refusal ends in "with ", so parse appends the command's
        // name, giving for example "--json does not go with battery.".
        return !isOneOf<Command::watch, Command::battery, Command::set, Command::schedule,
                        Command::alerts, Command::mode, Command::topUp, Command::calibrate,
                        Command::cancel>(i);
    },
    "--json does not go with "};

// history and apps: the window their records cover.
struct WindowFlag {
    const char* flag;
    // Stored into invocation.windowSeconds when this flag is the one typed.
    double seconds;
    Place place;
};

// Each window flag has its own Place, so --day is accepted by history and apps but --week only by
// history. Month is taken as 30 days: 30 × 86400 = 2592000 seconds.
constexpr WindowFlag windowFlags[] = {
    {"--hour", 3600, {isOneOf<Command::apps>, "--hour goes only with apps."}},
    {"--day",
     86400,
     {isOneOf<Command::history, Command::apps>, "--day goes only with history or apps."}},
    {"--week", 7 * 86400, {isOneOf<Command::history>, "--week goes only with history."}},
    {"--month", 30 * 86400, {isOneOf<Command::history>, "--month goes only with history."}},
};

// Searched by exact text in takeScheduleWords; the order here does not matter.
constexpr std::pair<std::string_view, ScheduleVerb> verbNames[] = {
    {"add", ScheduleVerb::add},         {"list", ScheduleVerb::list},
    {"remove", ScheduleVerb::remove},   {"enable", ScheduleVerb::enable},
    {"disable", ScheduleVerb::disable},
};

// A whole-number setting and the range it must lie in.
struct WholeSetting {
    std::string_view flag;
    // A pointer to member, so the one callback loop in Parser can store each setting into its own
    // optional field of the patch.
    std::optional<std::int64_t> SettingsChange::*field;
    std::int64_t minimum;
    std::int64_t maximum;
    std::string_view unit;
};

// Both bounds are inclusive: the check refuses only values below minimum or above maximum.
constexpr WholeSetting wholeSettings[] = {
    {"--limit", &SettingsChange::limit, SettingBounds::minimumLimit, SettingBounds::maximumLimit,
     "percent"},
    {"--sailing", &SettingsChange::sailing, SettingBounds::minimumSailing,
     SettingBounds::maximumSailing, "percentage points"},
    {"--low-power-threshold", &SettingsChange::lowPowerThreshold,
     SettingBounds::minimumLowPowerThreshold, SettingBounds::maximumLowPowerThreshold, "percent"},
};

struct SwitchSetting {
    std::string_view flag;
    std::optional<bool> SettingsChange::*field;
};

// Both --charge-light and --magsafe-led write the same field, so giving both leaves the value from
// whichever callback runs last.
constexpr SwitchSetting switchSettings[] = {
    {"--heat-protection", &SettingsChange::heatProtection},
    {"--discharge", &SettingsChange::discharge},
    {"--charge-light", &SettingsChange::magsafeLED},
    // The older name of --charge-light.
    {"--magsafe-led", &SettingsChange::magsafeLED},
    {"--auto-low-power", &SettingsChange::autoLowPower},
    {"--adaptive", &SettingsChange::adaptive},
};

// %g drops trailing zeros: 40.0 prints as "40" and 37.5 as "37.5".
std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// A usage error in the product's own words, thrown from an option's
// callback so that the first bad word ends the parse.
class Refusal : public CLI::ParseError {
  public:
    // Carries exitUsage as its exit code; parse catches it as a ParseError and, since it is no
    // ArgumentMismatch, reports its sentence unchanged.
    explicit Refusal(const std::string& sentence) : ParseError(sentence, exitUsage) {}
};

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// invalid("--unit", "kelvin", "celsius or fahrenheit") gives: Invalid value for --unit: "kelvin"
// (expected celsius or fahrenheit).
std::string invalid(std::string_view flag, std::string_view text, std::string_view expected) {
    return "Invalid value for " + std::string(flag) + ": " + inQuotes(text) + " (expected " +
           std::string(expected) + ").";
}

// CLI11's own errors, in ours. The two it raises for our options both begin
// with the option's name: a value option with none to take, and a flag given
// one (--json=yes).
std::string inOurWords(const CLI::ParseError& error) {
    std::string message = error.what();
    // Every other error, including each Refusal, keeps its own message.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) == nullptr) {
        return message;
    }
    // The name is the text up to the first colon or space in CLI11's message.
    std::string option = message.substr(0, message.find_first_of(": "));
    if (!option.starts_with("-")) {
        // A flag given a value is named as typed, without its dashes.
        option.insert(0, option.size() == 1 ? "-" : "--");
    }
    // CLI11's "flag override" wording marks a flag given a value; any other mismatch is reported
    // as a missing value.
    return option + (message.find("flag override") != std::string::npos ? " takes no value."
                                                                        : " needs a value.");
}

// The command line, each option declared once: on the top level, where each
// command passes the options it does not know, so that an option goes before
// or after the command. Which command an option goes with is checked after
// the parse, from its Place.
class Parser {
  public:
    // Builds the whole option set once. Each option's callback writes into this object's
    // invocation, so a Parser serves a single parse.
    Parser() {
        // Called with no names, this removes CLI11's own help flag, so -h and --help become an
        // ordinary flag that parse turns into a help request.
        app.set_help_flag();
        // Unknown words are kept in remaining() instead of failing the parse, so parse can word
        // the error itself.
        app.allow_extras();
        // At most one command; none is allowed, so "--help" or "--version" alone still parses.
        app.require_subcommand(0, 1);
        // Given twice, the last value counts.
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

        // Declared after option_defaults so that these and every later option get the TakeLast
        // policy. Help and version are kept to test given() after the parse.
        help = flag("-h,--help", everywhere);
        version = flag("--version", everywhere);
        flag("--json", withJson, &invocation.json);
        flag("--bar", {isOneOf<Command::status>, "--bar goes only with status."}, &invocation.bar);
        flag("--ascii", {isOneOf<Command::history>, "--ascii goes only with history."},
             &invocation.ascii);
        // Kept so takeWindow can tell the window flags apart in parse_order().
        for (const auto& window : windowFlags) {
            windows.push_back(flag(window.flag, window.place));
        }
        path("--socket", everywhere, invocation.socketPath);
        path("--run-dir", everywhere, invocation.runFolder);
        // Kept so parse can record whether --state-dir was given at all.
        stateDir = path("--state-dir", withFolders, invocation.stateFolder);

        for (const auto& setting : wholeSettings) {
            // setting is captured by value because the callback runs during parse, long after this
            // loop iteration ends. this is captured so the callback can write invocation.
            value(setting.flag, withSettings, [setting, this](const std::string& text) {
                auto given = wholeNumber(text);
                // Both a word wholeNumber cannot read and a number outside the inclusive bounds
                // get the same sentence, naming the flag, its range, its unit and the text typed.
                if (!given || *given < setting.minimum || *given > setting.maximum) {
                    throw Refusal(std::string(setting.flag) + " must be a whole number from " +
                                  std::to_string(setting.minimum) + " to " +
                                  std::to_string(setting.maximum) + " (" +
                                  std::string(setting.unit) + "); " + inQuotes(text) + " is not.");
                }
                invocation.patch.*(setting.field) = *given;
            });
        }
        value("--heat-threshold", withSettings, [this](const std::string& text) {
            auto degrees = decimalNumber(text);
            // isfinite is needed because NaN compares false against both bounds and would
            // otherwise pass the range test.
            if (!degrees || !std::isfinite(*degrees) ||
                *degrees < SettingBounds::minimumHeatThreshold ||
                *degrees > SettingBounds::maximumHeatThreshold) {
                // The bounds go through number(), so a whole-valued bound prints without decimals.
                throw Refusal("--heat-threshold must be from " +
                              number(SettingBounds::minimumHeatThreshold) + " to " +
                              number(SettingBounds::maximumHeatThreshold) + " (degrees Celsius); " +
                              inQuotes(text) + " is not.");
            }
            invocation.patch.heatThreshold = *degrees;
        });
        for (const auto& setting : switchSettings) {
            value(setting.flag, withSettings, [setting, this](const std::string& text) {
                // Only lowercase "on" and "off" are accepted; "ON" or "yes" is refused.
                if (text != "on" && text != "off") {
                    throw Refusal(invalid(setting.flag, text, "on or off"));
                }
                invocation.patch.*(setting.field) = text == "on";
            });
        }
        // Session flags share the settings' Place, so apply, watch and set all accept them here;
        // parse refuses them for set afterwards.
        flag("--top-up", withSettings, &invocation.topUp);
        flag("--calibrate", withSettings, &invocation.calibrate);

        value("--interval", {isOneOf<Command::watch>, "--interval goes only with watch."},
              [this](const std::string& text) {
                  auto seconds = decimalNumber(text);
                  // Both bounds are inclusive.
                  if (!seconds || *seconds < minimumWatchInterval ||
                      *seconds > maximumWatchInterval) {
                      throw Refusal(invalid("--interval", text, "seconds from 1 to 60"));
                  }
                  invocation.intervalSeconds = *seconds;
              });
        value("--unit", {isOneOf<Command::battery>, "--unit goes only with battery."},
              [this](const std::string& text) {
                  auto unit = fromString<TemperatureUnit>(text);
                  if (!unit) {
                      throw Refusal(invalid("--unit", text, "celsius or fahrenheit"));
                  }
                  invocation.unit = *unit;
              });

        // Setting hour here is what lets takeScheduleWords tell that --at was given.
        value("--at", withScheduleAdd, [this](const std::string& text) {
            auto time = parseTimeOfDay(text);
            if (!time) {
                throw Refusal("--at needs a time of day from 00:00 to 23:59 as HH:MM; " +
                              inQuotes(text) + " is not one.");
            }
            invocation.hour = time->first;
            invocation.minute = time->second;
        });
        // An empty weekdays set is how takeScheduleWords tells that --days was not given.
        value("--days", withScheduleAdd, [this](const std::string& text) {
            auto days = parseWeekdays(text);
            if (!days) {
                throw Refusal(invalid("--days", text,
                                      "weekday names such as mon-fri, sat,sun, daily, weekdays "
                                      "or weekends"));
            }
            invocation.weekdays = *days;
        });
        // Only schedule add takes --mode; the mode command reads its mode from the words after it
        // instead.
        value("--mode", withScheduleAdd, [this](const std::string& text) {
            auto action = fromString<ScheduleAction>(text);
            if (!action) {
                throw Refusal(invalid("--mode", text, "desk, normal, travel or calibrate"));
            }
            invocation.action = *action;
        });

        for (const auto& entry : commandTable) {
            // Subcommands declare no options of their own.
            CLI::App* sub = app.add_subcommand(std::string(entry.name));
            // Options the subcommand does not know pass up to the top-level app, where all of them
            // are declared, so an option may come before or after the command.
            sub->fallthrough();
            // The words after the command: a schedule verb and id, a mode,
            // alert kinds, a help topic.
            sub->add_option("words", operands);
            commands.emplace_back(sub, entry.command);
        }
    }

    Result<Invocation> parse(const std::vector<std::string_view>& arguments) {
        // CLI11 takes the words last first.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        try {
            // The first Refusal thrown by a value callback ends the parse here, with nothing after
            // that word examined.
            app.parse(reversed);
        } catch (const CLI::ParseError& error) {
            return Error{inOurWords(error)};
        }
        // What no option or command took: an unknown option, or a word
        // before the command.
        if (auto extras = app.remaining(); !extras.empty()) {
            const std::string& extra = extras.front();
            // "--colour=red" is reported as "Unknown option --colour.", with everything from the
            // equals sign dropped.
            return Error{extra.starts_with("-")
                             ? "Unknown option " + extra.substr(0, extra.find('=')) + "."
                             : "Unknown command " + inQuotes(extra) + "."};
        }
        std::optional<Command> command;
        // require_subcommand allows at most one, so at most one entry is parsed.
        for (const auto& [sub, named] : commands) {
            if (sub->parsed()) {
                command = named;
            }
        }

        // --version wins over everything except --help: "--version --help" shows help.
        if (given(version) && !given(help)) {
            invocation.command = Command::version;
            return invocation;
        }
        // help COMMAND, COMMAND --help, and --help alone.
        if (command == Command::help || given(help)) {
            invocation.command = Command::help;
            if (command && command != Command::help) {
                invocation.helpTopic = command;
            } else if (!operands.empty()) {
                invocation.helpTopic = commandNamed(operands.front());
                if (!invocation.helpTopic) {
                    return Error{"No help for " + inQuotes(operands.front()) +
                                 ": it is not a command."};
                }
            }
            return invocation;
        }
        if (!command) {
            // Reached when only options were given.
            return Error{"Give a command; orvanoctl --help lists them."};
        }
        invocation.command = *command;
        invocation.stateFolderGiven = given(stateDir);
        // Runs before the place checks so that scheduleVerb is set for withScheduleAdd.
        if (auto error = takeOperands()) {
            return *error;
        }
        if (auto error = takeWindow()) {
            return *error;
        }
        // The first offending option in declaration order is reported, not the first typed; with
        // only "battery --json" the result is "--json does not go with battery.".
        for (const auto& [option, place] : placed) {
            if (given(option) && !place.goesWith(invocation)) {
                std::string refusal(place.refusal);
                return Error{refusal.ends_with("with ")
                                 ? refusal + std::string(nameOf(*command)) + "."
                                 : refusal};
            }
        }
        // withSettings admits the session flags for set, so they are refused for it here.
        if (*command == Command::set && (invocation.topUp || invocation.calibrate)) {
            return Error{"--top-up and --calibrate are sessions, not settings: use apply."};
        }
        if (invocation.topUp && invocation.calibrate) {
            return Error{
                "Give --top-up or --calibrate, not both: a calibration charges to full by "
                "itself."};
        }
        // Reached with "set" alone, or with only --state-dir.
        if (*command == Command::set && invocation.patch.empty()) {
            return Error{"set needs at least one setting, for example --limit 80."};
        }
        return invocation;
    }

  private:
    // A flag: given or not, never with a value.
    CLI::Option* flag(const std::string& name, Place place, bool* target = nullptr) {
        // Binding a target lets CLI11 set the bool itself; the returned option is kept for
        // given().
        auto* option = target != nullptr ? app.add_flag(name, *target) : app.add_flag(name);
        // Makes "--json=yes" raise an ArgumentMismatch, which inOurWords turns into "--json takes
        // no value.".
        option->disable_flag_override();
        placed.emplace_back(option, place);
        return option;
    }

    // An option with a value, which `take` keeps or refuses by throwing a
    // Refusal. Taken as it comes, so the first bad word is the one reported.
    CLI::Option* value(std::string_view name, Place place,
                       std::function<void(const std::string&)> take) {
        // A copy owned by the callback, since the name passed in need not outlive the parse.
        std::string flag(name);
        auto* option = app.add_option_function<std::string>(
            flag, [flag, take = std::move(take)](const std::string& text) {
                // "--limit --state-dir X": the next word is another option,
                // not this one's value.
                if (text.starts_with("--")) {
                    throw Refusal(flag + " needs a value.");
                }
                // Only words beginning with two dashes are refused, so a value such as "-5" still
                // reaches take, which checks its range.
                take(text);
            });
        // Runs the callback as each occurrence is parsed instead of once after the whole parse.
        option->trigger_on_parse();
        placed.emplace_back(option, place);
        return option;
    }

    CLI::Option* path(std::string_view name, Place place, std::string& field) {
        return value(name, place, [name, &field](const std::string& text) {
            // Refuses an empty value, as from --socket="".
            if (text.empty()) {
                throw Refusal(std::string(name) + " needs a value.");
            }
            // field is a member of invocation, which lives as long as this Parser.
            field = text;
        });
    }

    // True when the option appeared at least once on the command line.
    static bool given(const CLI::Option* option) { return option->count() > 0; }

    // Reads invocation.command, so it must only run after parse has set it.
    std::optional<Error> unexpected(std::size_t index) const {
        return Error{"Unexpected " + inQuotes(operands[index]) + " after " +
                     std::string(nameOf(invocation.command)) + "."};
    }

    // The words after the command, which only schedule, mode and alerts take.
    std::optional<Error> takeOperands() {
        switch (invocation.command) {
            case Command::schedule:
                return takeScheduleWords();
            case Command::mode:
                if (operands.empty()) {
                    return Error{"mode needs desk, normal or travel."};
                }
                // Exact lowercase names only; the mode is stored as the word typed.
                if (operands[0] != "desk" && operands[0] != "normal" && operands[0] != "travel") {
                    return Error{"Unknown mode " + inQuotes(operands[0]) +
                                 " (desk, normal or travel)."};
                }
                if (operands.size() > 1) {
                    return unexpected(1);
                }
                invocation.mode = operands[0];
                return std::nullopt;
            case Command::alerts:
                // The words are passed on unchecked; runAlertsCommand validates them and reports
                // its own usage error.
                invocation.words = operands;
                return std::nullopt;
            default:
                // Every other command takes no words: the first one given is named as unexpected.
                return operands.empty() ? std::nullopt : unexpected(0);
        }
    }

    std::optional<Error> takeScheduleWords() {
        // With no words the verb stays at the Invocation's own default.
        if (!operands.empty()) {
            auto verb = std::find_if(std::begin(verbNames), std::end(verbNames),
                                     [&](const auto& entry) { return entry.first == operands[0]; });
            if (verb == std::end(verbNames)) {
                return Error{"Unknown schedule command " + inQuotes(operands[0]) +
                             " (add, list, remove, enable or disable)."};
            }
            invocation.scheduleVerb = verb->second;
        }
        const ScheduleVerb verb = invocation.scheduleVerb;
        const bool wantsId = verb == ScheduleVerb::remove || verb == ScheduleVerb::enable ||
                             verb == ScheduleVerb::disable;
        // "schedule remove" with no id ends here.
        if (wantsId && operands.size() < 2) {
            return Error{"schedule " + operands[0] +
                         " needs the rule's id (orvanoctl schedule list shows them)."};
        }
        // One word for add or list, two for an id verb; with no words none are allowed. For
        // example "schedule list x" gives expected 1 and reports "x", and "schedule remove ab cd"
        // gives 2 and reports "cd".
        const std::size_t expected = operands.empty() ? 0 : (wantsId ? 2 : 1);
        if (operands.size() > expected) {
            return Error{"Unexpected " + inQuotes(operands[expected]) + "."};
        }
        if (wantsId) {
            // The id is kept as typed; whether it matches a rule, in whole or by its first
            // characters, is not checked here.
            invocation.ruleId = operands[1];
        }
        // Each required option of add is checked in turn, so only the first one missing is named.
        if (verb == ScheduleVerb::add && !invocation.hour) {
            return Error{"schedule add needs --at HH:MM."};
        }
        if (verb == ScheduleVerb::add && invocation.weekdays.empty()) {
            return Error{"schedule add needs --days (for example mon-fri)."};
        }
        if (verb == ScheduleVerb::add && !invocation.action) {
            return Error{"schedule add needs --mode desk, normal, travel or calibrate."};
        }
        return std::nullopt;
    }

    // At most one window, in the order typed; the window it covers.
    std::optional<Error> takeWindow() {
        // parse_order() lists an option once per occurrence, so names are collected without
        // repeats: "--day --day" counts once, while "--week --day" is refused as "Give one of
        // --week and --day.".
        std::vector<std::string> typed;
        for (const auto* option : app.parse_order()) {
            if (std::find(windows.begin(), windows.end(), option) != windows.end() &&
                std::find(typed.begin(), typed.end(), option->get_name()) == typed.end()) {
                typed.push_back(option->get_name());
            }
        }
        if (typed.size() > 1) {
            return Error{"Give one of " + typed[0] + " and " + typed[1] + "."};
        }
        for (const auto& window : windowFlags) {
            // With no window typed, windowSeconds keeps the Invocation's own default.
            if (!typed.empty() && typed[0] == window.flag) {
                invocation.windowSeconds = window.seconds;
            }
        }
        return std::nullopt;
    }

    CLI::App app{"", "orvanoctl"};
    Invocation invocation;
    std::vector<std::pair<CLI::App*, Command>> commands;
    // Filled by whichever subcommand's "words" positional was parsed.
    std::vector<std::string> operands;
    // Every option, in the order declared, with the commands it goes with.
    std::vector<std::pair<const CLI::Option*, Place>> placed;
    CLI::Option* help = nullptr;
    CLI::Option* version = nullptr;
    CLI::Option* stateDir = nullptr;
    // The options declared for windowFlags, in that table's order.
    std::vector<const CLI::Option*> windows;
};

}  // namespace

Result<Invocation> parseArguments(const std::vector<std::string_view>& arguments) {
    // A fresh Parser for each call, since its callbacks write into its own invocation and
    // operands.
    return Parser().parse(arguments);
}

// Only apply and restore get a sentence; every other command yields nullopt.
std::optional<std::string_view> refusalBesideTheAgent(Command command) {
    // Both would leave the helper holding something else than the stored
    // settings the agent reports, until the agent's next apply undoes them.
    switch (command) {
        case Command::apply:
            return "The Orvano agent keeps this machine's settings; change them with "
                   "orvanoctl set instead.";
        case Command::restore:
            return "The Orvano agent keeps this machine's settings and would apply them again; "
                   "to hand charging back for good: sudo systemctl stop orvano-agent";
        default:
            return std::nullopt;
    }
}

// Both topUp and calibrate may be set here; parse refuses that combination for the command line.
SessionState initialSession(bool topUp, bool calibrate, Date now) {
    SessionState session;
    session.topUp = topUp;
    if (calibrate) {
        // A calibration begins at its charge-to-full phase.
        session.calibration = CalibrationPhase::chargeFull;
        // Started now, so that a calibration that never gets anywhere is
        // abandoned by the 72-hour rule instead of running for ever.
        session.phaseStarted = now;
    }
    return session;
}

// Only the commands that speak to the helper directly get a Request; every other command yields
// nullopt.
std::optional<Request> requestFor(const Invocation& invocation, const ChargeSettings& settings,
                                  Date now) {
    switch (invocation.command) {
        case Command::status:
            return Request::status();
        case Command::hello:
            // hello introduces the client with orvanoctl's own version string.
            return Request::hello(std::string(OrvanoVersion::string));
        case Command::heartbeat:
            return Request::heartbeat();
        case Command::apply:
            // The settings come from the caller, not from invocation.patch; the session is built
            // fresh from the --top-up and --calibrate flags.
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

// The command's help is followed by folderFlagsText for commands takesFolders accepts and by
// settingsFlagsText for those takesSettings accepts, so set gets both, apply and watch only the
// settings. A Command not in the table gets the full usage text.
std::string commandHelp(Command command) {
    for (const auto& entry : commandTable) {
        if (entry.command == command) {
            std::string text(entry.help);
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

// Prints the version of orvanoctl and of the helper protocol it speaks.
std::string versionText() {
    return "orvanoctl " + std::string(OrvanoVersion::string) + " (helper " +
           std::string(OrvanoVersion::helper) + ")\n";
}

std::string usageText() {
    std::string text = R"(Usage: orvanoctl COMMAND [OPTIONS]

Keeps this laptop's battery at a charge limit through the Orvano helper.
With the Orvano agent installed the limit holds from boot: orvanoctl set --limit 80

Commands:
)";
    // Entries with an empty summary, such as version, are left out of the list.
    for (const auto& entry : commandTable) {
        if (!entry.summary.empty()) {
            std::string name(entry.name);
            // Pads each name to 12 characters so the summaries line up: "status" gets six trailing
            // spaces, and a name of 12 or more characters is left as is.
            name.resize(std::max<std::size_t>(name.size(), 12), ' ');
            text += "  " + name + " " + std::string(entry.summary) + "\n";
        }
    }
    return text + R"(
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
  5  changing the machine's settings needs the agent (or root without it)
  6  apply or restore refused: the Orvano agent keeps the machine's settings
  7  not authorised: polkit refused the change
  8  the administrator's policy locks the setting
  9  a file on this machine could not be read or written
)";
}

}  // namespace orvano
