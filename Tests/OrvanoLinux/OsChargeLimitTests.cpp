/*
 * Tests how the system's charge limit is read. powerSupplyChargeLimit takes the end threshold of
 * the system battery under a power_supply root and can correct it from the helper's hand-back
 * record. osChargeLimit prefers the power daemon's plist at MacChargeLimit::path when one exists.
 * FakeEnv stands in for the filesystem, keyed by full path.
 */
#include "OrvanoLinux/OsChargeLimit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "OrvanoCore/MacChargeLimit.hpp"
#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

// Reads a binary plist from the test data directory; a missing file fails the check but still
// returns an empty string.
std::string fixture(const std::string& name) {
    std::ifstream file(std::string(ORVANO_TEST_DATA) + "/plist/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(OsChargeLimit, EndThresholdOfTheSystemBattery) {
    const std::string root = "/sys/class/power_supply";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::optional<std::int64_t> expected;
    };
    // Every case except the mouse and the empty one starts from this BAT0, typed Battery and
    // present.
    const std::map<std::string, std::string> battery{{"/BAT0/type", "Battery\n"},
                                                     {"/BAT0/present", "1\n"}};
    auto with = [&](std::map<std::string, std::string> extra) {
        // insert keeps keys that already exist, so a case's own entries win over the shared
        // battery files.
        extra.insert(battery.begin(), battery.end());
        return extra;
    };
    // Only a number strictly between 0 and 100 counts as a limit: 100 and 0 read as no limit, and
    // so does text with a trailing percent sign.
    const std::vector<Case> cases{
        {"threshold 60", with({{"/BAT0/charge_control_end_threshold", "60\n"}}), 60},
        {"100 is no limit", with({{"/BAT0/charge_control_end_threshold", "100\n"}}), std::nullopt},
        {"0 is no limit", with({{"/BAT0/charge_control_end_threshold", "0\n"}}), std::nullopt},
        {"not a number", with({{"/BAT0/charge_control_end_threshold", "80%\n"}}), std::nullopt},
        {"no attribute", battery, std::nullopt},
        {"a mouse's threshold does not count",
         {{"/hid-mouse/type", "Battery\n"},
          {"/hid-mouse/scope", "Device\n"},
          {"/hid-mouse/charge_control_end_threshold", "50\n"}},
         std::nullopt},
        {"no power supplies", {}, std::nullopt},
    };
    for (const auto& [name, files, expected] : cases) {
        SCOPED_TRACE(name);
        FakeEnv env;
        for (const auto& [path, contents] : files) {
            env.files[root + path] = contents;
        }
        EXPECT_EQ(powerSupplyChargeLimit(env, root), expected);
        // With no daemon plist in the FakeEnv, osChargeLimit gives the same answer as the sysfs
        // read.
        EXPECT_EQ(osChargeLimit(env), expected);
    }

    // Held by the helper at 67 after it found 90 (or no limit): the found
    // value is the system's.
    for (auto [found, expected] :
         {std::pair<std::int64_t, std::optional<std::int64_t>>{90, 90}, {100, std::nullopt}}) {
        FakeEnv env;
        env.files[root + "/BAT0/type"] = "Battery\n";
        env.files[root + "/BAT0/charge_control_end_threshold"] = "67\n";
        // A BAT0 record replaces the 67 on disk with the value found earlier: 90 stays 90, and 100
        // becomes no limit, just as 100 on disk would.
        env.files["/state/record"] =
            HandBackRecord::encode({{"BAT0", found, std::nullopt, std::nullopt}});
        EXPECT_EQ(powerSupplyChargeLimit(env, root, "/state/record"), expected) << found;
        env.files["/state/record"] =
            HandBackRecord::encode({{"BAT1", found, std::nullopt, std::nullopt}});
        // A record for another battery is ignored, so BAT0's own 67 is reported.
        EXPECT_EQ(powerSupplyChargeLimit(env, root, "/state/record"), 67) << "another battery";
    }

    // The power daemon's file, where there is one, comes first.
    FakeEnv env;
    env.files[root + "/BAT0/type"] = "Battery\n";
    env.files[root + "/BAT0/charge_control_end_threshold"] = "60\n";
    env.files[std::string(MacChargeLimit::path)] = fixture("limits-80-90.bin.plist");
    // With the plist present, osChargeLimit returns 80 from it instead of the 60 that sysfs holds.
    EXPECT_EQ(osChargeLimit(env), 80);
}

}  // namespace
}  // namespace orvano
