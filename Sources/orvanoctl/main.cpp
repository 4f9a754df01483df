// orvanoctl: a command-line client of the Orvano helper. One request per
// command, except watch, which stands in for the application.

#include <signal.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string_view>
#include <vector>

#include "OrvanoApp/AgentApiClient.hpp"
#include "OrvanoApp/AgentPresence.hpp"
#include "OrvanoApp/AlertChoice.hpp"
#include "OrvanoApp/HelperClient.hpp"
#include "OrvanoApp/InsightSampler.hpp"
#include "OrvanoApp/ManagedSettings.hpp"
#include "OrvanoApp/OwnWords.hpp"
#include "OrvanoApp/PanelStatus.hpp"
#include "OrvanoApp/SettingsFiles.hpp"
#include "OrvanoApp/StatusReport.hpp"
#include "OrvanoApp/StatusText.hpp"
#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/EnergyImpact.hpp"
#include "OrvanoCore/HelperController.hpp"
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

// Turns one exchange with the helper into output and an exit status. An error response always ends
// with exitErrorResponse: its message goes to stderr, and under --json the raw reply line also
// goes to stdout. A success under --json is echoed as the raw line, untouched. Otherwise the
// reply's kind picks the text, with `describe` supplied by the caller, so that status can add
// local context while other commands use the plain description.
int printReply(const Invocation& invocation, const Exchange& exchange,
               const std::function<std::string(const HelperStatus&)>& describe) {
    if (const auto* error = std::get_if<Response::Error>(&exchange.response.kind)) {
        // The helper's own sentence for the user; the raw line too under --json.
        if (invocation.json) {
            std::cout << exchange.line << '\n';
        }
        std::cerr << "orvanoctl: " << error->message << '\n';
        // The restart hint is added only when the message equals HelperController::removingError
        // exactly; any other wording of the same refusal gets no hint.
        if (error->message == HelperController::removingError) {
            std::cerr << "orvanoctl: start the helper again to undo the uninstall "
                         "(sudo systemctl restart orvano-helper).\n";
        }
        return exitErrorResponse;
    }
    if (invocation.json) {
        std::cout << exchange.line << '\n';
        return exitOk;
    }
    // A reply kind other than Status, SelfTest and Ok prints nothing here, yet the function still
    // returns exitOk.
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, Response::Status>) {
                std::cout << describe(kind.value);
            } else if constexpr (std::is_same_v<Kind, Response::SelfTest>) {
                std::cout << describeSelfTest(kind.value);
            } else if constexpr (std::is_same_v<Kind, Response::Ok>) {
                // An Ok reply is worded by the command: uninstall gets the removal sentence, and
                // every other command that receives Ok is told that charging was handed back.
                std::cout << (invocation.command == Command::uninstall
                                  ? "ok: the helper stops controlling and removes itself.\n"
                                  : "ok: charging handed back to the system.\n");
            }
        },
        exchange.response.kind);
    return exitOk;
}

// Both variables are passed as read, and either may be null. An empty result means there is no
// user folder: showBattery, statusContext, savedSettings and main treat that as no user settings,
// and showAlerts treats it as a usage error.
std::optional<std::string> configFolder() {
    return userConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

// Reports the battery from the power-supply source. A machine without the "AppleSmartBattery"
// properties is not an error: it prints noBatteryText and exits 0. Otherwise one input for
// describeBattery is gathered from the reader's info, the requested unit, the charger (only when
// "AdapterDetails" is a dictionary), the system's own limit and a target limit.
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
        // loadSettings gives a result holding an optional, so both a failed read and an absent
        // file fall through to the user's folder. For example, a stored machine limit of 70 and a
        // user limit of 80 give a target of 70; with no machine file, the target is 80.
        input.target = (*stored)->limit;
    } else if (auto folder = configFolder()) {
        if (auto saved = SettingsFiles(env, *folder).loadSettings(); saved && *saved) {
            input.target = (*saved)->limit;
        }
    }
    // The line on how charging is controlled comes from a fresh probe and is appended after the
    // report.
    std::cout << describeBattery(input)
              << chargeControlLine(methodSentence(probeChargeControl(env)));
    return exitOk;
}

