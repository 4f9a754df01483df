// orvano-helper: the root daemon that keeps the battery at its charge limit.
// Wires the real platform services into the Daemon and runs the main loop.

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvanoCore/FakeHardware.hpp"
#include "OrvanoHelper/Daemon.hpp"
#include "OrvanoHelper/SMCHardware.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoLinux/LinuxPowerProfiles.hpp"
#include "OrvanoLinux/LinuxPowerSource.hpp"
#include "OrvanoLinux/MainLoop.hpp"
#include "OrvanoLinux/PowerSupplyHardware.hpp"

namespace {

// What /proc/self/exe reads: only the installed helper removes installed
// files when it uninstalls itself.
std::optional<std::string> ownExecutable() {
    std::string path(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return std::nullopt;
    }
    path.resize(static_cast<std::size_t>(length));
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvano;

    DaemonOptions options = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help || options.version) {
        std::cout << (options.help ? daemonUsageText() : daemonVersionText());
        return 0;
    }
    std::cerr << ignoredArgumentsWarning(options);

    // Before any thread exists, so every thread inherits the mask and the
    // termination signals reach only the loop.
    MainLoop::blockSignals();
    // A write to a connection whose peer has gone fails instead of killing us.
    signal(SIGPIPE, SIG_IGN);

#ifdef ORVANO_END_TO_END_HELPER
    // The helper the umockdev end-to-end test runs (built only for the tests,
    // never installed): the real power_supply hardware over an emulated
    // laptop, with the dry run's rules for everything else (peers of the
    // test's own user admitted, the client taken as present, never
    // uninstalled) and the hand-back record where the test says.
    const bool endToEndHelper = true;
    PowerSupplyHardware::Paths paths;
    if (const char* state = std::getenv("ORVANO_TEST_STATE_PATH")) {
        paths.statePath = state;
    }
#else
    const bool endToEndHelper = false;
    const PowerSupplyHardware::Paths paths;
#endif

    // Run in a terminal, the journal's lines show there too.
    LinuxEnv env(isatty(STDERR_FILENO) == 1);
    std::shared_ptr<ChargeHardware> hardware;
    // How charging is controlled, for the start-up journal line.
    std::string control;
    if (options.dryRun && !endToEndHelper) {
        hardware = std::make_shared<FakeHardware>();
        control = "simulated";
    } else if (PowerSupplyHardware::offersControl(env) || !env.openSMC()) {
        // A laptop whose kernel offers charge control through power_supply;
        // without an SMC also when none does yet, since it looks again when a
        // battery driver appears. It first hands back any thresholds a crash
        // left changed.
        auto powerSupply = std::make_shared<PowerSupplyHardware>(
            env, std::make_unique<LinuxPowerProfiles>(), paths);
        control = powerSupply->control().describe();
        hardware = std::move(powerSupply);
    } else {
        hardware = std::make_shared<SMCHardware>(env);
        control = hardware->controlAvailable() ? "SMC" : "none";
    }
    if (options.restoreOnly) {
        return restoreOnly(*hardware);
    }
    if (endToEndHelper) {
        options.dryRun = true;
    }

    auto created = MainLoop::create();
    if (!created) {
        std::cerr << "Orvano helper couldn't start its event loop: " << created.error().description
                  << "\n";
        hardware->restoreNormal();
        return 1;
    }
    std::unique_ptr<MainLoop> loop = std::move(created).value();

    Daemon daemon(
        Daemon::Services{
            .env = env,
            .loop = *loop,
            .hardware = std::move(hardware),
            .powerSource = std::make_unique<LinuxPowerSource>(loop->event(), env),
            .layout = LinuxLayout{},
            .serverOptions = {},
            // Type=notify: systemd counts the service as started only now.
            // Outside systemd NOTIFY_SOCKET is unset and this does nothing.
            .ready = [] { sd_notify(0, "READY=1"); },
            .control = std::move(control),
            .ownExecutable = ownExecutable(),
        },
        options);
    if (!daemon.start(std::cerr)) {
        return 1;
    }
    int status = loop->run();
    return status < 0 ? 1 : status;
}
