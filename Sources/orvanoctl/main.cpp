// orvanoctl: a command-line client of the Orvano helper. One request per
// command, except watch, which stands in for the application.

#include <signal.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string_view>
#include <vector>

#include "OrvanoApp/AgentPresence.hpp"
#include "OrvanoApp/AlertChoice.hpp"
#include "OrvanoApp/HelperClient.hpp"
#include "OrvanoApp/InsightSampler.hpp"
#include "OrvanoApp/ManagedSettings.hpp"
#include "OrvanoApp/PanelStatus.hpp"
#include "OrvanoApp/SettingsFiles.hpp"
#include "OrvanoApp/StatusReport.hpp"
#include "OrvanoApp/StatusText.hpp"
#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/EnergyImpact.hpp"
#include "OrvanoCore/UUID.hpp"
#include "OrvanoLinux/ChargeControlProbe.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoLinux/OsChargeLimit.hpp"
#include "OrvanoLinux/PowerSupplySnapshot.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"
#include "orvanoctl/AlertsCommand.hpp"
#include "orvanoctl/Arguments.hpp"
#include "orvanoctl/BatteryReport.hpp"
#include "orvanoctl/InsightCommands.hpp"
#include "orvanoctl/Reexec.hpp"
#include "orvanoctl/ScheduleCommands.hpp"
#include "orvanoctl/Watch.hpp"

namespace {

using namespace orvano;

int printReply(const Invocation& invocation, const Exchange& exchange,
               const std::function<std::string(const HelperStatus&)>& describe) {
    if (const auto* error = std::get_if<Response::Error>(&exchange.response.kind)) {
        // The helper's own sentence for the user; the raw line too under --json.
        if (invocation.json) {
            std::cout << exchange.line << '\n';
        }
        std::cerr << "orvanoctl: " << error->message << '\n';
        return exitErrorResponse;
    }
    if (invocation.json) {
        std::cout << exchange.line << '\n';
        return exitOk;
    }
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, Response::Status>) {
                std::cout << describe(kind.value);
            } else if constexpr (std::is_same_v<Kind, Response::SelfTest>) {
                std::cout << describeSelfTest(kind.value);
            } else if constexpr (std::is_same_v<Kind, Response::Ok>) {
                std::cout << (invocation.command == Command::uninstall
                                  ? "ok: the helper stops controlling and removes itself.\n"
                                  : "ok: charging handed back to the system.\n");
            }
        },
        exchange.response.kind);
    return exitOk;
}