// File failures get their own exit status, exitLocalFile, apart from helper and agent failures,
// with the error put in the user's words.
int localFileFailure(const Error& error) {
    std::cerr << "orvanoctl: " << ownWords(error) << '\n';
    return exitLocalFile;
}

// One line on what happens next to stored settings: the agent applies them
// at once when it runs and the helper answers it.
void sayWhoApplies(const std::optional<AgentProperties>& agent) {
    // Three outcomes. No agent properties means the agent is not running. Properties with an empty
    // helperStatus mean the agent runs but the helper is not answering. Anything else means the
    // agent applies the change now.
    if (!agent) {
        std::cout << "The Orvano agent is not running, so nothing applies this yet: "
                     "sudo systemctl start orvano-agent\n";
    } else if (agent->helperStatus.empty()) {
        std::cout << "The helper is not answering, so nothing applies this yet; the Orvano "
                     "agent applies it once the helper runs.\n";
    } else {
        std::cout << "The Orvano agent applies this now.\n";
    }
}

// What follows a stored schedule change: rules act at their time.
void sayWhoActs(const std::optional<AgentProperties>& agent) {
    if (!agent) {
        std::cout << "The Orvano agent is not running, so no rule acts yet: "
                     "sudo systemctl start orvano-agent\n";
    } else {
        std::cout << "The Orvano agent acts on each rule at its time.\n";
    }
}

// The agent's properties after a change, when it answers.
std::optional<AgentProperties> agentNow(AgentApiClient& api) {
    // Any failure to read the properties collapses into an empty optional, so callers treat an
    // unreadable agent like one that is not running.
    if (auto properties = api.properties(); properties) {
        return *properties;
    }
    return std::nullopt;
}

// A refusal or failure of the agent's API, in a sentence, as its status.
int agentFailure(const Error& error) {
    // Adds the polkit sentence only for agentError::notAuthorized, inserting a full stop only when
    // the description lacks one. "Not allowed" becomes "Not allowed. polkit did not allow…", while
    // "Not allowed." gains no second stop. The exit status comes from exitStatusFor.
    std::cerr << "orvanoctl: " << error.description;
    if (error.name == agentError::notAuthorized) {
        std::cerr << (error.description.ends_with('.') ? "" : ".")
                  << " polkit did not allow this user to change the charge settings.";
    }
    std::cerr << '\n';
    return exitStatusFor(error);
}

// A change through the agent: a password may be asked on this terminal.
constexpr AgentCall changeCall{.interactive = true, .timeoutSeconds = interactiveTimeout};

// Changes the files directly: root with no agent running, or a test's own
// folder (--state-dir), which no agent serves.
int changeSettingsInFiles(const Invocation& invocation, Env& env) {
    // storeSettingsChange receives the settings the agent last applied, read from its state in the
    // run folder when there is one. It also receives a patch that is laid over whatever settings
    // are in force, so keys the user did not name keep their values. Its output and errors are
    // collected into strings and printed afterwards.
    SettingsFiles files(env, invocation.stateFolder);
    auto agent = readAgentState(env, invocation.runFolder);
    std::string out, err;
    int status = storeSettingsChange(
        files, clientPolicy(env), agent ? agent->applied : std::nullopt,
        [&](const ChargeSettings& inForce) { return invocation.patch.appliedTo(inForce); },
        exitLocalFile, out, err);
    std::cout << out;
    std::cerr << ownWords(Error{err});
    // The follow-up line is printed only after a successful change outside a test folder. It is
    // always the no-agent case, because this path runs only when no agent answered or when a test
    // folder was named.
    if (status == exitOk && !invocation.stateFolderGiven) {
        sayWhoApplies(std::nullopt);
    }
    return status;
}

