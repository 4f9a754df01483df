#include "OrvanoHelper/Daemon.hpp"

#include <csignal>
#include <ostream>

#include "OrvanoCore/Heartbeat.hpp"

namespace orvano {

DaemonOptions parseArguments(const std::vector<std::string>& arguments) {
    DaemonOptions options;
    bool socketSet = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (arguments[index] == "--dry-run") {
            options.dryRun = true;
        } else if (arguments[index] == "--socket" && !socketSet && index + 1 < arguments.size()) {
            options.socketPath = arguments[index + 1];
            socketSet = true;
        }
    }
    return options;
}

Daemon::Daemon(Services services, DaemonOptions options)
    : env_(services.env),
      loop_(services.loop),
      hardware_(std::move(services.hardware)),
      powerSource_(std::move(services.powerSource)),
      layout_(std::move(services.layout)),
      serverOptions_(services.serverOptions),
      options_(std::move(options)),
      ready_(std::move(services.ready)) {}

Daemon::~Daemon() {
    // Before the loop goes: connection threads may still be handing requests
    // over, and now fail at once.
    if (server_) {
        server_->stop();
    }
}

bool Daemon::start(std::ostream& errors) {
    // 1. The controller over the given hardware; start() hands charging back.
    //    The installed client stands for the application: when it is gone, the
    //    helper removes itself (never in a dry run).
    std::function<bool(const std::string&)> fileExists;
    if (options_.dryRun) {
        fileExists = [](const std::string&) { return true; };
    } else {
        fileExists = [this](const std::string& path) { return env_.fileExists(path); };
    }
    controller_ = std::make_unique<HelperController>(hardware_, layout_.installedClient,
                                                     std::move(fileExists));
    controller_->start();

    // 2. The socket server. A dry run admits any process of the helper's own
    //    user instead of the installed client.
    std::optional<std::string> allowedClient;
    if (!options_.dryRun) {
        allowedClient = layout_.installedClient;
    }
    server_ = std::make_unique<SocketServer>(
        env_, options_.socketPath, allowedClient,
        [this](const Request& request) { return handleRequest(request); }, loop_.submitter(),
        serverOptions_);
    if (auto error = server_->start()) {
        errors << "Orvano helper couldn't open its socket: " << error.message() << "\n";
        controller_->shutdown();
        return false;
    }

    // 3. Sleep, wake and power-source notifications.
    power_ = std::make_unique<PowerEvents>([this] { controller_->willSleep(); },
                                           [this] { powerChanged(); }, std::move(powerSource_));
    power_->start();

    // A later step that fails ends the start-up like a socket that won't
    // open: one line naming the step and the cause, charging handed back, the
    // socket file gone.
    auto fail = [&](std::string_view step, const Error& error) {
        errors << "Orvano helper couldn't set up " << step << ": " << error.description << "\n";
        controller_->shutdown();
        env_.removeFile(options_.socketPath);
        return false;
    };

    // 4. The tick; the first comes one interval from now, none at start-up.
    if (auto added = loop_.addRepeatingTimer(tickInterval, [this] { tick(); }); !added) {
        return fail("its tick", added.error());
    }

    // 5. Termination signals, delivered on the loop (they are blocked in
    //    every thread, so they have no other effect).
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (auto added = loop_.addSignal(signal, [this] { terminate(); }); !added) {
            return fail("its termination signals", added.error());
        }
    }

    // 6. Everything is in place and the socket listens: tell the service
    //    manager, so units ordered after ours start only now.
    if (ready_) {
        ready_();
    }
    return true;
}

void Daemon::tick() {
    if (finished_) {
        return;
    }
    // A driver that loads after the helper gives control from the next tick.
    if (!hardware_->controlAvailable()) {
        hardware_->recheckControls();
    }
    step();
}

void Daemon::powerChanged() {
    if (finished_) {
        return;
    }
    // A battery or adapter came or went (or the machine woke): the batteries
    // written must stay the ones read.
    hardware_->recheckControls();
    step();
}

void Daemon::step() {
    controller_->tick(HeartbeatWatch::awakeNow(env_), env_.now());
    if (controller_->shouldUninstall() && !options_.dryRun) {
        uninstallAndExit();
    }
}

Response Daemon::handleRequest(const Request& request) {
    Response response = controller_->handle(request, HeartbeatWatch::awakeNow(env_));
    if (controller_->shouldUninstall()) {
        auto scheduled = loop_.callAfter(uninstallDelay, [this] {
            if (controller_->shouldUninstall() && !options_.dryRun) {
                uninstallAndExit();
            }
        });
        if (!scheduled) {
            // The next tick notices the request instead.
            env_.log("Orvano helper: " + scheduled.error().description);
        }
    }
    return response;
}

void Daemon::terminate() {
    if (finished_) {
        return;
    }
    controller_->shutdown();
    env_.removeFile(options_.socketPath);
    finish(0);
}

void Daemon::uninstallAndExit() {
    if (finished_) {
        return;
    }
    controller_->shutdown();
    if (!options_.dryRun) {
        // Failures are ignored throughout: the helper exits 0 regardless.
        // Disabled before its unit file goes, since systemctl finds the boot
        // links through that file; then the service is stopped without waiting
        // for the stop job, which is this very process ending.
        auto systemctl = [this](const char* verb) {
            env_.runProgram(layout_.systemctl, {verb, "--no-block", layout_.serviceName},
                            std::nullopt);
        };
        systemctl("disable");
        env_.removeFile(layout_.unitFile);
        env_.removeFile(layout_.helperExecutable);
        env_.removeFile(options_.socketPath);
        systemctl("stop");
    }
    finish(0);
}

void Daemon::finish(int status) {
    finished_ = true;
    loop_.exit(status);
}

}  // namespace orvano
