#pragma once

// The battery-insight recorder riding along with the agent: every sample and
// every sleep and wake of the agent becomes a record in the state folder.

#include "OrvanoAgent/AgentObserver.hpp"
#include "OrvanoApp/InsightSampler.hpp"

namespace orvano {

class InsightObserver final : public AgentObserver {
  public:
    InsightObserver(Env& env, InsightPaths paths) : insight_(env, std::move(paths)) {}

    // The recorder reads its own fresh sample: the agent's view of the
    // helper adds nothing the records keep.
    void onSample(const AgentSample&) override { insight_.onSample(); }
    void onWillSleep() override { insight_.onWillSleep(); }
    void onWake() override { insight_.onWake(); }

  private:
    InsightAgent insight_;
};

}  // namespace orvano