// Used when a change needs the agent, no agent answered and the user is not root; the exit status
// is exitNotPermitted.
int needsTheAgent(std::string_view what) {
    std::cerr << "orvanoctl: the Orvano agent is not running, and " << what
              << " needs it (or root): sudo systemctl start orvano-agent\n";
    return exitNotPermitted;
}

// Order matters. A test folder goes straight to the files; otherwise the agent is tried first. A
// connection failure is wrapped in a Status, so one check covers both connecting and the set. An
// absent agent falls back to the files only for uid 0. Any other failure, such as a polkit refusal
// or an invalid value, is reported without touching the files.
int changeSettings(const Invocation& invocation, Env& env) {
    if (invocation.stateFolderGiven) {
        return changeSettingsInFiles(invocation, env);
    }
    auto api = AgentApiClient::connect();
    Status done = api ? api->set(invocation.patch, changeCall) : Status(api.error());
    if (!done) {
        if (!agentAbsent(done.error())) {
            return agentFailure(done.error());
        }
        if (env.currentUid() != 0) {
            return needsTheAgent("changing the machine's charge settings");
        }
        return changeSettingsInFiles(invocation, env);
    }
    auto agent = agentNow(*api);
    // When the agent's properties can't be read after the change, the printed settings are the
    // patch applied to default settings rather than what the agent holds.
    std::cout << "Stored:\n"
              << describeSettings(agent ? agent->settings : invocation.patch.appliedTo({}));
    sayWhoApplies(agent);
    return exitOk;
}

// mode, top-up, calibrate and cancel: the agent's alone.
int runAgentCommand(const Invocation& invocation) {
    // These commands have no file fallback. A failure to connect goes through agentFailure. An
    // agent found absent when the call is made ends with exitUnreachable and a start hint.
    auto api = AgentApiClient::connect();
    if (!api) {
        return agentFailure(api.error());
    }
    Status done;
    std::string said;
    switch (invocation.command) {
        case Command::mode:
            done = api->setMode(invocation.mode, changeCall);
            // The printed limit follows the mode name: desk gives 60, normal gives 80, and any
            // other mode, such as travel, gives 100.
            said = "Mode " + invocation.mode + ": limit " +
                   (invocation.mode == "desk"     ? "60"
                    : invocation.mode == "normal" ? "80"
                                                  : "100") +
                   " %.";
            break;
        case Command::topUp:
            done = api->startTopUp(changeCall);
            said = "Top-up started: charging to 100 % until the laptop is unplugged.";
            break;
        case Command::calibrate:
            done = api->startCalibration(changeCall);
            said = "Calibration started: charging to full first.";
            break;
        // main routes only mode, top-up, calibrate and cancel here, so the default branch is
        // cancel.
        default:
            done = api->cancelSession(changeCall);
            said = "Session ended: the limit applies again.";
            break;
    }
    if (!done) {
        if (agentAbsent(done.error())) {
            std::cerr << "orvanoctl: the Orvano agent is not running: "
                         "sudo systemctl start orvano-agent\n";
            return exitUnreachable;
        }
        return agentFailure(done.error());
    }
    std::cout << said << '\n';
    auto agent = agentNow(*api);
    // Only a mode change reports who applies it. A session command only warns when the agent runs
    // without an answering helper, and says nothing more when the agent is unreadable.
    if (invocation.command == Command::mode) {
        sayWhoApplies(agent);
    } else if (agent && agent->helperStatus.empty()) {
        std::cout << "The helper is not answering; the Orvano agent starts this once it runs.\n";
    }
    return exitOk;
}