std::optional<std::string> configFolder() {
    return userConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

int showBattery(const Invocation& invocation, Env& env) {
    PowerSupplySource source(env);
    auto properties = source.properties("AppleSmartBattery");
    if (!properties) {
        std::cout << noBatteryText;
        return exitOk;
    }
    BatteryInfoReader reader(env, source);
    BatteryReportInput input;
    input.info = reader.read();
    input.unit = invocation.unit;
    if (const auto* details = findProperty(*properties, "AdapterDetails")) {
        if (const auto* dictionary = details->asDictionary()) {
            input.charger = ChargerInfo::parse(*dictionary);
        }
    }
    input.osLimit = osChargeLimit(env);
    // The limit the time estimate aims at and the system's limit is compared
    // with: the machine's stored one, else the user's last applied one.
    if (auto stored = SettingsFiles(env, invocation.stateFolder).loadSettings();
        stored && *stored) {
        input.target = (*stored)->limit;
    } else if (auto folder = configFolder()) {
        if (auto saved = SettingsFiles(env, *folder).loadSettings(); saved && *saved) {
            input.target = (*saved)->limit;
        }
    }
    std::cout << describeBattery(input)
              << chargeControlLine(methodSentence(probeChargeControl(env)));
    return exitOk;
}

// One line on what happens next: the agent applies stored settings and
// rules as soon as they are saved.
void sayWhoApplies(const Invocation& invocation, Env& env) {
    if (agentRunning(env, invocation.runFolder)) {
        std::cout << "The Orvano agent applies this now.\n";
    } else {
        std::cout << "The Orvano agent is not running, so nothing applies this yet: "
                     "sudo systemctl enable --now orvano-agent\n";
    }
}

int changeSettings(const Invocation& invocation, Env& env) {
    if (env.currentUid() != 0 && !invocation.stateFolderGiven) {
        std::cerr << "orvanoctl: changing the machine's charge settings needs root: "
                     "sudo orvanoctl set …\n";
        return exitNotPermitted;
    }
    SettingsFiles files(env, invocation.stateFolder);
    auto agent = readAgentState(env, invocation.runFolder);
    std::string out, err;
    int status = storeSettingsChange(
        files, clientPolicy(env), agent ? agent->applied : std::nullopt,
        [&](const ChargeSettings& inForce) { return invocation.patch.over(inForce); },
        exitErrorResponse, out, err);
    std::cout << out;
    std::cerr << err;
    if (status == exitOk) {
        sayWhoApplies(invocation, env);
    }
    return status;
}

int showSettings(const Invocation& invocation, Env& env) {
    SettingsFiles files(env, invocation.stateFolder);
    const Policy policy = clientPolicy(env);
    auto inForce = settingsInForce(files, policy);
    if (!inForce) {
        std::cerr << "orvanoctl: " << inForce.error().description << '\n';
        return exitErrorResponse;
    }
    const ChargeSettings& settings = inForce->settings;
    if (invocation.json) {
        if (auto text = encodeJson(settings)) {
            std::cout << *text << '\n';
        }
        return exitOk;
    }
    if (!inForce->stored) {
        std::cout << "No settings stored in " << files.settingsPath()
                  << " yet; the defaults apply:\n";
    }
    std::cout << describeSettings(settings) << describeManaged(policy);
    for (const auto& clamped : inForce->clamped) {
        std::cout << "Stored " << clamped << '\n';
    }
    return exitOk;
}

int runSchedule(const Invocation& invocation, Env& env) {
    SettingsFiles files(env, invocation.stateFolder);
    auto loaded = files.loadSchedules();
    if (!loaded) {
        std::cerr << "orvanoctl: " << loaded.error().description << '\n';
        return exitErrorResponse;
    }
    std::vector<ScheduleRule> rules = *loaded;
    if (invocation.scheduleVerb == ScheduleVerb::list) {
        std::cout << describeRules(rules);
        return exitOk;
    }
    if (env.currentUid() != 0 && !invocation.stateFolderGiven) {
        std::cerr << "orvanoctl: changing the machine's schedule needs root: "
                     "sudo orvanoctl schedule …\n";
        return exitNotPermitted;
    }
    std::string done;
    if (invocation.scheduleVerb == ScheduleVerb::add) {
        ScheduleRule rule{UUID::random(),      *invocation.hour,   *invocation.minute,
                          invocation.weekdays, *invocation.action, true};
        rules.push_back(rule);
        done = "Added rule " + rule.id.text().substr(0, 8) + ".";
    } else {
        auto index = findRule(rules, *invocation.ruleId);
        if (!index) {
            std::cerr << "orvanoctl: " << index.error().description << '\n';
            return exitUsage;
        }
        ScheduleRule& rule = rules[*index];
        std::string shortId = rule.id.text().substr(0, 8);
        if (invocation.scheduleVerb == ScheduleVerb::remove) {
            rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(*index));
            done = "Removed rule " + shortId + ".";
        } else {
            rule.enabled = invocation.scheduleVerb == ScheduleVerb::enable;
            done = (rule.enabled ? "Enabled rule " : "Disabled rule ") + shortId + ".";
        }
    }
    if (auto error = files.saveSchedules(rules)) {
        std::cerr << "orvanoctl: " << error->description << '\n';
        return exitErrorResponse;
    }
    std::cout << done << '\n' << describeRules(rules);
    sayWhoApplies(invocation, env);
    return exitOk;
}

// What status adds to the helper's reply: the battery, the control method,
// the stored settings and the agent.
StatusContext statusContext(const Invocation& invocation, Env& env) {
    StatusContext context;
    context.supplies = readPowerSupplies(env);
    context.control = probeChargeControl(env);
    if (auto stored = SettingsFiles(env, invocation.stateFolder).loadSettings(); stored) {
        context.stored = *stored;
    }
    context.agentRunning = agentRunning(env, invocation.runFolder);
    context.agent = readAgentState(env, invocation.runFolder);
    context.policy = clientPolicy(env);
    return context;
}

// The limit band the history chart draws: the machine's settings (kept by the
// agent), else the user's own.
std::optional<ChargeSettings> savedSettings(const Invocation& invocation, Env& env) {
    if (auto saved = SettingsFiles(env, invocation.stateFolder).loadSettings(); saved && *saved) {
        return **saved;
    }
    if (auto folder = configFolder()) {
        if (auto saved = SettingsFiles(env, *folder).loadSettings(); saved && *saved) {
            return **saved;
        }
    }
    return std::nullopt;
}

int finish(int status, const std::string& out, const std::string& err) {
    std::cout << out;
    std::cerr << err;
    return status;
}

int showRecords(const Invocation& invocation, Env& env) {
    InsightContext context;
    context.now = env.now();
    context.utf8 =
        localeIsUTF8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    context.settings = savedSettings(invocation, env);
    PowerSupplySource source(env);
    BatteryInfoReader reader(env, source);
    const BatteryInfo info = reader.read();
    context.capacityWh = capacityWh(info);
    if (info.pluggedIn) {
        if (auto details = readAdapterDetails(env, std::string(PowerSupplySource::defaultRoot),
                                              InsightPaths{}.typec)) {
            context.connected = ChargerInfo::parse(*details);
        }
    }
    std::string out;
    std::string err;
    int status = runInsight(invocation, env, context, out, err);
    return finish(status, out, err);
}

