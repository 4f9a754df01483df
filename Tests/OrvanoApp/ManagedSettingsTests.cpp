// `orvanoctl set` and `settings` on the machine's files under the
// administrator's policy, against the fake Env.

#include "OrvanoApp/ManagedSettings.hpp"

#include <gtest/gtest.h>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

class ManagedSettingsTest : public ::testing::Test {
  protected:
    // Runs one change the way the command does. The lambda starts from the settings in force and
    // applies edit. Returns the exit code, with the messages left in out and err.
    int set(const std::function<void(ChargeSettings&)>& edit,
            const std::optional<ChargeSettings>& lastApplied = std::nullopt) {
        out.clear();
        err.clear();
        return storeSettingsChange(
            files, policy, lastApplied,
            [&](const ChargeSettings& inForce) {
                ChargeSettings wanted = inForce;
                edit(wanted);
                return wanted;
            },
            1, out, err);
    }
    // The settings file exactly as it was written.
    std::string stored() { return env.files[files.settingsPath()]; }

    FakeEnv env;
    SettingsFiles files{env, "/var/lib/orvano"};
    // Locks limit at 65 and sets sailing to 4. Tests that need no policy replace it with an empty
    // Policy.
    Policy policy = *parsePolicy(R"({"limit": 65, "locked": ["limit"], "sailing": 4})").policy;
    std::string out;
    std::string err;
};

TEST_F(ManagedSettingsTest, ALockedKeyIsRefusedAndNothingIsWritten) {
    env.files[files.settingsPath()] = R"({"discharge": true})";
    // The locked key gets exitManagedByPolicy and a message naming the value kept. The stored file
    // is left exactly as it was.
    EXPECT_EQ(set([](ChargeSettings& s) { s.limit = 90; }), exitManagedByPolicy);
    EXPECT_EQ(err,
              "orvanoctl: limit is managed by the administrator's policy "
              "(/etc/orvano/policy.json) and stays 65%.\n");
    EXPECT_EQ(stored(), R"({"discharge": true})");
}

TEST_F(ManagedSettingsTest, OnlyTheKeysTheUserChangedAreStored) {
    EXPECT_EQ(set([](ChargeSettings& s) { s.discharge = true; }), 0) << err;
    // The policy's sailing stays the policy's, and can follow it later.
    EXPECT_EQ(stored(), "{\"discharge\":true}\n");
    EXPECT_NE(out.find("Managed:          limit, adaptive (the administrator's policy, "
                       "/etc/orvano/policy.json)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Sailing:          4 percentage points\n"), std::string::npos) << out;
}

// A truncated file cannot be read, so the edit starts from applied, the last settings the agent
// applied. The damaged text is kept under an .unreadable- name.
TEST_F(ManagedSettingsTest, ADamagedFileStartsAnewFromWhatTheAgentApplied) {
    env.files[files.settingsPath()] = R"({"limit": 6)";
    ChargeSettings applied;
    applied.limit = 65;
    applied.magsafeLED = true;
    // An empty policy, so nothing is locked.
    policy = Policy{};
    EXPECT_EQ(set([](ChargeSettings& s) { s.discharge = true; }, applied), 0) << err;
    EXPECT_NE(out.find(" could not be read ("), std::string::npos) << out;
    EXPECT_NE(out.find("Starting a new one from the settings the agent last applied."),
              std::string::npos)
        << out;
    auto now = decodeJsonText<ChargeSettings>(stored()).value();
    EXPECT_EQ(now.limit, 65);
    EXPECT_TRUE(now.magsafeLED);
    EXPECT_TRUE(now.discharge);
    EXPECT_EQ(env.files[files.settingsPath() + ".unreadable-1700000000"], R"({"limit": 6)");
}

TEST_F(ManagedSettingsTest, SettingsInForceAreClampedAndSaySo) {
    env.files[files.settingsPath()] = R"({"limit": 150, "heatThreshold": 50})";
    policy = Policy{};
    // 150 is clamped to 100 and 50 to 45. Each clamp adds one sentence to clamped, and stored is
    // true because the file existed.
    auto inForce = settingsInForce(files, policy).value();
    EXPECT_EQ(inForce.settings.limit, 100);
    EXPECT_EQ(inForce.settings.heatThreshold, 45.0);
    EXPECT_TRUE(inForce.stored);
    EXPECT_EQ(inForce.clamped,
              (std::vector<std::string>{
                  "limit 150% is out of range; using 100%.",
                  "heatThreshold 50 degrees Celsius is out of range; using 45 degrees Celsius.",
              }));
}

}  // namespace
}  // namespace orvano