// Shows the settings in force, merged from the stored file and the administrator's policy. Under
// --json the whole settings are encoded; an encoding failure prints nothing yet still exits 0. The
// text form says when defaults apply, appends the managed keys, then adds one line per stored
// value that the policy clamped.
int showSettings(const Invocation& invocation, Env& env) {
    SettingsFiles files(env, invocation.stateFolder);
    const Policy policy = clientPolicy(env);
    auto inForce = settingsInForce(files, policy);
    if (!inForce) {
        return localFileFailure(inForce.error());
    }
    const ChargeSettings& settings = inForce->settings;
    if (invocation.json) {
        if (auto text = encodeJson(StoredSettings::whole(settings))) {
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

// A schedule change in the files: root with no agent running, or a test's
// own folder.
int changeScheduleInFiles(const Invocation& invocation, Env& env, std::vector<ScheduleRule> rules) {
    // Edits the copy of the loaded rules and saves the whole list back, so the file holds the
    // complete set. A new rule gets a random id and starts enabled. Hour, minute and action are
    // dereferenced, so the parser must have set them for add. Rules are named to the user by the
    // first 8 characters of the id's text.
    SettingsFiles files(env, invocation.stateFolder);
    std::string done;
    if (invocation.scheduleVerb == ScheduleVerb::add) {
        ScheduleRule rule{UUID::random(),      *invocation.hour,   *invocation.minute,
                          invocation.weekdays, *invocation.action, true};
        rules.push_back(rule);
        done = "Added rule " + rule.id.text().substr(0, 8) + ".";
    } else {
        // A rule id that findRule rejects is a usage error, and the file is left unwritten.
        auto index = findRule(rules, *invocation.ruleId);
        if (!index) {
            std::cerr << "orvanoctl: " << index.error().description << '\n';
            return exitUsage;
        }
        ScheduleRule& rule = rules[*index];
        std::string shortId = rule.id.text().substr(0, 8);
        if (invocation.scheduleVerb == ScheduleVerb::remove) {
            // The index is cast to ptrdiff_t for iterator arithmetic; the reference `rule` is not
            // used after the erase.
            rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(*index));
            done = "Removed rule " + shortId + ".";
        } else {
            rule.enabled = invocation.scheduleVerb == ScheduleVerb::enable;
            done = (rule.enabled ? "Enabled rule " : "Disabled rule ") + shortId + ".";
        }
    }
    // Nothing is printed until the save succeeds, so a failed save shows only the file error.
    if (auto error = files.saveSchedules(rules)) {
        return localFileFailure(*error);
    }
    std::cout << done << '\n' << describeRules(rules);
    if (!invocation.stateFolderGiven) {
        sayWhoActs(std::nullopt);
    }
    return exitOk;
}

// A schedule change through the agent; absent when no agent answers.
std::optional<int> changeScheduleThroughTheAgent(const Invocation& invocation) {
    // Listing the agent's rules first serves two ends. An absent agent yields an empty result, so
    // runSchedule may fall back to the files. The rule to edit is found in the agent's own list
    // rather than in the file. An added rule is sent with an empty UUID, and the id printed is the
    // one the agent returns.
    auto api = AgentApiClient::connect();
    auto rules = api ? api->listSchedules() : Result<std::vector<ScheduleRule>>(api.error());
    if (!rules) {
        if (agentAbsent(rules.error())) {
            return std::nullopt;
        }
        return agentFailure(rules.error());
    }
    std::string done;
    Status changed;
    if (invocation.scheduleVerb == ScheduleVerb::add) {
        ScheduleRule rule{
            UUID{}, *invocation.hour, *invocation.minute, invocation.weekdays, *invocation.action,
            true};
        auto id = api->addSchedule(rule, changeCall);
        if (!id) {
            changed = id.error();
        } else {
            done = "Added rule " + id->substr(0, 8) + ".";
        }
    } else {
        auto index = findRule(*rules, *invocation.ruleId);
        if (!index) {
            std::cerr << "orvanoctl: " << index.error().description << '\n';
            return exitUsage;
        }
        const ScheduleRule& rule = (*rules)[*index];
        const std::string id = rule.id.text();
        if (invocation.scheduleVerb == ScheduleVerb::remove) {
            changed = api->removeSchedule(id, changeCall);
            done = "Removed rule " + id.substr(0, 8) + ".";
        } else {
            bool enable = invocation.scheduleVerb == ScheduleVerb::enable;
            changed = api->enableSchedule(id, enable, changeCall);
            done = (enable ? "Enabled rule " : "Disabled rule ") + id.substr(0, 8) + ".";
        }
    }
    if (!changed) {
        return agentFailure(changed.error());
    }
    std::cout << done << '\n';
    // The list is fetched again to show the result; if that read fails, only the list is left out
    // and the status stays exitOk.
    if (auto now = api->listSchedules()) {
        std::cout << describeRules(*now);
    }
    sayWhoActs(agentNow(*api));
    return exitOk;
}

// Changes go through the agent unless a test folder is named. With no agent answering, non-root
// users stop there, and root falls through to editing the files. A list without a test folder
// prefers the running agent's rules and reads the file only when listing through the agent fails
// for any reason.
int runSchedule(const Invocation& invocation, Env& env) {
    SettingsFiles files(env, invocation.stateFolder);
    if (invocation.scheduleVerb != ScheduleVerb::list && !invocation.stateFolderGiven) {
        if (auto status = changeScheduleThroughTheAgent(invocation)) {
            return *status;
        }
        if (env.currentUid() != 0) {
            return needsTheAgent("changing the machine's schedule");
        }
    }
    if (invocation.scheduleVerb == ScheduleVerb::list && !invocation.stateFolderGiven) {
        // The running agent's own rules; without it, the file it keeps.
        auto api = AgentApiClient::connect();
        if (auto rules =
                api ? api->listSchedules() : Result<std::vector<ScheduleRule>>(api.error())) {
            std::cout << describeRules(*rules);
            return exitOk;
        }
    }
    auto loaded = files.loadSchedules();
    if (!loaded) {
        return localFileFailure(loaded.error());
    }
    if (invocation.scheduleVerb == ScheduleVerb::list) {
        std::cout << describeRules(*loaded);
        return exitOk;
    }
    return changeScheduleInFiles(invocation, env, *loaded);
}

// What status adds to the helper's reply: the battery, the control method,
// the stored settings and the agent.
StatusContext statusContext(const Invocation& invocation, Env& env) {
    // Collects everything status shows beside the helper's reply. stored is set whenever the
    // machine file could be read, even if it held no settings, while ownApplied is set only when
    // the user's file holds settings. The adaptive summary is fetched only when the agent is
    // running, connects, answers and has adaptive charging on.
    StatusContext context;
    context.supplies = readPowerSupplies(env);
    context.control = probeChargeControl(env);
    if (auto stored = SettingsFiles(env, invocation.stateFolder).loadSettings(); stored) {
        context.stored = *stored;
    }
    context.agentRunning = agentRunning(env, invocation.runFolder);
    context.agent = readAgentState(env, invocation.runFolder);
    if (auto folder = configFolder()) {
        if (auto own = SettingsFiles(env, *folder).loadSettings(); own && *own) {
            context.ownApplied = **own;
        }
    }
    context.policy = clientPolicy(env);
    if (context.agentRunning) {
        if (auto api = AgentApiClient::connect(); api) {
            if (auto properties = api->properties(); properties && properties->settings.adaptive) {
                context.adaptiveSummary = properties->adaptiveSummary;
            }
        }
    }
    return context;
}

// The limit band the history chart draws: the machine's settings (kept by the
// agent), else the user's own.
std::optional<ChargeSettings> savedSettings(const Invocation& invocation, Env& env) {
    // Same order as showBattery's target: the machine's stored settings, then the user's own, else
    // none.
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

// Prints the collected stdout before stderr and passes the status through unchanged.
int finish(int status, const std::string& out, const std::string& err) {
    std::cout << out;
    std::cerr << err;
    return status;
}

// Builds the context shared by history, health, drain, apps and chargers: the time, whether the
// locale variables call for UTF-8, the limit band, and the battery's capacity. The connected
// charger is read only while the battery reports being plugged in.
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

// The alert choice is kept in the user's config folder, so without one there is nowhere to keep it
// and the command ends as a usage error.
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
    // Always exits 0, so a panel polling it never sees a failing status. A reply that is not a
    // Status, such as an error, leaves helper empty without setting refused; only a client failure
    // sets refused, from the failure itself. The battery is read from the kernel in every case.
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
    // A re-exec is attempted unless this process is itself a re-exec that the helper never
    // answered. For example, the first process is refused with no marker and replaces itself. The
    // new one takes the marker, and if it too is refused before any answer, it returns instead of
    // looping.
    auto lockedOut = [&](bool answeredBefore) {
        if (!reexecuted || answeredBefore) {
            reexecIfReplaced(argv);
        }
    };

    // argv + 1 skips the program name; the views point into argv, which outlives them.
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = parseArguments(arguments);
    if (!parsed) {
        std::cerr << "orvanoctl: " << parsed.error().description << '\n';
        return exitUsage;
    }
    const Invocation& invocation = *parsed;
    // help and version are answered before any environment is built.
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
        case Command::mode:
        case Command::topUp:
        case Command::calibrate:
        case Command::cancel:
            return runAgentCommand(invocation);
        default:
            break;
    }

    // apply and watch send the whole set, flags over the defaults, so what
    // they send never depends on a file left from earlier; `set` is the
    // command that changes one setting and keeps the rest.
    std::optional<std::string> userFolder = configFolder();
    // given stays empty when no setting flag was passed: watch then uses the saved settings, and
    // apply sends plain defaults. With --limit 70, given is the defaults with a limit of 70.
    std::optional<ChargeSettings> given;
    if (!invocation.patch.empty()) {
        given = invocation.patch.appliedTo(ChargeSettings{});
    }

    if (invocation.command == Command::watch) {
        // Blocked before anything else runs, so that the signals wait for
        // the watch loop instead of ending the process mid-request.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        // Blocked in this thread before runWatch starts any other thread; threads created later
        // inherit the mask.
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        // userFolder may be empty, and lockedOut may replace the process.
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
    // status --bar is answered before the agent check below, so a panel can keep polling while the
    // agent runs.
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
    // The self test waits on its own timeout, selfTestReplyTimeout; every other request uses
    // replyTimeout.
    double timeout = invocation.command == Command::selfTest ? selfTestReplyTimeout : replyTimeout;
    auto result = exchange(invocation.socketPath, *request, timeout);
    if (const auto* failure = std::get_if<ClientFailure>(&result)) {
        // Only an unreachable helper calls lockedOut, which may replace this process and not
        // return. In every other case, and when lockedOut returns, the failure's message and exit
        // code follow.
        if (failure->exitCode == exitUnreachable) {
            lockedOut(false);
        }
        std::cerr << "orvanoctl: " << failure->message << '\n';
        return failure->exitCode;
    }
    // For status, a describer is swapped in that builds statusContext only when a Status reply is
    // printed, so error replies and --json output do no extra local reads.
    std::function<std::string(const HelperStatus&)> describe = [](const HelperStatus& status) {
        return describeStatus(status);
    };
    if (invocation.command == Command::status) {
        describe = [&](const HelperStatus& status) {
            return describeStatus(status, statusContext(invocation, env));
        };
    }
    int status = printReply(invocation, std::get<Exchange>(result), describe);
    // The flags are saved only after the helper accepted apply, only when flags were given and
    // only when a user folder exists. A failed save is reported but leaves the exit status at
    // exitOk.
    if (status == exitOk && invocation.command == Command::apply && given && userFolder) {
        // Kept for watch, which follows what the user last applied.
        if (auto error = SettingsFiles(env, *userFolder).saveSettings(*given)) {
            std::cerr << "orvanoctl: " << error->description << '\n';
        }
    }
    return status;
}
