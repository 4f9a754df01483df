#pragma once

// Liveness of the application, measured on awake time: seconds of a monotonic
// clock that stops while the machine sleeps, so time asleep never counts
// towards a time-out.

#include <optional>

namespace orvano {

class Env;

struct HeartbeatWatch {
    double timeout = 0;              // seconds a ping stays valid
    std::optional<double> lastPing;  // awake time of the last ping; absent until the first

    explicit HeartbeatWatch(double timeout) : timeout(timeout) {}

    void ping(double awakeTime) { lastPing = awakeTime; }

    // True without a ping, or once more than `timeout` seconds have passed
    // since it; a difference of exactly `timeout` is still valid.
    bool expired(double awakeTime) const;

    // The current awake time, read through the platform seam.
    static double awakeNow(Env& env);

    bool operator==(const HeartbeatWatch&) const = default;
};

}  // namespace orvano
