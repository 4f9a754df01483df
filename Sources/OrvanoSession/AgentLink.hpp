#pragma once

// What the tray asks of the agent's D-Bus API (org.orvano.Agent1 on the
// system bus): its state as an AgentView, a call when that changes, and the
// few changes the menu makes. One small interface so that the menu does not
// care which client carries it; AgentBus is the sd-bus one.
//
// Every call returns at once. Its answer comes later through `Done`: success,
// or an Error whose description is the agent's sentence for the user. A call
// is refused at once (false, `Done` never called) while too many are still
// unanswered, so a burst of clicks cannot pile up calls.

#include <cstdint>
#include <functional>

#include "OrvanoCore/Result.hpp"
#include "OrvanoSession/TrayMenu.hpp"

namespace orvano {

class AgentLink {
  public:
    using Done = std::function<void(const Status&)>;

    virtual ~AgentLink() = default;

    virtual const AgentView& view() const = 0;
    // `changed` runs after each change of view().
    virtual void onChange(std::function<void()> changed) = 0;

    virtual bool setLimit(std::int64_t limit, Done done) = 0;
    virtual bool startTopUp(Done done) = 0;
    virtual bool startCalibration(Done done) = 0;
    virtual bool cancelSession(Done done) = 0;
};

}  // namespace orvano
