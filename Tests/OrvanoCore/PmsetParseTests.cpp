#include "OrvanoCore/PmsetParse.hpp"

#include <gtest/gtest.h>

#include "OrvanoCore/LowPowerTool.hpp"
#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

TEST(BatteryLowPowerMode, ReadsTheBatterySectionOnly) {
    struct Case {
        const char* name;
        std::string listing;
        std::optional<bool> expected;
    };
    const std::vector<Case> cases{
        {"on, several spaces", "Battery Power:\n lowpowermode         1\n", true},
        {"off", "Battery Power:\n lowpowermode 0\n", false},
        {"any non-zero is on", "Battery Power:\n lowpowermode 2\n", true},
        {"signed", "Battery Power:\n lowpowermode -1\n lowpowermode 0\n", true},
        {"plus zero", "Battery Power:\n lowpowermode +0\n", false},
        {"only under AC", "AC Power:\n lowpowermode 1\n", std::nullopt},
        {"AC section ends battery", "Battery Power:\n sleep 1\nAC Power:\n lowpowermode 1\n",
         std::nullopt},
        {"later section", "AC Power:\n lowpowermode 0\nBattery Power:\n lowpowermode 1\n", true},
        {"missing value then valid", "Battery Power:\n lowpowermode\n lowpowermode 1\n", true},
        {"word value then valid", "Battery Power:\n lowpowermode on\n lowpowermode 0\n", false},
        {"three words then valid", "Battery Power:\n lowpowermode 1 2\n lowpowermode 0\n", false},
        {"sign without digits", "Battery Power:\n lowpowermode -\n", std::nullopt},
        {"two signs", "Battery Power:\n lowpowermode +-1\n", std::nullopt},
        {"does not fit 64 bits", "Battery Power:\n lowpowermode 99999999999999999999\n",
         std::nullopt},
        {"before any header", " lowpowermode 1\nBattery Power:\n sleep 0\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"indented header", "   Battery Power:\n lowpowermode 1\n", true},
        {"tab-indented line", "Battery Power:\n\tlowpowermode 1\t\n", true},
        {"header case matters", "battery power:\n lowpowermode 1\n", std::nullopt},
        {"blank lines kept out", "Battery Power:\n\n\n lowpowermode 1", true},
        {"tab between words is no separator", "Battery Power:\n lowpowermode\t1\n", std::nullopt},
    };
    for (const auto& [name, listing, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(batteryLowPowerMode(listing), expected);
    }
}

TEST(BatteryLowPowerMode, RealListing) {
    const std::string listing =
        "Battery Power:\n"
        " Sleep On Power Button 1\n"
        " lowpowermode         1\n"
        " standby              1\n"
        " powernap             0\n"
        "AC Power:\n"
        " lowpowermode         0\n";
    EXPECT_EQ(batteryLowPowerMode(listing), true);
}

TEST(IsValidUTF8, AcceptsWellFormedOnly) {
    EXPECT_TRUE(isValidUTF8(""));
    EXPECT_TRUE(isValidUTF8("plain ascii"));
    EXPECT_TRUE(isValidUTF8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8B"));
    EXPECT_FALSE(isValidUTF8("\xFF\xFE"));
    EXPECT_FALSE(isValidUTF8("\xC3"));              // cut short
    EXPECT_FALSE(isValidUTF8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUTF8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

class LowPowerToolTest : public ::testing::Test {
  protected:
    LowPowerToolTest() {
        env.runHandler = [this](const FakeEnv::Run& run) -> std::optional<ChildResult> {
            if (run.arguments.size() == 3 && run.arguments[0] == "-b") {
                if (switchTakes) {
                    mode = run.arguments[2];
                }
                return ChildResult{0, true, ""};
            }
            if (hangs) {
                return std::nullopt;
            }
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
    EXPECT_EQ(env.runs[0].timeoutSeconds, 3.0);
}

TEST_F(LowPowerToolTest, FailedRunsGiveAbsence) {
    hangs = true;
    EXPECT_EQ(LowPowerTool::lowPowerBatteryProfile(env), std::nullopt);
    hangs = false;
    exitStatus = 1;
    EXPECT_EQ(LowPowerTool::lowPowerBatteryProfile(env), std::nullopt);
    env.runHandler = [](const FakeEnv::Run&) {
        return std::optional<ChildResult>(ChildResult{0, true, "Battery Power:\n\xFF\n"});
    };
    EXPECT_EQ(LowPowerTool::run(env, "/usr/bin/pmset", {"-g", "custom"}), std::nullopt);
    env.runHandler = [](const FakeEnv::Run&) {
        return std::optional<ChildResult>(ChildResult{0, false, "killed by a signal"});
    };
    EXPECT_EQ(LowPowerTool::run(env, "/usr/bin/pmset", {"-g", "custom"}), std::nullopt);
}

TEST_F(LowPowerToolTest, SwitchReadsBackAndLogs) {
    EXPECT_TRUE(LowPowerTool::setLowPowerBatteryProfile(env, true));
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
    switchTakes = false;
    EXPECT_FALSE(LowPowerTool::setLowPowerBatteryProfile(env, true));
    hangs = true;
    EXPECT_FALSE(LowPowerTool::setLowPowerBatteryProfile(env, false));
    EXPECT_EQ(env.logLines,
              (std::vector<std::string>{"Orvano helper: low power (battery) -> on FAILED",
                                        "Orvano helper: low power (battery) -> off FAILED"}));
}

}  // namespace
}  // namespace orvano
