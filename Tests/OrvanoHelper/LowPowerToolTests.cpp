/*
 * Tests LowPowerTool's pmset calls against a FakeEnv whose run handler plays pmset. A call with
 * three arguments starting with "-b" is the switch; any other call is the read, which answers with
 * a "lowpowermode" line built from mode. The fields let each test make the switch stick or not,
 * make the read time out, or make it exit non-zero.
 */
#include "OrvanoHelper/LowPowerTool.hpp"

#include <gtest/gtest.h>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

class LowPowerToolTest : public ::testing::Test {
  protected:
    LowPowerToolTest() {
        env.runHandler = [this](const FakeEnv::Run& run) -> Result<ChildResult> {
            if (run.arguments.size() == 3 && run.arguments[0] == "-b") {
                // With switchTakes false the switch still reports exit status 0 but leaves mode as
                // it was, so only the read-back can show that the switch failed.
                if (switchTakes) {
                    mode = run.arguments[2];
                }
                return ChildResult{0, true, ""};
            }
            if (hangs) {
                return Error{run.path + " timed out", ETIMEDOUT};
            }
            // exitStatus goes into the first field, so a test can make the read exit non-zero
            // while its output still names a mode.
            return ChildResult{exitStatus, true, "Battery Power:\n lowpowermode " + mode + "\n"};
        };
    }

    FakeEnv env;
    std::string mode = "0";
    bool switchTakes = true;
    bool hangs = false;
    int exitStatus = 0;
};

TEST_F(LowPowerToolTest, ReadsThroughPmsetWithTheBoundedWait) {
    mode = "1";
    EXPECT_EQ(LowPowerTool::lowPowerBatteryProfile(env), true);
    ASSERT_EQ(env.runs.size(), 1u);
    EXPECT_EQ(env.runs[0].path, "/usr/bin/pmset");
    EXPECT_EQ(env.runs[0].arguments, (std::vector<std::string>{"-g", "custom"}));
    // The read waits at most 3 seconds for pmset.
    EXPECT_EQ(env.runs[0].timeoutSeconds, 3.0);
}

TEST_F(LowPowerToolTest, FailedRunsGiveAbsence) {
    hangs = true;
    EXPECT_EQ(LowPowerTool::lowPowerBatteryProfile(env), std::nullopt);
    hangs = false;
    exitStatus = 1;
    EXPECT_EQ(LowPowerTool::lowPowerBatteryProfile(env), std::nullopt);
    env.runHandler = [](const FakeEnv::Run&) {
        return Result<ChildResult>(ChildResult{0, true, "Battery Power:\n\xFF\n"});
    };
    // run itself gives absence for this output, even with exit status 0.
    EXPECT_EQ(LowPowerTool::run(env, "/usr/bin/pmset", {"-g", "custom"}), std::nullopt);
    env.runHandler = [](const FakeEnv::Run&) {
        return Result<ChildResult>(ChildResult{0, false, "killed by a signal"});
    };
    // A result with status 0 but its second field false also gives absence.
    EXPECT_EQ(LowPowerTool::run(env, "/usr/bin/pmset", {"-g", "custom"}), std::nullopt);
}

TEST_F(LowPowerToolTest, SwitchReadsBackAndLogs) {
    EXPECT_TRUE(LowPowerTool::setLowPowerBatteryProfile(env, true));
    // Each switch is one run to set the mode, then one read-back run.
    ASSERT_EQ(env.runs.size(), 2u);
    EXPECT_EQ(env.runs[0].arguments, (std::vector<std::string>{"-b", "lowpowermode", "1"}));
    EXPECT_EQ(env.runs[1].arguments, (std::vector<std::string>{"-g", "custom"}));
    EXPECT_TRUE(LowPowerTool::setLowPowerBatteryProfile(env, false));
    EXPECT_EQ(env.runs[2].arguments, (std::vector<std::string>{"-b", "lowpowermode", "0"}));
    EXPECT_EQ(env.logLines,
              (std::vector<std::string>{"Orvano helper: low power (battery) -> on ok",
                                        "Orvano helper: low power (battery) -> off ok"}));
}

TEST_F(LowPowerToolTest, SwitchThatDoesNotShowIsFailed) {
    // The switch reports success, but the read-back still shows "0", so switching on is logged as
    // FAILED.
    switchTakes = false;
    EXPECT_FALSE(LowPowerTool::setLowPowerBatteryProfile(env, true));
    hangs = true;
    // A read that times out logs its error first, and then the switch is logged as FAILED.
    EXPECT_FALSE(LowPowerTool::setLowPowerBatteryProfile(env, false));
    EXPECT_EQ(env.logLines,
              (std::vector<std::string>{"Orvano helper: low power (battery) -> on FAILED",
                                        "Orvano helper: /usr/bin/pmset timed out",
                                        "Orvano helper: low power (battery) -> off FAILED"}));
}

}  // namespace
}  // namespace orvano
