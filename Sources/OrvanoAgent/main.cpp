// orvano-agent: keeps the machine's stored charge settings in force through
// the helper from boot (see Agent.hpp). Wires the real services and runs.

#include <malloc.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "OrvanoAgent/Agent.hpp"
#include "OrvanoAgent/AgentApi.hpp"
#include "OrvanoAgent/InsightObserver.hpp"
#include "OrvanoAgent/MetricsWriter.hpp"
#include "OrvanoApp/HelperClient.hpp"
#include "OrvanoApp/SettingsFiles.hpp"
#include "OrvanoCore/Version.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoLinux/LinuxPowerSource.hpp"
#include "OrvanoLinux/MainLoop.hpp"

int main(int argc, char** argv) {
    using namespace orvano;

    auto options = parseAgentArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "orvano-agent: " << options.error().description << "\n";
        return 2;
    }
    if (options->help) {
        std::cout << agentUsageText();
        return 0;
    }
    if (options->version) {
        std::cout << "orvano-agent " << OrvanoVersion::string << "\n";
        return 0;
    }

    // Before any thread exists, so the termination signals reach only the
    // loop; a write to a helper that went away fails instead of killing us.
    MainLoop::blockSignals();
    signal(SIGPIPE, SIG_IGN);
    // A caller may send a message of up to the bus's 32 MiB, which sd-bus
    // reads whole before the API refuses it. A fixed threshold keeps every
    // such buffer in its own mapping, given back when the message is freed;
    // glibc's own would rise to the last large size and keep the next one
    // in the heap, resident for good.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    LinuxEnv env;
    auto created = MainLoop::create();
    if (!created) {
        std::cerr << "Orvano agent: couldn't start its event loop: " << created.error().description
                  << "\n";
        return 1;
    }
    std::unique_ptr<MainLoop> loop = std::move(created).value();
    const std::string socketPath = options->socketPath;
    Agent agent(
        Agent::Services{
            .env = env,
            .loop = *loop,
            .exchanger =
                [socketPath](const Request& request) {
                    return exchange(
                        socketPath, request,
                        request.is<Request::SelfTest>() ? selfTestReplyTimeout : replyTimeout);
                },
            .powerSource = std::make_unique<LinuxPowerSource>(loop->event(), env, "Orvano agent: "),
            .calendar = systemCalendar,
            .wakeAlarm =
                [&loop](std::optional<Date> at, std::function<void()> callback) {
                    auto armed = loop->setWakeAlarm(
                        at ? std::optional<double>(at->secondsSince1970) : std::nullopt,
                        std::move(callback));
                    if (!armed) {
                        std::cout << "Orvano agent: " << armed.error().description << std::endl;
                        return false;
                    }
                    return *armed;
                },
        },
        *options);
    // The battery's history, health, chargers, sleep drain and application
    // energy, recorded beside the settings.
    InsightPaths insightPaths;
    insightPaths.stateFolder = options->stateFolder;
    InsightObserver insight(env, insightPaths);
    agent.addObserver(&insight);
    // Fleet metrics for node exporter, where the policy or Debian's package
    // gives it a folder.
    MetricsWriter metrics(env, options->stateFolder);
    agent.addObserver(&metrics);
    agent.addPolicyListener(
        [&metrics](const Policy& policy) { metrics.setFolder(policy.metricsFolder); });
    // The D-Bus API for the desktop and orvanoctl; without a system bus the
    // agent keeps the settings all the same. The policy's locked keys are its
    // managed settings.
    AgentApi api(agent, env, *loop);
    agent.addObserver(&api);
    agent.addPolicyListener([&api](const Policy& policy) { api.setManaged(policy.locked); });
    if (!agent.start(std::cerr)) {
        return 1;
    }
    if (auto served = api.start(); !served) {
        std::cout << "Orvano agent: no D-Bus API (" << served.error().description
                  << "); settings change only through the files." << std::endl;
    }
    int status = loop->run();
    return status < 0 ? 1 : status;
}
