#pragma once

// The agent's fleet metrics for Prometheus: node exporter's textfile
// collector reads every *.prom file in its folder (/var/lib/orvano/metrics,
// which the agent's unit makes, or the folder the administrator's policy
// names). The agent writes orvano.prom there only when that folder exists,
// replaced whole (a temporary file renamed in the same folder, so the
// collector never reads half a file), on each change of state (control held
// or not, the helper's status, the limit) and otherwise at most once a
// minute.
//
// Root writes only where root decided: the folder is reached without
// following a link on any component, and it must belong to root and be
// writable by no one else (Env::replaceFileInOwnFolder). Otherwise no metrics
// are written, and the journal says why once.
//
// The counters (time held at the limit, hand-backs) are kept in
// metrics.json beside the settings so that an agent restart does not reset
// them; a damaged or missing file starts them at zero, which Prometheus'
// rate() reads as a counter reset.

#include <optional>
#include <string>

#include "OrvanoAgent/AgentObserver.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Metrics.hpp"
#include "OrvanoLinux/PowerSupplyClass.hpp"

namespace orvano {

class MetricsWriter final : public AgentObserver {
  public:
    static constexpr std::string_view defaultFolder = "/var/lib/orvano/metrics";
    static constexpr std::string_view fileName = "orvano.prom";
    // Between writes when nothing changed, seconds.
    static constexpr double interval = 60.0;
    // The longest gap between two samples counted as time held: a gap
    // beyond the helper's heartbeat timeout was sleep or a stopped agent.
    static constexpr double longestCountedGap = 120.0;

    MetricsWriter(Env& env, std::string stateFolder,
                  std::string powerSupply = std::string(powerSupplyRoot));

    // The folder the policy names, or absent for the default.
    void setFolder(const std::optional<std::string>& folder);

    void onSample(const AgentSample& sample) override;
    void onWillSleep() override { lastSample_.reset(); }
    void onWake() override {}
    void onHandBack() override;

  private:
    // What decides a write at once when it changes.
    struct State {
        bool held = false;
        std::string helperStatus;
        std::optional<double> limitRatio;

        bool operator==(const State&) const = default;
    };

    void write(Date now);
    std::string countersPath() const { return stateFolder_ + "/metrics.json"; }

    Env& env_;
    std::string stateFolder_;
    std::string powerSupply_;
    std::string folder_{defaultFolder};
    MetricsCounters counters_;
    State state_;
    std::optional<std::int64_t> percent_;
    std::optional<Date> lastSample_;
    std::optional<Date> lastWrite_;
    std::optional<State> written_;
    std::string lastProblem_;
};

}  // namespace orvano
