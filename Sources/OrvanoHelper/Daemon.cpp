#include "OrvanoHelper/Daemon.hpp"

#include <csignal>
#include <optional>
#include <ostream>
#include <string_view>

#include "OrvanoCore/Heartbeat.hpp"
#include "OrvanoCore/Version.hpp"

namespace orvano {

namespace {

// "SIGTERM", or the number for a signal the daemon does not install.
std::string signalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

// The outputs in one short journal field list.
std::string describeOutputs(const ControlOutput& output) {
    auto flag = [](bool on) { return on ? "1" : "0"; };
    return std::string("inhibit=") + flag(output.inhibitCharging) +
           " force-discharge=" + flag(output.adapterOff) +
           " heat-pause=" + flag(output.heatPaused) +
           " hold-awake=" + flag(output.preventIdleSleep) +
           " light=" + std::string(toString(output.led));
}

}  // namespace

DaemonOptions parseArguments(const std::vector<std::string>& arguments) {
    DaemonOptions options;
    bool socketSet = false;
    // The index of the argument taken as a --socket value. It is still read
    // as an option too (`--socket --dry-run` is both), but never reported as
    // unknown.
    std::optional<std::size_t> valueIndex;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--dry-run") {
            options.dryRun = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--restore-only") {
            options.restoreOnly = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--socket" && index + 1 < arguments.size()) {
            if (!socketSet) {
                options.socketPath = arguments[index + 1];
                socketSet = true;
            }
            valueIndex = index + 1;
        } else if (valueIndex != index) {
            options.ignored.push_back(argument);
        }
    }
    return options;
}

std::string daemonUsageText() {
    return "Usage: orvano-helper [--dry-run] [--socket PATH] [--restore-only]\n"
           "\n"
           "The Orvano root helper: holds the battery at the charge limit that its\n"
           "client (orvanoctl) sends over a socket, and hands charging back to the\n"
           "system whenever no heartbeat arrives for 120 seconds. systemd runs it\n"
           "as orvano-helper.service; by hand, run it only with --dry-run.\n"
           "\n"
           "Options:\n"
           "  --dry-run      simulated hardware; admits any process of the same user;\n"
           "                 never removes itself\n"
           "  --socket PATH  the socket to listen on (default " +
           std::string(OrvanoPaths::socket) +
           ")\n"
           "  --restore-only hand charging back to the system and exit (the service\n"
           "                 runs this after the helper stops, however it stopped)\n"
           "  -h, --help     show this text and exit\n"
           "  --version      show the version and exit\n";
}

std::string daemonVersionText() {
    return "orvano-helper " + std::string(OrvanoVersion::string) + " (helper version " +
           std::string(OrvanoVersion::helper) + ")\n";
}

std::string ignoredArgumentsWarning(const DaemonOptions& options) {
    if (options.ignored.empty()) {
        return "";
    }
    std::string line = options.ignored.size() == 1 ? "orvano-helper: ignoring unknown argument"
                                                   : "orvano-helper: ignoring unknown arguments";
    for (const auto& argument : options.ignored) {
        line += " " + argument;
    }
    return line + "\n";
}

int restoreOnly(ChargeHardware& hardware) {
    return hardware.restoreNormal() ? 0 : 1;
}

Daemon::Daemon(Services services, DaemonOptions options)
    : env_(services.env),
      loop_(services.loop),
      hardware_(std::move(services.hardware)),
      powerSource_(std::move(services.powerSource)),
      layout_(std::move(services.layout)),
      serverOptions_(services.serverOptions),
      options_(std::move(options)),
      ready_(std::move(services.ready)),
      controlDescription_(std::move(services.control)),
      ownExecutable_(std::move(services.ownExecutable)) {}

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
    controller_ = std::make_unique<HelperController>(
        hardware_, layout_.installedClient, std::move(fileExists),
        [this] { return HeartbeatWatch::awakeNow(env_); });
    controller_->start();

    // A step that fails ends the start-up: one line naming the step and the
    // cause, charging handed back.
    auto fail = [&](std::string_view step, const Error& error) {
        errors << "Orvano helper couldn't set up " << step << ": " << error.description << "\n";
        controller_->shutdown();
        return false;
    };

    // 2. The tick; the first comes one interval from now, none at start-up.
    //    Before the socket, as are the signals: once the socket is open a
    //    client may be waiting on the loop, so nothing after it may fail.
    if (auto added = loop_.addRepeatingTimer(tickInterval, [this] { tick(); }); !added) {
        return fail("its tick", added.error());
    }

    // 3. Termination signals, delivered on the loop (they are blocked in
    //    every thread, so they have no other effect).
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (auto added = loop_.addSignal(signal, [this, signal] { terminate(signal); }); !added) {
            return fail("its termination signals", added.error());
        }
    }

    // 4. The socket server. The console user may run either installed
    //    program: both are root-owned files from the package, and orvanoctl
    //    already sends any request, so admitting the session service's
    //    status polls grants that user nothing new. A dry run admits any
    //    process of the helper's own user instead.
    SocketServer::Clients allowedClients;
    if (!options_.dryRun) {
        allowedClients = std::vector{layout_.installedClient, layout_.sessionClient};
    }
    server_ = std::make_unique<SocketServer>(
        env_, options_.socketPath, allowedClients,
        [this](const Request& request, const PeerIdentity& peer) {
            return handleRequest(request, peer);
        },
        loop_.submitter(), serverOptions_);
    if (auto error = server_->start()) {
        // The cause in its own words: the code is EADDRINUSE for any path
        // that could not be taken or bound, which would name the wrong one.
        const std::string& cause = server_->startFailure();
        errors << "Orvano helper couldn't open its socket: "
               << (cause.empty() ? error.message() : cause) << "\n";
        controller_->shutdown();
        return false;
    }

    // 5. Sleep, wake and power-source notifications.
    power_ = std::make_unique<PowerEvents>([this] { willSleep(); }, [this] { powerChanged(); },
                                           std::move(powerSource_));
    power_->start();

    // 6. One journal line for the start, then tell the service manager that
    //    everything is in place and the socket listens, so units ordered
    //    after ours start only now.
    env_.log("Orvano helper: " + std::string(OrvanoVersion::string) + " started (helper version " +
             std::string(OrvanoVersion::helper) + "); control " +
             (controlDescription_.empty() ? std::string("unknown") : controlDescription_) +
             (options_.dryRun ? "; dry run" : ""));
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
    const ControlOutput before = controller_->lastOutput();
    const bool wasActive = controller_->active();
    controller_->tick(HeartbeatWatch::awakeNow(env_), env_.now());
    if (wasActive && !controller_->active()) {
        // The controller lets go on a tick for two reasons only.
        if (controller_->appMissingTicks() > 0) {
            env_.log("Orvano helper: " + layout_.installedClient + " is gone; " + handBackText());
        } else {
            env_.log("Orvano helper: no heartbeat for " +
                     std::to_string(static_cast<int>(HelperController::heartbeatTimeout)) + " s; " +
                     handBackText());
        }
    } else {
        logOutputChange(before);
    }
    if (controller_->shouldUninstall() && !options_.dryRun) {
        uninstallAndExit();
    }
}

