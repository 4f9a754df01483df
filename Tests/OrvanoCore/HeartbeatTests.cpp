/*
 * Checks the heartbeat deadline: a watch built with a timeout counts as expired until pinged, and
 * after a ping only once strictly more than the timeout has passed. The clock is read through the
 * environment seam.
 */
#include "OrvanoCore/Heartbeat.hpp"

#include <gtest/gtest.h>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

// With a 120 s timeout and a ping at 1000, awake 1120 is exactly 120 s later and still live, while
// 1120.001 is past it.
TEST(HeartbeatWatch, ExpiresOnlyAfterMoreThanTheTimeoutSinceThePing) {
    struct Case {
        const char* name;
        std::optional<double> ping;
        double awake;
        bool expired;
    };
    const Case cases[] = {
        {"never pinged", std::nullopt, 0.0, true},
        {"just pinged", 1000.0, 1000.0, false},
        {"exactly at the timeout", 1000.0, 1120.0, false},
        {"just past the timeout", 1000.0, 1120.001, true},
        {"long past", 1000.0, 5000.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeartbeatWatch watch(120.0);
        if (c.ping) {
            watch.ping(*c.ping);
        }
        EXPECT_EQ(watch.expired(c.awake), c.expired);
    }
}

// The second ping replaces the first. At 220 the gap from 100 is exactly 120 s, so the watch has
// not expired.
TEST(HeartbeatWatch, StartsWithoutAPingAndALaterPingRenews) {
    HeartbeatWatch watch(120.0);
    EXPECT_EQ(watch.timeout, 120.0);
    EXPECT_FALSE(watch.lastPing);
    watch.ping(10.0);
    watch.ping(100.0);
    EXPECT_EQ(watch.lastPing, 100.0);
    EXPECT_FALSE(watch.expired(220.0));
}

// FakeEnv supplies the awake time, so no real clock is involved.
TEST(HeartbeatWatch, AwakeNowReadsTheSeamsClock) {
    FakeEnv env;
    env.awake = 4321.5;
    EXPECT_EQ(HeartbeatWatch::awakeNow(env), 4321.5);
}

}  // namespace
}  // namespace orvano
