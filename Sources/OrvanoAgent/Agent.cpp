#include "OrvanoAgent/Agent.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "OrvanoCore/Text.hpp"
#include "OrvanoCore/Version.hpp"

namespace orvano {

namespace {

constexpr std::string_view prefix = "Orvano agent: ";
// Between attempts to reach a helper whose socket just appeared; it binds
// before it listens.
constexpr double helperRetryDelay = 0.2;
constexpr int helperRetries = 10;

}  // namespace

Result<AgentOptions> parseAgentArguments(const std::vector<std::string>& arguments) {
    AgentOptions options;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string argument = arguments[index];
        std::optional<std::string> inlineValue;
        if (auto equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            inlineValue = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) {
                return inlineValue;
            }
            if (index + 1 >= arguments.size()) {
                return std::nullopt;
            }
            return arguments[++index];
        };
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--state-dir" || argument == "--run-dir" || argument == "--socket" ||
                   argument == "--policy") {
            auto path = value();
            if (!path || path->empty() || (*path)[0] != '/') {
                return Error{argument + " needs an absolute path."};
            }
            (argument == "--state-dir" ? options.stateFolder
             : argument == "--run-dir" ? options.runFolder
             : argument == "--policy"  ? options.policyPath
                                       : options.socketPath) = *path;
        } else if (argument == "--heartbeat") {
            auto text = value();
            auto seconds = text ? decimalNumber(*text) : std::nullopt;
            if (!seconds || *seconds < 1.0 || *seconds > 60.0) {
                return Error{"--heartbeat needs seconds from 1 to 60."};
            }
            options.heartbeatSeconds = *seconds;
        } else {
            return Error{"Unknown argument " + argument + "; orvano-agent --help lists them."};
        }
    }
    return options;
}

std::string agentUsageText() {
    return R"(Usage: orvano-agent [OPTIONS]

Keeps the machine's stored Orvano settings in force through the helper, from
boot, for whoever is logged in: renews the helper's heartbeat, applies the
settings in /var/lib/orvano/settings.json as soon as they change, acts on the
schedule rules in schedules.json beside them, applies again when the helper
restarts, and hands charging back when stopped (SIGTERM). Serves the settings
on the system bus as org.orvano.Agent1 (changes authorised by polkit).
Started by orvano-agent.service.

Options:
  --state-dir DIR      the settings' folder (default /var/lib/orvano)
  --run-dir DIR        the agent's lock and record (default /run/orvano)
  --socket PATH        the helper's socket (default /var/run/com.orvano.helper.sock)
  --policy FILE        the administrator's policy (default /etc/orvano/policy.json)
  --heartbeat SECONDS  between heartbeats, 1 to 60 (default 30)
  --help, --version
)";
}

Agent::Agent(Services services, AgentOptions options)
    : env_(services.env),
      loop_(services.loop),
      powerSource_(std::move(services.powerSource)),
      options_(std::move(options)),
      exchanger_(std::move(services.exchanger)),
      watcher_(services.env, exchanger_, Watcher::Place{options_.stateFolder, services.calendar},
               [this](const std::string& line, bool) { say(line); }),
      sessions_(services.env, options_.stateFolder, [this](const std::string& line) { say(line); }),
      calendar_(services.calendar),
      wakeAlarm_(std::move(services.wakeAlarm)) {}

Agent::~Agent() = default;

void Agent::say(const std::string& line) {
    // Standard output is the journal under systemd.
    std::cout << prefix << line << std::endl;
}