Response Daemon::handleRequest(const Request& request, const PeerIdentity& peer) {
    const double awakeTime = HeartbeatWatch::awakeNow(env_);
    if (peer.uid == 0) {
        fence_.noteRootRequest(request, awakeTime);
    } else if (auto refusal = fence_.refusal(request, peer.uid, awakeTime,
                                             [this] { return installedByPackage(); })) {
        return Response::error(std::move(*refusal));
    }
    const ControlOutput before = controller_->lastOutput();
    Response response = controller_->handle(request, awakeTime);
    logOutputChange(before);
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

void Daemon::willSleep() {
    if (finished_) {
        return;
    }
    const ControlOutput before = controller_->lastOutput();
    controller_->willSleep();
    logOutputChange(before);
}

void Daemon::terminate(int signal) {
    if (finished_) {
        return;
    }
    controller_->shutdown();
    env_.log("Orvano helper: " + signalName(signal) + "; " + handBackText() + "; exiting");
    removeOwnSocket();
    finish(0);
}

void Daemon::uninstallAndExit() {
    if (finished_) {
        return;
    }
    controller_->shutdown();
    const bool clientGone =
        controller_->appMissingTicks() >= HelperController::appMissingTicksBeforeUninstall;
    env_.log("Orvano helper: " +
             (clientGone ? layout_.installedClient + " is gone" : std::string("uninstall asked")) +
             "; removing itself; " + handBackText());
    if (!options_.dryRun) {
        // Failures are ignored throughout: the helper exits 0 regardless.
        // Disabled before its unit file goes, since systemctl finds the boot
        // links through that file; then the service is stopped without waiting
        // for the stop job, which is this very process ending.
        auto systemctl = [this](const char* verb) {
            env_.runProgram(layout_.systemctl, {verb, "--no-block", layout_.serviceName},
                            std::nullopt);
        };
        if (ownExecutable_ != layout_.helperExecutable) {
            // Started from elsewhere (a build folder): the installed files
            // and the service are not this process's to remove.
            env_.log("Orvano helper: not the installed helper; leaving the installed files alone");
            removeOwnSocket();
        } else if (installedByPackage()) {
            // Deleting a package's files behind dpkg's back corrupts its
            // records: the service goes, the files stay for the package
            // manager.
            systemctl("disable");
            removeOwnSocket();
            systemctl("stop");
        } else {
            systemctl("disable");
            env_.removeFile(layout_.unitFile);
            env_.removeFile(layout_.helperExecutable);
            removeOwnSocket();
            systemctl("stop");
        }
    }
    finish(0);
}

void Daemon::logOutputChange(const ControlOutput& before) {
    const ControlOutput& now = controller_->lastOutput();
    if (now != before) {
        env_.log("Orvano helper: outputs " + describeOutputs(now) + " (" +
                 std::string(toString(controller_->lastStatus())) + ")");
    }
}

std::string Daemon::handBackText() const {
    return controller_->restorePending() ? "handing charging back failed" : "charging handed back";
}

bool Daemon::installedByPackage() {
    auto list = env_.readFile(layout_.packageFileList);
    if (!list) {
        return false;
    }
    std::string_view rest = *list;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        if (rest.substr(0, end) == layout_.helperExecutable) {
            return true;
        }
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    return false;
}

void Daemon::removeOwnSocket() {
    if (server_ && server_->ownsSocketFile()) {
        env_.removeFile(options_.socketPath);
    } else {
        env_.log("Orvano helper: " + options_.socketPath +
                 " is no longer its socket; leaving it in place");
    }
}

void Daemon::finish(int status) {
    finished_ = true;
    loop_.exit(status);
}

}  // namespace orvano
