// The agent's metrics file: when it is written, where, and what the counters
// keep, against the fake Env and a recorded power_supply tree.

#include "OrvanoAgent/MetricsWriter.hpp"

#include <gtest/gtest.h>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

class MetricsWriterTest : public ::testing::Test {
  protected:
    MetricsWriterTest() {
        env.directories.insert(folder);
        env.directories.insert("/var/lib/orvano");
        env.files["/sys/class/power_supply/BAT0/type"] = "Battery\n";
        env.files["/sys/class/power_supply/BAT0/capacity"] = "62\n";
        env.files["/sys/class/power_supply/BAT0/charge_full"] = "4500000\n";
        env.files["/sys/class/power_supply/BAT0/charge_full_design"] = "5000000\n";
        env.files["/sys/class/power_supply/BAT0/cycle_count"] = "143\n";
        env.files["/sys/class/power_supply/BAT0/charge_behaviour"] = "[auto] inhibit-charge\n";
    }

    AgentSample sample(std::optional<ChargeStatus> status, bool applied = true) {
        AgentSample s;
        s.now = env.wallClock;
        if (status) {
            HelperStatus helper;
            helper.status = *status;
            helper.controlAvailable = true;
            s.status = helper;
        }
        s.supplies.percent = 62;
        if (applied) {
            s.applied = ChargeSettings{};
        }
        return s;
    }
    std::string file() { return env.files[folder + "/orvano.prom"]; }
    bool has(const std::string& line) { return file().find(line + "\n") != std::string::npos; }

    FakeEnv env;
    std::string folder = "/var/lib/prometheus/node-exporter";
};

TEST_F(MetricsWriterTest, WritesOnChangesAndAtMostOnceAMinuteOtherwise) {
    MetricsWriter writer(env, "/var/lib/orvano");
    writer.onSample(sample(ChargeStatus::charging));
    EXPECT_TRUE(has("orvano_control_held 1"));
    EXPECT_TRUE(has("orvano_charge_limit_ratio 0.8"));
    EXPECT_TRUE(has("orvano_battery_charge_ratio 0.62"));
    EXPECT_TRUE(has("orvano_battery_health_ratio 0.9"));
    EXPECT_TRUE(has("orvano_battery_cycles 143"));
    EXPECT_TRUE(has("orvano_control_method_info{method=\"charge_behaviour\"} 1"));
    EXPECT_TRUE(has("orvano_helper_status_info{status=\"charging\"} 1"));

    // Nothing changed within the minute: the file stays as it was.
    env.files.erase(folder + "/orvano.prom");
    env.wallClock = env.wallClock + 30;
    writer.onSample(sample(ChargeStatus::charging));
    EXPECT_EQ(env.files.count(folder + "/orvano.prom"), 0u);
    // A change of state is written at once.
    writer.onSample(sample(ChargeStatus::holding));
    EXPECT_TRUE(has("orvano_helper_status_info{status=\"holding\"} 1"));
    // Time held at the limit counts from the holding sample on; a minute on,
    // it is written again.
    env.wallClock = env.wallClock + 60;
    writer.onSample(sample(ChargeStatus::holding));
    EXPECT_TRUE(has("orvano_held_at_limit_seconds_total 60"));
}

TEST_F(MetricsWriterTest, HandBacksAndTimeHeldSurviveARestart) {
    {
        MetricsWriter writer(env, "/var/lib/orvano");
        writer.onSample(sample(ChargeStatus::holding));
        env.wallClock = env.wallClock + 45;
        writer.onSample(sample(ChargeStatus::normal));  // the helper let go
        env.wallClock = env.wallClock + 10;
        writer.onSample(sample(ChargeStatus::holding));
        writer.onHandBack();  // the agent stops
        EXPECT_TRUE(has("orvano_hand_backs_total 2"));
        EXPECT_TRUE(has("orvano_control_held 0"));
    }
    MetricsWriter again(env, "/var/lib/orvano");
    env.wallClock = env.wallClock + 10;
    again.onSample(sample(std::nullopt));
    EXPECT_TRUE(has("orvano_hand_backs_total 2"));
    EXPECT_TRUE(has("orvano_held_at_limit_seconds_total 45"));
    EXPECT_TRUE(has("orvano_helper_status_info{status=\"unreachable\"} 1"));
}

TEST_F(MetricsWriterTest, OnlyIntoAFolderThatExists) {
    env.directories.clear();
    MetricsWriter writer(env, "/var/lib/orvano");
    writer.onSample(sample(ChargeStatus::charging));
    EXPECT_EQ(env.files.count(folder + "/orvano.prom"), 0u);

    // The policy's folder, when it names one.
    env.directories.insert("/srv/metrics");
    writer.setFolder("/srv/metrics");
    writer.onSample(sample(ChargeStatus::charging));
    EXPECT_NE(env.files["/srv/metrics/orvano.prom"].find("orvano_control_held 1\n"),
              std::string::npos);
}

}  // namespace
}  // namespace orvano
