// The agent's metrics file: when it is written, where, and what the counters
// keep, against the fake Env and a recorded power_supply tree.

#include "OrvanoAgent/MetricsWriter.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "OrvanoLinux/LinuxEnv.hpp"
#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

// Fixture for a MetricsWriter run against the fake Env, with the metrics folder and its parent in
// place and one recorded battery, BAT0, so each counter has a known source.
class MetricsWriterTest : public ::testing::Test {
  protected:
    MetricsWriterTest() {
        env.directories.insert(folder);
        env.directories.insert("/var/lib/orvano");
        // The health test reads 4500000 / 5000000 = 0.9 from these two files, and the cycles test
        // reads 143; capacity 62 agrees with the sample's percent, which gives the 0.62 charge
        // ratio.
        env.files["/sys/class/power_supply/BAT0/type"] = "Battery\n";
        env.files["/sys/class/power_supply/BAT0/capacity"] = "62\n";
        env.files["/sys/class/power_supply/BAT0/charge_full"] = "4500000\n";
        env.files["/sys/class/power_supply/BAT0/charge_full_design"] = "5000000\n";
        env.files["/sys/class/power_supply/BAT0/cycle_count"] = "143\n";
        env.files["/sys/class/power_supply/BAT0/charge_behaviour"] = "[auto] inhibit-charge\n";
    }

    // Builds one sample at the fake clock's time; with no status the sample has no helper answer
    // at all, which the restart test expects to be written as "unreachable". With applied false,
    // no settings are set.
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
            // A default ChargeSettings is what the first test expects to come out as a charge
            // limit ratio of 0.8.
            s.applied = ChargeSettings{};
        }
        return s;
    }
    // operator[] inserts an empty entry when the file is missing, so any count() check must come
    // before the first call to file() or has().
    std::string file() { return env.files[folder + "/orvano.prom"]; }
    // The trailing newline makes the value end the line, so "cycles 143" cannot match a line that
    // goes on to "1430".
    bool has(const std::string& line) { return file().find(line + "\n") != std::string::npos; }

    FakeEnv env;
    std::string folder = "/var/lib/orvano/metrics";
};

TEST_F(MetricsWriterTest, WritesOnChangesAndAtMostOnceAMinuteOtherwise) {
    // The first sample has nothing earlier to compare with, so it is written at once.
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
    // Thirty seconds with the same status is neither a change nor a full minute, so the erased
    // file must not come back.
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
        // Holding went from t to t+45 before this sample, so 45 seconds are held. The test counts
        // this let-go as the first hand-back.
        writer.onSample(sample(ChargeStatus::normal));  // the helper let go
        env.wallClock = env.wallClock + 10;
        writer.onSample(sample(ChargeStatus::holding));
        // This call is the second hand-back. No time has passed since the last holding sample, so
        // the held total stays at 45.
        writer.onHandBack();  // the agent stops
        EXPECT_TRUE(has("orvano_hand_backs_total 2"));
        EXPECT_TRUE(has("orvano_control_held 0"));
    }
    // A new writer with the same state folder must pick up both totals from before, not start from
    // zero.
    MetricsWriter again(env, "/var/lib/orvano");
    env.wallClock = env.wallClock + 10;
    again.onSample(sample(std::nullopt));
    EXPECT_TRUE(has("orvano_hand_backs_total 2"));
    EXPECT_TRUE(has("orvano_held_at_limit_seconds_total 45"));
    EXPECT_TRUE(has("orvano_helper_status_info{status=\"unreachable\"} 1"));
}

