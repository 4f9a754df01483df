#pragma once

// Sleep, wake and power-source notifications, turned into two callbacks that
// run on the main loop: `onWillSleep` before the system sleeps (the sleep is
// held back until it returns), `onPowerChange` after wake and whenever a power
// source is connected, removed or changes. Sleep is never vetoed.
//
// Where the notifications come from is a PowerEventSource: on Linux,
// systemd-logind and kernel power_supply uevents (LinuxPowerSource); in tests,
// a fake that delivers messages by hand.

#include <functional>
#include <memory>

namespace orvano {

enum class PowerMessage {
    canSleep,            // the system asks whether it may sleep
    willSleep,           // the system is about to sleep and waits for an acknowledgement
    hasPoweredOn,        // the system woke up
    powerSourceChanged,  // an adapter or battery was connected, removed or changed
};

class PowerEventSource {
  public:
    // Called on the main loop for each notification. `acknowledge` lets the
    // system go on with a sleep; for other messages it does nothing.
    using Deliver = std::function<void(PowerMessage, const std::function<void()>& acknowledge)>;

    virtual ~PowerEventSource() = default;
    // Registers for the notifications; they are delivered from then on. Never
    // fails: a source it cannot reach is logged and left out.
    virtual void start(Deliver deliver) = 0;
};

class PowerEvents {
  public:
    // `source` may be null: then no notification ever arrives.
    PowerEvents(std::function<void()> onWillSleep, std::function<void()> onPowerChange,
                std::unique_ptr<PowerEventSource> source);

    void start();

  private:
    void handle(PowerMessage message, const std::function<void()>& acknowledge);

    std::function<void()> onWillSleep_;
    std::function<void()> onPowerChange_;
    std::unique_ptr<PowerEventSource> source_;
};

}  // namespace orvano
