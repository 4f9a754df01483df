#pragma once

// orvano-agent: the application's part for the whole machine, as root from
// boot. It keeps the machine's stored settings (/var/lib/orvano) in force
// through the helper whoever is logged in: the heartbeat every interval, the
// settings applied at once when they change, top-up and calibration sessions
// advanced, schedule rules acted on, everything applied again when the helper
// restarts, and charging handed back when the agent stops.
//
// It wakes only for its heartbeat timer, for changes of its files and the
// helper's socket (inotify), for power events (logind sleep and wake,
// power_supply uevents) and for its termination signals. All of it runs on
// one MainLoop thread.
//
// Why the helper's sd-event MainLoop and not a small poll() loop of its own:
// sleep and wake (logind's PrepareForSleep, under a delay inhibitor) and
// power_supply uevents arrive as sd-bus and sd-device sources, which
// LinuxPowerSource already attaches to an sd-event loop. A poll() loop would
// need a second implementation of both; the inotify descriptor and the
// heartbeat timer fit the same loop as one more readable source and one timer.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvanoAgent/AgentObserver.hpp"
#include "OrvanoAgent/FileEvents.hpp"
#include "OrvanoAgent/SessionStore.hpp"
#include "OrvanoApp/AgentPresence.hpp"
#include "OrvanoApp/Watcher.hpp"
#include "OrvanoCore/AdaptiveCharging.hpp"
#include "OrvanoCore/ApiValidation.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Result.hpp"
#include "OrvanoLinux/MainLoop.hpp"
#include "OrvanoLinux/PowerEvents.hpp"

namespace orvano {

struct AgentOptions {
    std::string stateFolder{defaultStateFolder};
    std::string runFolder{defaultRunFolder};
    std::string socketPath{OrvanoPaths::socket};
    // The administrator's policy, followed live.
    std::string policyPath{defaultPolicyPath};
    // Seconds between heartbeats: well inside the helper's 120 s, and the
    // agent's only timer.
    double heartbeatSeconds = 30.0;
    bool help = false;
    bool version = false;

    bool operator==(const AgentOptions&) const = default;
};

// --state-dir DIR, --run-dir DIR, --socket PATH, --heartbeat SECONDS (1 to 60),
// --help, --version; --name=value works too. `arguments` excludes the program
// name.
Result<AgentOptions> parseAgentArguments(const std::vector<std::string>& arguments);
std::string agentUsageText();

class Agent {
  public:
    struct Services {
        Env& env;
        MainLoop& loop;
        Watcher::Exchanger exchanger;
        // May be null: no sleep, wake or power-source events.
        std::unique_ptr<PowerEventSource> powerSource;
        // The system's time zone, asked at each look at the rules.
        std::function<Calendar()> calendar = [] { return Calendar::utc(); };
        // Arms the one wake alarm at a wall-clock time (absent: disarms it);
        // `callback` runs on the loop then, the machine woken from sleep for
        // it. True when the alarm wakes the machine, false when it fires only
        // while awake or could not be set. Null: no alarm at all.
        std::function<bool(std::optional<Date>, std::function<void()>)> wakeAlarm = nullptr;
    };

    Agent(Services services, AgentOptions options);
    ~Agent();

    // Observers get every sample and sleep/wake from then on; not owned.
    void addObserver(AgentObserver* observer) { observers_.push_back(observer); }
    // Called with the administrator's policy as read at start and after
    // each change of its file (its locked keys are the managed settings).
    using PolicyListener = std::function<void(const Policy&)>;
    void addPolicyListener(PolicyListener listener) {
        policyListeners_.push_back(std::move(listener));
    }

    // The start-up story; false (the reason on `errors`) when the agent cannot
    // run: another agent holds the lock, or its folders cannot be followed.
    bool start(std::ostream& errors);
    // The start-up story, then the loop until a termination signal; the
    // process's exit status.
    int run(std::ostream& errors);

    // ---- Changes asked through the D-Bus API (AgentChanges.cpp) ----------
    // Each is stored first, then taken up by the same round as a change of
    // its file; on an error nothing is stored. Loop thread only.

    const Watcher& watcher() const { return watcher_; }
    // `change` over the settings in force, saved to settings.json and applied.
    Status storeSettings(const SettingsChange& change);
    // A top-up or calibration started, or the session ended; applied at once.
    void changeSession(const SessionState& session);
    Result<std::vector<ScheduleRule>> schedules();
    // Saved to schedules.json and looked at at once.
    Status storeSchedules(const std::vector<ScheduleRule>& rules);
    // "Not today": the next adaptive charge (or the one under way) is
    // skipped and the limit kept; false when none is planned.
    bool skipAdaptiveCharge();
    // The exchange with the helper; safe on any thread (the self test runs
    // on one of its own).
    const Watcher::Exchanger& exchanger() const { return exchanger_; }

    // One line to the journal (standard output under systemd).
    void say(const std::string& line);

  private:
    // A round with the helper, the agent's record, and the observers' sample.
    void heartbeat();
    // The helper's socket appeared: apply again, retrying shortly while it
    // starts listening.
    void helperAppeared(int triesLeft);
    void writeState();
    void stop();
    // AgentAdaptive.cpp: adaptive charging looked at before each round: the
    // top-up it leads to started or ended, the wake alarm armed for its next
    // step, the sentence for people.
    void lookAtAdaptive();
    // The charge record (coarse, then the recent points after it), read
    // again only when its files changed.
    const std::vector<ChargePoint>& chargeRecord();
    // AgentPolicy.cpp: reads the policy file, tells its problems (one line
    // each), and passes its valid keys on; a file that is not a JSON object
    // at all leaves the policy read before in force.
    void readPolicy();
    // Follows the policy's folder when it exists; otherwise the file is
    // looked for at each heartbeat.
    Result<bool> followPolicy();

    Env& env_;
    MainLoop& loop_;
    std::unique_ptr<PowerEventSource> powerSource_;
    const AgentOptions options_;
    Watcher::Exchanger exchanger_;
    Watcher watcher_;
    // The top-up or calibration in progress, kept across restarts.
    SessionStore sessions_;
    std::vector<AgentObserver*> observers_;
    std::unique_ptr<AgentLock> lock_;
    FileEvents files_;
    std::optional<AgentState> written_;
    bool helperAnswering_ = true;
    std::vector<PolicyListener> policyListeners_;
    std::optional<Policy> policy_;
    // The policy's folder could not be followed: look at each heartbeat.
    bool policyPolled_ = false;
    std::optional<Date> policyModified_;

    std::function<Calendar()> calendar_;
    std::function<bool(std::optional<Date>, std::function<void()>)> wakeAlarm_;
    AdaptiveCharger adaptive_;
    AdaptiveStatus adaptiveStatus_;
    std::string adaptiveSummary_;
    // The top-up in the session is adaptive charging's, to end with it.
    bool adaptiveReleased_ = false;
    std::optional<Date> alarmAt_;
    bool alarmWakes_ = false;
    std::vector<ChargePoint> record_;
    std::optional<std::pair<std::optional<Date>, std::optional<Date>>> recordStamps_;
};

}  // namespace orvano
