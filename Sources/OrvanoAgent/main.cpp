// orvano-agent: keeps the machine's stored charge settings in force through
// the helper from boot (see Agent.hpp). Wires the real services and runs.

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "OrvanoAgent/Agent.hpp"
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
                    return exchange(socketPath, request, replyTimeout);
                },
            .powerSource = std::make_unique<LinuxPowerSource>(loop->event(), env, "Orvano agent: "),
            .calendar = systemCalendar,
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
    return agent.run(std::cerr);
}
