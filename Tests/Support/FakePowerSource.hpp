#pragma once

// A power-event source driven by hand: send() delivers one message as the
// platform would and tells whether the system was let go on.

#include "OrvanoLinux/PowerEvents.hpp"

namespace orvano {

class FakePowerSource : public PowerEventSource {
  public:
    int starts = 0;
    int acknowledgements = 0;
    // Runs when an acknowledgement arrives (to check what happened before).
    std::function<void()> onAcknowledge;

    void start(Deliver deliver) override {
        ++starts;
        deliver_ = std::move(deliver);
    }

    void send(PowerMessage message) {
        if (deliver_) {
            deliver_(message, [this] {
                ++acknowledgements;
                if (onAcknowledge) {
                    onAcknowledge();
                }
            });
        }
    }

  private:
    Deliver deliver_;
};

}  // namespace orvano
