#include "orvanoctl/Arguments.hpp"

#include <cstdint>
#include <utility>

#include "OrvanoCore/Text.hpp"

namespace orvano {

namespace {

struct CommandName {
    std::string_view name;
    Command command;
};

constexpr CommandName commandNames[] = {
    {"status", Command::status},       {"hello", Command::hello},
    {"heartbeat", Command::heartbeat}, {"apply", Command::apply},
    {"self-test", Command::selfTest},  {"restore", Command::restore},
    {"uninstall", Command::uninstall}, {"watch", Command::watch},
    {"battery", Command::battery},     {"help", Command::help},
    {"history", Command::history},     {"health", Command::health},
    {"drain", Command::drain},         {"apps", Command::apps},
    {"chargers", Command::chargers},   {"alerts", Command::alerts},
};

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
    return command == Command::apply || command == Command::watch;
}

}  // namespace

Result<Invocation> parseArguments(const std::vector<std::string_view>& arguments) {
    Invocation invocation;
    std::optional<Command> command;
    bool wantsHelp = false;
    bool anySetting = false;
    bool intervalGiven = false;
    bool unitGiven = false;
    std::vector<std::string_view> windows;

    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string_view argument = arguments[index];
        auto value = [&]() -> std::optional<std::string_view> {
            if (index + 1 >= arguments.size()) {
                return std::nullopt;
            }
            return arguments[++index];
        };
        auto missing = [&] { return usage(std::string(argument) + " needs a value."); };
        auto invalid = [&](std::string_view text, std::string_view expected) {
            return usage("Invalid value for " + std::string(argument) + ": \"" + std::string(text) +
                         "\" (expected " + std::string(expected) + ").");
        };

        if (argument == "--help" || argument == "-h") {
            wantsHelp = true;
        } else if (argument == "--socket") {
            auto path = value();
            if (!path || path->empty()) {
                return missing();
            }
            invocation.socketPath = std::string(*path);
        } else if (argument == "--json") {
            invocation.json = true;
        } else if (argument == "--top-up") {
            invocation.topUp = true;
            anySetting = true;
        } else if (argument == "--calibrate") {
            invocation.calibrate = true;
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
        } else if (argument == "--limit" || argument == "--sailing" ||
                   argument == "--low-power-threshold") {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto number = wholeNumber(*text);
            if (!number) {
                return invalid(*text, "a whole number");
            }
            auto& field = argument == "--limit"     ? invocation.settings.limit
                          : argument == "--sailing" ? invocation.settings.sailing
                                                    : invocation.settings.lowPowerThreshold;
            field = *number;
            anySetting = true;
            invocation.settingsGiven = true;
        } else if (argument == "--heat-threshold") {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto number = decimalNumber(*text);
            if (!number) {
                return invalid(*text, "degrees Celsius");
            }
            invocation.settings.heatThreshold = *number;
            anySetting = true;
            invocation.settingsGiven = true;
        } else if (argument == "--heat-protection" || argument == "--discharge" ||
                   argument == "--charge-light" || argument == "--magsafe-led" ||
                   argument == "--auto-low-power") {
            auto text = value();
            if (!text) {
                return missing();
            }
            auto on = parseSwitch(*text);
            if (!on) {
                return invalid(*text, "on or off");
            }
            // --magsafe-led is the older name of --charge-light.
            auto& field = argument == "--heat-protection"  ? invocation.settings.heatProtection
                          : argument == "--discharge"      ? invocation.settings.discharge
                          : argument == "--auto-low-power" ? invocation.settings.autoLowPower
                                                           : invocation.settings.magsafeLED;
            field = *on;
            anySetting = true;
            invocation.settingsGiven = true;
        } else if (argument == "--hour" || argument == "--day" || argument == "--week" ||
                   argument == "--month") {
            windows.push_back(argument);
        } else if (argument == "--ascii") {
            invocation.ascii = true;
        } else if (argument == "--bar") {
            invocation.bar = true;
        } else if (argument == "--state-dir") {
            auto path = value();
            if (!path || path->empty()) {
                return missing();
            }
            invocation.stateFolder = std::string(*path);
        } else if (argument.starts_with("-")) {
            return usage("Unknown option " + std::string(argument) + ".");
        } else {
            std::optional<Command> named;
            for (const auto& entry : commandNames) {
                if (entry.name == argument) {
                    named = entry.command;
                }
            }
            if (command == Command::alerts) {
                invocation.words.emplace_back(argument);
                continue;
            }
            if (!named) {
                return usage("Unknown command \"" + std::string(argument) + "\".");
            }
            if (command) {
                return usage("Give one command; \"" + std::string(argument) +
                             "\" is a second one.");
            }
            command = named;
        }
    }

    if (wantsHelp) {
        invocation.command = Command::help;
        return invocation;
    }
    if (!command) {
        return usage("Give a command; orvanoctl --help lists them.");
    }
    invocation.command = *command;
    if (anySetting && !takesSettings(*command)) {
        return usage("Settings go only with apply or watch.");
    }
    if (intervalGiven && *command != Command::watch) {
        return usage("--interval goes only with watch.");
    }
    if (unitGiven && *command != Command::battery) {
        return usage("--unit goes only with battery.");
    }
    if (invocation.json && *command == Command::watch) {
        return usage("--json does not go with watch.");
    }
    if (invocation.json && *command == Command::battery) {
        return usage("--json does not go with battery.");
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
    if (invocation.stateFolder && !readsRecords(*command)) {
        return usage("--state-dir goes only with history, health, drain, apps or chargers.");
    }
    return invocation;
}

