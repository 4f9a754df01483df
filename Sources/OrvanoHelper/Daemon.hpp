#pragma once

// The daemon as one object: it builds the controller, the socket server, the
// power-event listener, the tick timer and the termination signals over the
// platform services it is given, and owns the two ways the process ends
// (termination signal, self-uninstall). main() only picks the real services;
// tests build the whole daemon in-process over fakes.
//
// Everything here runs on the main loop's thread: construction, start() and
// every handler. The loop's exit code is the process's exit status.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvanoCore/ChargeHardware.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/HelperController.hpp"
#include "OrvanoHelper/AgentFence.hpp"
#include "OrvanoHelper/LinuxLayout.hpp"
#include "OrvanoHelper/SocketServer.hpp"
#include "OrvanoLinux/MainLoop.hpp"
#include "OrvanoLinux/PowerEvents.hpp"

namespace orvano {

struct DaemonOptions {
    // Simulated hardware, the application always present, any peer of the
    // helper's own user admitted, never uninstalled.
    bool dryRun = false;
    std::string socketPath = std::string(OrvanoPaths::socket);
    // --help or --version: print and exit 0 without starting anything.
    bool help = false;
    bool version = false;
    // Arguments not understood, in order: warned about, then ignored.
    std::vector<std::string> ignored = {};
    // Hand charging back and exit (the service manager runs this after the
    // helper stopped, however it stopped): no socket, no loop.
    bool restoreOnly = false;

    bool operator==(const DaemonOptions&) const = default;
};

// `--dry-run` and `--restore-only` anywhere; the first `--socket` followed by
// another argument sets the path (a later `--socket` and its value are
// accepted and change nothing; a trailing `--socket` is ignored). `--help`/`-h`
// and `--version` anywhere. Everything else is ignored. `arguments` excludes
// the program name.
DaemonOptions parseArguments(const std::vector<std::string>& arguments);

// The texts of `orvano-helper --help` and `--version`, each ending in a line
// feed.
std::string daemonUsageText();
std::string daemonVersionText();
// The one standard-error line about ignored arguments (with its line feed);
// empty when there are none.
std::string ignoredArgumentsWarning(const DaemonOptions& options);

// `--restore-only`: puts `hardware` back to the system's normal charging, as
// a fresh process that knows nothing of what the last helper did. Returns the
// exit status: 0 once charging is back to normal, 1 when it could not be.
int restoreOnly(ChargeHardware& hardware);

class Daemon {
  public:
    // Seconds between two ticks of the controller.
    static constexpr double tickInterval = 20.0;
    // Delay before an uninstall request takes effect, so its reply goes out
    // first.
    static constexpr double uninstallDelay = 0.5;

    struct Services {
        Env& env;
        MainLoop& loop;
        std::shared_ptr<ChargeHardware> hardware;
        // May be null: no sleep, wake or power-source notifications.
        std::unique_ptr<PowerEventSource> powerSource;
        LinuxLayout layout;
        SocketServer::Options serverOptions;
        // Called once at the end of a successful start(), when the socket
        // accepts connections: the service manager is told the helper is
        // ready. May be empty.
        std::function<void()> ready = {};
        // For the start-up journal line: how charging is controlled, with
        // the batteries ("BAT0: charge_behaviour", "simulated", "none").
        std::string control = {};
        // What /proc/self/exe reads for this process; absent when unknown.
        // Only the installed helper (layout.helperExecutable) removes the
        // installed files: a helper started from a build folder never does.
        std::optional<std::string> ownExecutable = {};
    };

    Daemon(Services services, DaemonOptions options);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // The start-up story from the controller on. False when a step failed
    // (the socket could not be opened, the tick or the signals could not be
    // set up): one line naming it and the cause is on `errors`, charging has
    // been handed back, and the process should exit with status 1.
    bool start(std::ostream& errors);

    // The periodic step (timer); looks for the charge controls again while
    // there are none.
    void tick();
    // Wake and power-source changes: the controls are looked for again, then
    // the periodic step.
    void powerChanged();
    // The socket server's handler: the fence (AgentFence), then the
    // controller.
    Response handleRequest(const Request& request, const PeerIdentity& peer);
    // Before the system sleeps (PowerEvents acknowledges after this returns).
    void willSleep();
    // SIGTERM, SIGINT, SIGHUP: hand back, remove its socket, exit 0.
    void terminate(int signal);
    // Hand back, disable and stop its service, delete its own files and
    // socket, exit 0. Its socket is removed only while the path still names
    // the socket it bound: a later helper's stays. Files that a package installed are left to the
    // package manager; a helper that is not the installed one only removes its socket; a dry run
    // deletes nothing and runs nothing.
    void uninstallAndExit();

    HelperController& controller() { return *controller_; }
    const DaemonOptions& options() const { return options_; }

  private:
    void step();
    void finish(int status);
    // Journal lines: one when the controller's outputs differ from `before`;
    // the words for the hand-back that just happened.
    void logOutputChange(const ControlOutput& before);
    std::string handBackText() const;
    // Whether dpkg lists the installed helper as a file of its package.
    bool installedByPackage();
    // Removes the socket file when it is still the one the server bound.
    void removeOwnSocket();

    Env& env_;
    MainLoop& loop_;
    std::shared_ptr<ChargeHardware> hardware_;
    std::unique_ptr<PowerEventSource> powerSource_;
    const LinuxLayout layout_;
    const SocketServer::Options serverOptions_;
    const DaemonOptions options_;
    std::function<void()> ready_;
    const std::string controlDescription_;
    const std::optional<std::string> ownExecutable_;

    std::unique_ptr<HelperController> controller_;
    std::unique_ptr<SocketServer> server_;
    std::unique_ptr<PowerEvents> power_;
    AgentFence fence_;
    bool finished_ = false;
};

}  // namespace orvano