bool Agent::start(std::ostream& errors) {
    // 1. One agent per machine: two would fight over the helper. The lock
    //    also tells a user's `orvanoctl watch` to stand aside.
    std::string why;
    lock_ = AgentLock::take(options_.runFolder, why);
    if (!lock_) {
        errors << prefix << why << "\n";
        return false;
    }

    // 2. The settings' folder, readable by everyone (systemd's StateDirectory
    //    normally made it already).
    if (mkdir(options_.stateFolder.c_str(), 0755) != 0 && errno != EEXIST) {
        errors << prefix << "couldn't create " << options_.stateFolder << ": "
               << std::strerror(errno) << "\n";
        return false;
    }

    // 3. The administrator's policy, then the stored settings over it (or
    //    its values and the defaults until some are stored). A damaged
    //    settings file gives way to what the agent applied before a restart.
    //    A top-up or calibration in progress before the restart goes on.
    readPolicy();
    if (auto record = readAgentState(env_, options_.runFolder); record && record->applied) {
        watcher_.keepOnDamage(*record->applied);
    }
    const ChargeSettings& settings = watcher_.start(std::nullopt, sessions_.load());
    say(std::string("version ") + std::string(OrvanoVersion::string) + ", keeping limit " +
        std::to_string(settings.limit) + "% through the helper at " + options_.socketPath + ".");

    // 4. Follow the files as they change: new settings apply at once, new
    //    rules are looked at at once. Polling would wake the machine for
    //    nothing.
    auto watched = files_.watch(options_.stateFolder + "/settings.json", [this](auto) {
        watcher_.followSettings();
        if (watcher_.applyOwed()) {
            heartbeat();
        }
    });
    if (watched) {
        watched = files_.watch(options_.stateFolder + "/schedules.json", [this](auto) {
            for (auto* observer : observers_) {
                observer->onSchedulesChanged();
            }
            watcher_.followSchedules();
            if (watcher_.applyOwed()) {
                heartbeat();
            }
        });
    }
    if (watched) {
        watched = followPolicy();
    }
    // 5. Follow the helper's socket: a helper that restarted keeps nothing,
    //    so the agent applies again as soon as it is back.
    if (watched) {
        watched = files_.watch(options_.socketPath, [this](FileEvents::Change change) {
            if (change == FileEvents::Change::written) {
                helperAppeared(helperRetries);
            } else {
                say("The helper's socket is gone; waiting for the helper to come back.");
                watcher_.reapply();
            }
        });
    }
    if (!watched || !loop_.addReadable(files_.fd(), [this] { files_.drain(); })) {
        errors << prefix
               << (watched ? std::string("couldn't follow its files.")
                           : watched.error().description)
               << "\n";
        return false;
    }

    // 6. Power events: a session may move on when the adapter comes or goes;
    //    observers hear of sleep and wake.
    if (powerSource_) {
        powerSource_->start([this](PowerMessage message, const std::function<void()>& acknowledge) {
            switch (message) {
                case PowerMessage::canSleep:
                    acknowledge();
                    break;
                case PowerMessage::willSleep:
                    for (auto* observer : observers_) {
                        observer->onWillSleep();
                    }
                    // A start time already past releases the limit before
                    // the machine sleeps; the firmware charges on in sleep.
                    lookAtAdaptive();
                    if (watcher_.applyOwed()) {
                        heartbeat();
                    }
                    acknowledge();
                    break;
                case PowerMessage::hasPoweredOn:
                    for (auto* observer : observers_) {
                        observer->onWake();
                    }
                    // Rules that fell due in sleep, and a fresh heartbeat.
                    watcher_.followSchedules();
                    heartbeat();
                    break;
                case PowerMessage::powerSourceChanged:
                    heartbeat();
                    break;
            }
        });
    }

    // 7. The heartbeat: the agent's only timer. Schedule rules are looked at
    //    on it, so a rule fires within one interval of its time.
    if (auto added = loop_.addRepeatingTimer(options_.heartbeatSeconds,
                                             [this] {
                                                 watcher_.followSchedules();
                                                 heartbeat();
                                             });
        !added) {
        errors << prefix << added.error().description << "\n";
        return false;
    }

    // 8. SIGTERM and SIGINT: hand charging back, then exit.
    for (int signal : {SIGTERM, SIGINT}) {
        if (auto added = loop_.addSignal(signal, [this] { stop(); }); !added) {
            errors << prefix << added.error().description << "\n";
            return false;
        }
    }

    // 9. Apply now.
    heartbeat();
    return true;
}

int Agent::run(std::ostream& errors) {
    if (!start(errors)) {
        return 1;
    }
    int status = loop_.run();
    return status < 0 ? 1 : status;
}

void Agent::heartbeat() {
    if (policyPolled_) {
        readPolicy();
    }
    lookAtAdaptive();
    ClientFailure failure;
    auto round = watcher_.round(&failure);
    bool answering = round != Watcher::Round::unreachable;
    if (answering != helperAnswering_) {
        say(answering ? "The helper answers again; settings applied."
                      : failure.message + " Applying again when it is back.");
        helperAnswering_ = answering;
    }
    writeState();
    (void)sessions_.keep(watcher_.session());  // a failure is told by the store
    AgentSample sample{env_.now(),
                       answering ? watcher_.lastStatus() : std::nullopt,
                       watcher_.lastSupplies(),
                       watcher_.settings(),
                       watcher_.session(),
                       watcher_.applied(),
                       adaptiveStatus_,
                       adaptiveSummary_};
    for (auto* observer : observers_) {
        observer->onSample(sample);
    }
}

void Agent::helperAppeared(int triesLeft) {
    watcher_.reapply();
    heartbeat();
    if (watcher_.applyOwed() && triesLeft > 1) {
        // A retry that can't be scheduled leaves the next heartbeat to apply.
        (void)loop_.callAfter(helperRetryDelay,
                              [this, triesLeft] { helperAppeared(triesLeft - 1); });
    }
}

void Agent::writeState() {
    AgentState state;
    state.pid = static_cast<std::int64_t>(getpid());
    state.applied = watcher_.applied();
    state.appliedAt = watcher_.appliedAt();
    state.refusal = watcher_.refusal();
    if (written_ && *written_ == state) {
        return;  // nothing new: no write on a plain heartbeat
    }
    auto text = encodeJson(state);
    if (text && env_.replaceFile(agentStatePath(options_.runFolder), *text + "\n")) {
        written_ = state;
    }
}

void Agent::stop() {
    auto result = watcher_.handBack();
    for (auto* observer : observers_) {
        observer->onHandBack();
    }
    if (auto* failure = std::get_if<ClientFailure>(&result)) {
        say(failure->message + " Nothing to hand back.");
    } else if (std::get<Exchange>(result).response.is<Response::Error>()) {
        say("The helper refused to hand charging back.");
    } else {
        say("Charging handed back to the system.");
    }
    env_.removeFile(agentStatePath(options_.runFolder));
    loop_.exit(0);
}

}  // namespace orvano
