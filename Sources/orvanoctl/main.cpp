// orvanoctl: a command-line client of the Orvano helper. One request per
// command, except watch, which stands in for the application.

#include <date/tz.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/EnergyImpact.hpp"
#include "OrvanoLinux/ChargeControlProbe.hpp"
#include "OrvanoLinux/InsightSampler.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoLinux/OsChargeLimit.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"
#include "orvanoctl/AlertChoice.hpp"
#include "orvanoctl/Arguments.hpp"
#include "orvanoctl/BatteryReport.hpp"
#include "orvanoctl/HelperClient.hpp"
#include "orvanoctl/InsightCommands.hpp"
#include "orvanoctl/PanelStatus.hpp"
#include "orvanoctl/StatusText.hpp"
#include "orvanoctl/UserFiles.hpp"
#include "orvanoctl/Watch.hpp"

namespace {

using namespace orvano;

int printReply(const Invocation& invocation, const Exchange& exchange) {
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
                std::cout << describeStatus(kind.value);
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

// The system's time zone: TZ when it names a known zone, else /etc/localtime,
// else UTC.
Calendar systemCalendar() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && tz[0] != '\0') {
        if (auto calendar = Calendar::named(tz[0] == ':' ? tz + 1 : tz)) {
            return *calendar;
        }
    }
    try {
        if (auto calendar = Calendar::named(date::current_zone()->name())) {
            return *calendar;
        }
    } catch (const std::exception&) {
        // No readable /etc/localtime or zone database: UTC below.
    }
    return Calendar::utc();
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
    // with: the user's last applied one.
    if (auto folder = configFolder()) {
        if (auto saved = UserFiles(env, *folder).loadSettings(); saved && *saved) {
            input.target = (*saved)->limit;
        }
    }
    std::cout << describeBattery(input)
              << chargeControlLine(methodSentence(probeChargeControl(env)));
    return exitOk;
}

std::optional<ChargeSettings> savedSettings(Env& env) {
    if (auto folder = configFolder()) {
        if (auto saved = UserFiles(env, *folder).loadSettings(); saved && *saved) {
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
    context.settings = savedSettings(env);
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
    auto result = exchange(invocation.socketPath, Request::status(), replyTimeout);
    if (const auto* reply = std::get_if<Exchange>(&result)) {
        if (const auto* status = std::get_if<Response::Status>(&reply->response.kind)) {
            helper = status->value;
        }
    }
    PowerSupplySource source(env);
    BatteryInfoReader reader(env, source);
    const BatteryInfo info = reader.read();
    const PanelStatus panel = panelStatus(helper, info.percent, info.pluggedIn);
    std::cout << (invocation.json ? panelLineJson(panel) : panelLineText(panel)) << '\n';
    return exitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = parseArguments(arguments);
    if (!parsed) {
        std::cerr << "orvanoctl: " << parsed.error().description << '\n';
        return exitUsage;
    }
    const Invocation& invocation = *parsed;
    if (invocation.command == Command::help) {
        std::cout << usageText();
        return exitOk;
    }

    LinuxEnv env;
    if (invocation.command == Command::watch) {
        // Blocked before anything else runs, so that the signals wait for
        // the watch loop instead of ending the process mid-request.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        return runWatch(invocation, env, WatchPlace{configFolder(), systemCalendar()});
    }
    if (invocation.command == Command::battery) {
        return showBattery(invocation, env);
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

    auto request = requestFor(invocation, env.now());
    double timeout = invocation.command == Command::selfTest ? selfTestReplyTimeout : replyTimeout;
    auto result = exchange(invocation.socketPath, *request, timeout);
    if (const auto* failure = std::get_if<ClientFailure>(&result)) {
        std::cerr << "orvanoctl: " << failure->message << '\n';
        return failure->exitCode;
    }
    int status = printReply(invocation, std::get<Exchange>(result));
    if (status == exitOk && invocation.command == Command::apply) {
        // Kept for watch, which follows what the user last applied.
        if (auto folder = configFolder()) {
            if (auto error = UserFiles(env, *folder).saveSettings(invocation.settings)) {
                std::cerr << "orvanoctl: " << error->description << '\n';
            }
        }
    }
    return status;
}
