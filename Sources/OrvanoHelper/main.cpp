// orvano-helper: the root daemon that keeps the battery at its charge limit.
// Wires the real platform services into the Daemon and runs the main loop.

#include <systemd/sd-daemon.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "OrvanoCore/FakeHardware.hpp"
#include "OrvanoHelper/Daemon.hpp"
#include "OrvanoHelper/LinuxPowerSource.hpp"
#include "OrvanoHelper/MainLoop.hpp"
#include "OrvanoHelper/SMCHardware.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoLinux/LinuxPowerProfiles.hpp"
#include "OrvanoLinux/PowerSupplyHardware.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"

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

    LinuxEnv env;
    auto loop = MainLoop::create();
    if (!loop) {
        std::cerr << "Orvano helper couldn't start its event loop\n";
        return 1;
    }

    std::shared_ptr<ChargeHardware> hardware;
    std::string method;
    if (options.dryRun) {
        hardware = std::make_shared<FakeHardware>();
        method = "simulated";
    } else if (PowerSupplyHardware::offersControl(env)) {
        // A laptop whose kernel drives charging through charge_behaviour.
        hardware =
            std::make_shared<PowerSupplyHardware>(env, std::make_unique<LinuxPowerProfiles>());
        method = PowerSupplyHardware::attribute;
    } else {
        hardware = std::make_shared<SMCHardware>(env);
        method = hardware->controlAvailable() ? "SMC" : "none";
    }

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
            .method = std::move(method),
            .batteries = PowerSupplySource::systemBatteries(
                env, std::string(PowerSupplySource::defaultRoot)),
        },
        options);
    if (!daemon.start(std::cerr)) {
        return 1;
    }
    int status = loop->run();
    return status < 0 ? 1 : status;
}
