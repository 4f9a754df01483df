// orvano-session: the user's side of Orvano in a graphical session. Every
// --interval seconds it reads the battery and the helper's status, keeps the
// tray icon current and shows the alerts that are due as notifications. The
// icon's menu follows the agent's D-Bus API on the system bus and changes
// settings through it; activating the icon opens the window.
// Ends with SIGTERM or SIGINT (exit 0); without a session bus it says so and
// exits 1. Without a system bus the menu says the agent is not running.

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "OrvanoApp/AlertChoice.hpp"
#include "OrvanoApp/HelperClient.hpp"
#include "OrvanoApp/SettingsFiles.hpp"
#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/Text.hpp"
#include "OrvanoCore/Version.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoLinux/MainLoop.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"
#include "OrvanoSession/AgentBus.hpp"
#include "OrvanoSession/SessionService.hpp"
#include "OrvanoSession/TrayController.hpp"

namespace {

using namespace orvano;

struct Options {
    double interval = 30;
    std::string socket{OrvanoPaths::socket};
    std::string powerSupply{PowerSupplySource::defaultRoot};
};

struct Service {
    LinuxEnv env;
    Options options;
    std::optional<std::string> configFolder;
    sd_bus* bus = nullptr;
    sd_bus* systemBus = nullptr;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<AgentBus> agent;
    std::unique_ptr<WindowLauncher> launcher;
    std::unique_ptr<TrayItem> tray;
    std::unique_ptr<TrayController> menu;
    AlertCooldown cooldown;

    SessionInput read() {
        SessionInput input;
        input.now = env.now();
        PowerSupplySource source(env, options.powerSupply);
        BatteryInfoReader reader(env, source);
        input.battery = reader.read();
        auto reply = exchange(options.socket, Request::status(), replyTimeout);
        if (const auto* answer = std::get_if<Exchange>(&reply)) {
            if (const auto* status = std::get_if<Response::Status>(&answer->response.kind)) {
                input.helper = status->value;
            }
        } else {
            input.helperRefused = std::get<ClientFailure>(reply).refused;
        }
        auto all = allCases<AlertKind>();
        input.enabled = std::set<AlertKind>(all.begin(), all.end());
        if (configFolder) {
            if (auto chosen = loadAlertChoice(env, *configFolder)) {
                input.enabled = *chosen;
            }
        }
        return input;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Service service;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (argument == "--help" || argument == "-h") {
            std::cout << "Usage: orvano-session [--interval SECONDS] [--socket PATH] "
                         "[--power-supply DIR]\n\nThe Orvano tray icon and desktop alerts "
                         "for this login session.\n";
            return 0;
        }
        if (argument == "--version") {
            std::cout << "orvano-session " << OrvanoVersion::string << '\n';
            return 0;
        }
        if (argument == "--interval" && value) {
            auto seconds = decimalNumber(value);
            if (!seconds || *seconds < 1 || *seconds > 3600) {
                std::cerr << "orvano-session: --interval takes seconds from 1 to 3600\n";
                return 2;
            }
            service.options.interval = *seconds;
            ++i;
        } else if (argument == "--socket" && value) {
            service.options.socket = value;
            ++i;
        } else if (argument == "--power-supply" && value) {
            service.options.powerSupply = value;
            ++i;
        } else {
            std::cerr << "orvano-session: usage: orvano-session [--interval SECONDS] "
                         "[--socket PATH] [--power-supply DIR]\n";
            return 2;
        }
    }
    service.configFolder = userConfigFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));

    // 1. Signals reach only the loop; a helper that goes away mid-write
    //    fails the write instead of killing us.
    MainLoop::blockSignals();
    signal(SIGPIPE, SIG_IGN);

    // 2. The session bus: without one there is no desktop to talk to.
    if (int r = sd_bus_open_user(&service.bus); r < 0) {
        std::cerr << "orvano-session: no session bus (DBUS_SESSION_BUS_ADDRESS): "
                  << std::strerror(-r) << "\n";
        return 1;
    }

    // 3. The loop, with the bus, the termination signals and the rounds on
    //    it: one now, then one every interval.
    auto created = MainLoop::create();
    if (!created) {
        std::cerr << "orvano-session: " << created.error().description << "\n";
        sd_bus_flush_close_unref(service.bus);
        return 1;
    }
    std::unique_ptr<MainLoop> loop = std::move(created).value();
    // The system bus is where the agent is; without it the menu says the
    // agent is not running.
    if (sd_bus_open_system(&service.systemBus) < 0 ||
        sd_bus_attach_event(service.systemBus, loop->event(), 0) < 0) {
        service.systemBus = sd_bus_flush_close_unref(service.systemBus);
    }
    auto round = [&service] {
        runRound(service.read(), service.cooldown, *service.notifier, service.tray.get());
    };
    Status ready{};
    if (int r = sd_bus_attach_event(service.bus, loop->event(), 0); r < 0) {
        ready = Error::system("attaching the session bus to the event loop", -r);
    }
    for (int stopSignal : {SIGTERM, SIGINT}) {
        if (ready) {
            ready = loop->addSignal(stopSignal, [&loop] { loop->exit(0); });
        }
    }
    if (ready) {
        // The windows started from the menu end on their own; reap them.
        ready = loop->addSignal(SIGCHLD, [] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        });
    }
    if (ready) {
        ready = loop->addRepeatingTimer(service.options.interval, round);
    }
    if (ready) {
        ready = loop->callAfter(0, round);
    }
    if (!ready) {
        std::cerr << "orvano-session: " << ready.error().description << "\n";
        sd_bus_flush_close_unref(service.systemBus);
        sd_bus_flush_close_unref(service.bus);
        return 1;
    }
    service.notifier = std::make_unique<DesktopNotifier>(service.bus);
    service.agent = std::make_unique<AgentBus>(service.systemBus);
    service.launcher =
        std::make_unique<WindowLauncher>(service.bus, WindowLauncher::installedProgram,
                                         [&service] { return service.env.awakeNow(); });
    // The menu is exported before the item that points at it.
    service.menu = std::make_unique<TrayController>(service.bus, *service.agent, *service.launcher,
                                                    *service.notifier);
    service.tray =
        std::make_unique<TrayItem>(service.bus, [&service] { service.launcher->open(); });

    // 4. Until SIGTERM or SIGINT.
    int code = loop->run();
    service.tray.reset();
    service.menu.reset();
    service.launcher.reset();
    service.agent.reset();
    service.notifier.reset();
    sd_bus_flush_close_unref(service.systemBus);
    sd_bus_flush_close_unref(service.bus);
    return code < 0 ? 1 : code;
}