int showAlerts(const Invocation& invocation, Env& env) {
    auto folder = configFolder();
    if (!folder) {
        std::cerr << "orvanoctl: no home folder for the alert choice (set HOME).\n";
        return exitUsage;
    }
    std::string out;
    std::string err;
    int status = runAlertsCommand(env, *folder, invocation.words, out, err);
    return finish(status, out, err);
}

// One line for a panel: the helper's status when it answers, the battery's
// charge from the kernel either way.
int showBar(const Invocation& invocation, Env& env) {
    std::optional<HelperStatus> helper;
    bool refused = false;
    auto result = exchange(invocation.socketPath, Request::status(), replyTimeout);
    if (const auto* reply = std::get_if<Exchange>(&result)) {
        if (const auto* status = std::get_if<Response::Status>(&reply->response.kind)) {
            helper = status->value;
        }
    } else {
        refused = std::get<ClientFailure>(result).refused;
    }
    PowerSupplySource source(env);
    BatteryInfoReader reader(env, source);
    const BatteryInfo info = reader.read();
    const PanelStatus panel = panelStatus(helper, info.percent, info.pluggedIn, refused);
    std::cout << (invocation.json ? panelLineJson(panel) : panelLineText(panel)) << '\n';
    return exitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // After an upgrade replaced this executable the helper refuses us; then
    // the new one takes over with the same arguments, once per answer.
    const bool reexecuted = takeReexecMarker();
    auto lockedOut = [&](bool answeredBefore) {
        if (!reexecuted || answeredBefore) {
            reexecIfReplaced(argv);
        }
    };

    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = parseArguments(arguments);
    if (!parsed) {
        std::cerr << "orvanoctl: " << parsed.error().description << '\n';
        return exitUsage;
    }
    const Invocation& invocation = *parsed;
    switch (invocation.command) {
        case Command::help:
            std::cout << (invocation.helpTopic ? commandHelp(*invocation.helpTopic) : usageText());
            return exitOk;
        case Command::version:
            std::cout << versionText();
            return exitOk;
        default:
            break;
    }

    LinuxEnv env;
    switch (invocation.command) {
        case Command::set:
            return changeSettings(invocation, env);
        case Command::settings:
            return showSettings(invocation, env);
        case Command::schedule:
            return runSchedule(invocation, env);
        case Command::battery:
            return showBattery(invocation, env);
        default:
            break;
    }

    // apply and watch send the whole set, flags over the defaults, so what
    // they send never depends on a file left from earlier; `set` is the
    // command that changes one setting and keeps the rest.
    std::optional<std::string> userFolder = configFolder();
    std::optional<ChargeSettings> given;
    if (!invocation.patch.empty()) {
        given = invocation.patch.over(ChargeSettings{});
    }

    if (invocation.command == Command::watch) {
        // Blocked before anything else runs, so that the signals wait for
        // the watch loop instead of ending the process mid-request.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        return runWatch(invocation, given, env,
                        WatchPlace{{userFolder, systemCalendar}, invocation.runFolder, lockedOut});
    }
    switch (invocation.command) {
        case Command::history:
        case Command::health:
        case Command::drain:
        case Command::apps:
        case Command::chargers:
            return showRecords(invocation, env);
        case Command::alerts:
            return showAlerts(invocation, env);
        default:
            break;
    }
    if (invocation.command == Command::status && invocation.bar) {
        return showBar(invocation, env);
    }

    // One driver of the helper at a time: apply and restore would be undone
    // by the agent, and leave status reporting what the helper doesn't hold.
    // The agent's own folder counts whatever --run-dir names; the helper
    // refuses a user's changes beside the agent in any case.
    if (auto refusal = refusalBesideTheAgent(invocation.command);
        refusal && (agentRunning(env, invocation.runFolder) ||
                    agentRunning(env, std::string(defaultRunFolder)))) {
        std::cerr << "orvanoctl: " << *refusal << '\n';
        return exitAgentRunning;
    }
    ChargeSettings settings = given.value_or(ChargeSettings{});
    auto request = requestFor(invocation, settings, env.now());
    double timeout = invocation.command == Command::selfTest ? selfTestReplyTimeout : replyTimeout;
    auto result = exchange(invocation.socketPath, *request, timeout);
    if (const auto* failure = std::get_if<ClientFailure>(&result)) {
        if (failure->exitCode == exitUnreachable) {
            lockedOut(false);
        }
        std::cerr << "orvanoctl: " << failure->message << '\n';
        return failure->exitCode;
    }
    std::function<std::string(const HelperStatus&)> describe = [](const HelperStatus& status) {
        return describeStatus(status);
    };
    if (invocation.command == Command::status) {
        describe = [&](const HelperStatus& status) {
            return describeStatus(status, statusContext(invocation, env));
        };
    }
    int status = printReply(invocation, std::get<Exchange>(result), describe);
    if (status == exitOk && invocation.command == Command::apply && given && userFolder) {
        // Kept for watch, which follows what the user last applied.
        if (auto error = SettingsFiles(env, *userFolder).saveSettings(*given)) {
            std::cerr << "orvanoctl: " << error->description << '\n';
        }
    }
    return status;
}
