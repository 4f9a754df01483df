/*
 * Tests a heartbeat against awake time and reads that time through the environment.
 */
#include "OrvanoCore/Heartbeat.hpp"

#include "OrvanoCore/Env.hpp"

namespace orvano {

bool HeartbeatWatch::expired(double awakeTime) const {
    return !lastPing || awakeTime - *lastPing > timeout;
}

double HeartbeatWatch::awakeNow(Env& env) {
    return env.awakeNow();
}

}  // namespace orvano
