#pragma once

// The battery-insight recorder riding along with the agent: every sample and
// every sleep and wake of the agent becomes a record in the state folder.
// The recorder reads other users' processes, so it runs on a thread of its
// own (InsightWorker) and never holds up the loop.

#include "OrvanoAgent/AgentObserver.hpp"
#include "OrvanoApp/InsightWorker.hpp"

namespace orvano {

class InsightObserver final : public AgentObserver {
  public:
    InsightObserver(Env& env, InsightPaths paths) : insight_(env, std::move(paths)) {}

    // The recorder reads its own fresh sample: the agent's view of the
    // helper adds nothing the records keep.
    void onSample(const AgentSample&) override { insight_.sample(); }
    void onWillSleep() override { insight_.willSleep(); }
    void onWake() override { insight_.wake(); }

  private:
    InsightWorker insight_;
};

}  // namespace orvano
