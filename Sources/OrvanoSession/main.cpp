// orvano-session: the user's side of Orvano in a graphical session. Every
// --interval seconds it reads the battery and the helper's status, keeps the
// tray icon current and shows the alerts that are due as notifications.
// Ends with SIGTERM or SIGINT (exit 0); without a session bus it says so and
// exits 1.

#include <signal.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/Text.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"
#include "OrvanoSession/SessionService.hpp"
#include "orvanoctl/AlertChoice.hpp"
#include "orvanoctl/HelperClient.hpp"
#include "orvanoctl/UserFiles.hpp"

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
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<TrayItem> tray;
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

int onTimer(sd_event_source* source, uint64_t usec, void* userdata) {
    auto* service = static_cast<Service*>(userdata);
    runRound(service->read(), service->cooldown, *service->notifier, service->tray.get());
    sd_event_source_set_time(source, usec + static_cast<uint64_t>(service->options.interval * 1e6));
    // A time source fires once; each round arms the next.
    sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Service service;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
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

    if (sd_bus_open_user(&service.bus) < 0) {
        std::cerr << "orvano-session: no session bus (DBUS_SESSION_BUS_ADDRESS)\n";
        return 1;
    }
    sd_event* event = nullptr;
    sd_event_default(&event);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sd_event_add_signal(event, nullptr, SIGTERM, nullptr, nullptr);
    sd_event_add_signal(event, nullptr, SIGINT, nullptr, nullptr);
    sd_bus_attach_event(service.bus, event, SD_EVENT_PRIORITY_NORMAL);

    service.notifier = std::make_unique<DesktopNotifier>(service.bus);
    service.tray = std::make_unique<TrayItem>(service.bus);
    uint64_t now = 0;
    sd_event_now(event, CLOCK_MONOTONIC, &now);
    sd_event_source* timer = nullptr;
    sd_event_add_time(event, &timer, CLOCK_MONOTONIC, now, 0, onTimer, &service);

    int r = sd_event_loop(event);
    service.tray.reset();
    sd_bus_flush_close_unref(service.bus);
    sd_event_unref(event);
    return r < 0 ? 1 : 0;
}