TEST_F(MetricsWriterTest, OnlyIntoAFolderThatExists) {
    // With no folders known to the fake, the default folder is missing, and the writer neither
    // creates it nor writes.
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

TEST_F(MetricsWriterTest, AFolderItCannotWriteIsToldOnce) {
    // Every write of the file fails with a permission error from here on.
    env.writeErrors[folder + "/orvano.prom"] = EACCES;
    MetricsWriter writer(env, "/var/lib/orvano");
    writer.onSample(sample(ChargeStatus::charging));
    env.wallClock = env.wallClock + 60;
    writer.onSample(sample(ChargeStatus::charging));
    writer.onSample(sample(ChargeStatus::holding));
    // The three samples cover a first write, a write a minute later and a change of status; all
    // three fail, yet only one line is logged.
    ASSERT_EQ(env.logLines.size(), 1u);
    EXPECT_NE(env.logLines[0].find("so none are written"), std::string::npos) << env.logLines[0];
}

// Root writing where another account chose: on the real file system, in a
// temporary folder. Whatever the folder's path leads to, the file lands in
// the folder itself or nowhere.
namespace fs = std::filesystem;

struct PlantedFolder {
    const char* what;
    // Makes the policy's folder under `root`, and returns its path; `root`
    // /elsewhere is the place another account would like root to write to.
    fs::path (*plant)(const fs::path& root);
    bool written;  // whether orvano.prom may appear in the folder itself
};

class MetricsFolderTest : public ::testing::TestWithParam<PlantedFolder> {
  protected:
    MetricsFolderTest() {
        std::string pattern = (fs::temp_directory_path() / "orvano-metrics-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of the buffer in place, so pattern then holds the created
        // path; on failure root stays empty and the test stops at its first assertion.
        root = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
        fs::create_directories(root / "state");
        fs::create_directories(root / "elsewhere");
        // The comparison folder gets a fixed mode, so the umask does not decide whether it counts
        // as writable by others.
        fs::permissions(root / "elsewhere", fs::perms(0755));
    }
    ~MetricsFolderTest() override {
        std::error_code ignored;
        // An error_code is used so that cleanup in a destructor cannot throw.
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

fs::path rootsOwnFolder(const fs::path& at) {
    fs::create_directory(at);
    fs::permissions(at, fs::perms(0755));
    return at;
}

TEST_P(MetricsFolderTest, WritesNothingOutsideTheFolder) {
    ASSERT_FALSE(root.empty());
    const fs::path folder = GetParam().plant(root);
    LinuxEnv env;
    // The power_supply path points at nothing, so the sample carries no battery data and only the
    // folder checks matter.
    MetricsWriter writer(env, (root / "state").string(), (root / "no-power-supply").string());
    writer.setFolder(folder.string());
    AgentSample sample;
    sample.now = env.now();
    writer.onSample(sample);

    // Besides the final name, any leftover whose name starts with ".orvano.prom" would show that a
    // temporary was made through the link.
    for (const auto& entry : fs::recursive_directory_iterator(root / "elsewhere")) {
        EXPECT_NE(entry.path().filename(), "orvano.prom") << "written at " << entry.path();
        EXPECT_FALSE(entry.path().filename().string().starts_with(".orvano.prom"))
            << "a temporary left at " << entry.path();
    }
    if (fs::exists(root / "elsewhere" / "target")) {
        std::ifstream target(root / "elsewhere" / "target");
        std::string text((std::istreambuf_iterator<char>(target)), {});
        EXPECT_EQ(text, "another account's file\n");
    }
    const fs::path file = folder / "orvano.prom";
    if (GetParam().written) {
        // symlink_status does not follow a link, so a link left at the file fails here; the mode
        // must be exactly 0644.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
    } else {
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Planted, MetricsFolderTest,
    ::testing::Values(
        PlantedFolder{"a folder of root's own, writable by root alone",
                      [](const fs::path& root) { return rootsOwnFolder(root / "metrics"); }, true},
        // The folder swapped for a link to another place.
        PlantedFolder{"the folder is a link",
                      [](const fs::path& root) {
                          // The whole folder is a link to elsewhere, so anything written through
                          // it would land there.
                          fs::create_directory_symlink(root / "elsewhere", root / "metrics");
                          return root / "metrics";
                      },
                      false},
        // A link higher up the path counts as much as one at the end.
        PlantedFolder{"a folder on the way is a link",
                      [](const fs::path& root) {
                          // The last part of the path is a real folder of root's own, but it is
                          // reached through the "via" link.
                          rootsOwnFolder(root / "elsewhere" / "metrics");
                          fs::create_directory_symlink(root / "elsewhere", root / "via");
                          return root / "via" / "metrics";
                      },
                      false},
        PlantedFolder{"a group-writable folder",
                      [](const fs::path& root) {
                          fs::create_directory(root / "metrics");
                          // 0775 gives the group write access, and that alone must stop the write.
                          fs::permissions(root / "metrics", fs::perms(0775));
                          return root / "metrics";
                      },
                      false},
        PlantedFolder{"a world-writable folder",
                      [](const fs::path& root) {
                          fs::create_directory(root / "metrics");
                          // 01777 adds the sticky bit to world write; it still has to be refused.
                          fs::permissions(root / "metrics", fs::perms(01777));
                          return root / "metrics";
                      },
                      false},
        // The file replaced, not followed: the link itself goes.
        PlantedFolder{"a link at the file itself",
                      [](const fs::path& root) {
                          std::ofstream(root / "elsewhere" / "target")
                              << "another account's file\n";
                          // The planted link points at another account's file; the case expects a
                          // regular file in its place while the check above requires the target's
                          // text to be unchanged.
                          fs::create_symlink(root / "elsewhere" / "target",
                                             rootsOwnFolder(root / "metrics") / "orvano.prom");
                          return root / "metrics";
                      },
                      true}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (char& c : name) {
            // gtest takes only letters, digits and underscores in a parameter name; the cast keeps
            // isalnum away from negative char values.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

}  // namespace
}  // namespace orvano