SessionState initialSession(const Invocation& invocation, Date now) {
    SessionState session;
    session.topUp = invocation.topUp;
    if (invocation.calibrate) {
        session.calibration = CalibrationPhase::chargeFull;
        // Started now, so that a calibration that never gets anywhere is
        // abandoned by the 72-hour rule instead of running for ever.
        session.phaseStarted = now;
    }
    return session;
}

std::optional<Request> requestFor(const Invocation& invocation, Date now) {
    switch (invocation.command) {
        case Command::help:
        case Command::battery:
        case Command::history:
        case Command::health:
        case Command::drain:
        case Command::apps:
        case Command::chargers:
        case Command::alerts:
            return std::nullopt;
        case Command::status:
            return Request::status();
        case Command::hello:
            return Request::hello(std::string(OrvanoVersion::string));
        case Command::heartbeat:
            return Request::heartbeat();
        case Command::apply:
        case Command::watch:
            return Request::apply(invocation.settings, initialSession(invocation, now));
        case Command::selfTest:
            return Request::selfTest();
        case Command::restore:
            return Request::restoreNormal();
        case Command::uninstall:
            return Request::uninstall();
    }
    return std::nullopt;
}

bool answersRequest(const Request& request, const Response& response) {
    if (response.is<Response::Error>()) {
        return true;
    }
    if (request.is<Request::SelfTest>()) {
        return response.is<Response::SelfTest>();
    }
    if (request.is<Request::RestoreNormal>() || request.is<Request::Uninstall>()) {
        return response.is<Response::Ok>();
    }
    return response.is<Response::Status>();
}

std::string usageText() {
    return R"(Usage: orvanoctl COMMAND [OPTIONS]

Talks to the Orvano helper over its socket.

Commands:
  status       show the helper's state (--json prints the reply line as sent)
  hello        introduce this client; renews the heartbeat, shows the state
  heartbeat    renew the heartbeat; shows the state
  apply        send settings and a session to enforce (flags below)
  self-test    run the charging-control self test (may take over a minute)
  restore      stop controlling and hand charging back to the system
  uninstall    stop controlling and have the helper remove itself
  watch        act as the application: apply, renew the heartbeat every
               --interval seconds, advance the top-up or calibration session
               from the battery's state, act on the schedule rules, print
               status changes; on SIGINT or SIGTERM hand charging back
               (restore) and exit. Without settings flags it uses the
               settings last applied; it follows later changes to them
  battery      show this machine's battery: charge, health, cycles, time
               left, cells, temperature, the system's own limit, the charger
  history      chart of the charge over --day (default), --week or --month,
               with the limit band and the time asleep (--ascii: plain ASCII)
  health       battery health, cycles, and the forecast of when health falls
               to 80 percent
  drain        recent losses of charge while asleep
  apps         applications by estimated energy over --hour or --day (default)
  chargers     adapters seen, with their verdicts
  alerts       the desktop alerts enabled for this user; "alerts enable KIND"
               or "alerts disable KIND" (slowCharger, tooHot, lowBattery)
  help         show this text

Options:
  --socket PATH            the helper's socket (default /var/run/com.orvano.helper.sock)
  --json                   print the helper's reply line unchanged (not with watch
                           or battery)
  --interval SECONDS       watch: heartbeat interval, 1 to 60 (default 30)
  --unit celsius|fahrenheit  battery: temperature unit (default celsius)
  --bar                    status: one line for a panel (--json: waybar's form)
  --state-dir DIR          history, health, drain, apps, chargers: the agent's
                           records (default /var/lib/orvano); --json prints them

Settings (apply and watch; a flag not given sends its default, since the
helper keeps nothing between applies; the helper clamps values to its bounds).
apply and watch keep the settings they send in $XDG_CONFIG_HOME/orvano/
settings.json (default ~/.config/orvano/); watch acts on the schedule rules in
schedules.json beside it:
  --limit N                  charge limit, percent (default 80; 20 to 100)
  --sailing N                sailing band, percentage points (default 3; 0 to 10)
  --heat-protection on|off   pause charging when hot (default on)
  --heat-threshold C         heat threshold, degrees Celsius (default 40; 30 to 45)
  --discharge on|off         run down to the limit on battery while plugged in
                             (default off)
  --charge-light on|off      drive the charge light (default off; also
                             --magsafe-led)
  --auto-low-power on|off    low-power mode at a low charge (default on)
  --low-power-threshold N    percent for that (default 20; 10 to 50)
  --top-up                   charge once to 100 percent
  --calibrate                run a battery calibration

Exit status:
  0  done
  1  the helper answered with an error (its sentence is printed)
  2  usage error
  3  the helper is not running, refused this client, or did not answer in time
  4  the helper's reply was not understood
)";
}

}  // namespace orvano
