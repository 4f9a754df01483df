/*
 * Hands each notification from the source to the two callbacks, acknowledging sleep requests so
 * that a sleep is never held back indefinitely or vetoed.
 */
#include "OrvanoLinux/PowerEvents.hpp"

namespace orvano {

PowerEvents::PowerEvents(std::function<void()> onWillSleep, std::function<void()> onPowerChange,
                         std::unique_ptr<PowerEventSource> source)
    : onWillSleep_(std::move(onWillSleep)),
      onPowerChange_(std::move(onPowerChange)),
      source_(std::move(source)) {}

void PowerEvents::start() {
    // With a null source nothing is registered, so neither callback is ever called.
    if (source_) {
        source_->start([this](PowerMessage message, const std::function<void()>& acknowledge) {
            handle(message, acknowledge);
        });
    }
}

void PowerEvents::handle(PowerMessage message, const std::function<void()>& acknowledge) {
    switch (message) {
        // Answered at once: the query is never refused and needs no preparation.
        case PowerMessage::canSleep:
            acknowledge();
            break;
        case PowerMessage::willSleep:
            // The acknowledgement lets the system sleep, so it goes out only
            // once the hardware has been prepared.
            onWillSleep_();
            acknowledge();
            break;
        // Wake and power-source changes share one callback and need no acknowledgement.
        case PowerMessage::hasPoweredOn:
        case PowerMessage::powerSourceChanged:
            onPowerChange_();
            break;
    }
}

}  // namespace orvano
