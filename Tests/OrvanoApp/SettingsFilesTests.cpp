// The user's files (settings, schedule rules) over the fake Env, and what the
// rules that fell due do to the settings and the session.

#include "OrvanoApp/SettingsFiles.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

// Each case pairs an XDG_CONFIG_HOME value and a HOME value, where null means unset, with the
// folder expected. An absolute XDG value gets "/orvano" appended. An unset, empty or relative one
// falls back to HOME plus "/.config/orvano". With no HOME, or a relative one, no folder can be
// named, so nullopt is expected.
TEST(UserConfigFolder, FollowsTheBaseDirectoryRule) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"/home/ada/.cfg", "/home/ada", "/home/ada/.cfg/orvano"},
        {nullptr, "/home/ada", "/home/ada/.config/orvano"},
        {"", "/home/ada", "/home/ada/.config/orvano"},
        // A relative XDG_CONFIG_HOME is invalid and ignored.
        {"cfg", "/home/ada", "/home/ada/.config/orvano"},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "relative", std::nullopt},
    };
    for (const auto& c : cases) {
        // The two ternaries print "(unset)" for null pointers, because streaming a null const
        // char* into an ostream is undefined behaviour.
        EXPECT_EQ(userConfigFolder(c.xdg, c.home), c.folder)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

// Members are built in declaration order, so env and folder exist before files is constructed from
// them. Each test gets its own empty FakeEnv.
class SettingsFilesTest : public ::testing::Test {
  protected:
    FakeEnv env;
    std::string folder = "/home/ada/.config/orvano";
    SettingsFiles files{env, folder};
};

TEST_F(SettingsFilesTest, SettingsRoundTripAndTheFolderIsCreatedReadableByAll) {
    // loadSettings gives an expected-like result that wraps an optional. The outer value is true
    // because no error occurred, and the inner one is empty because no file exists yet.
    auto none = files.loadSettings();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    ChargeSettings settings;
    settings.limit = 65;
    settings.discharge = true;
    // saveSettings returns an error that is empty on success, hence EXPECT_FALSE. The same save
    // must also create the folder and mark it readable by all users.
    EXPECT_FALSE(files.saveSettings(settings));
    EXPECT_TRUE(env.directories.count(folder));
    EXPECT_TRUE(env.readableFolders.count(folder)) << "every user's client reads them";
    auto loaded = files.loadSettings();
    ASSERT_TRUE(loaded) << loaded.error().description;
    EXPECT_EQ(*loaded, settings);
}

// First a good save stores limit 70. Then each errno injected on the settings path must give a
// sentence that names the path and the cause in plain words, and the file on disk must still load
// as the first settings.
TEST_F(SettingsFilesTest, AFailedSaveKeepsTheSettingsThatWereThere) {
    struct Case {
        int error;
        std::string says;
    };
    ChargeSettings first;
    first.limit = 70;
    ASSERT_FALSE(files.saveSettings(first));
    ChargeSettings second;
    second.limit = 90;
    for (const auto& c : {Case{ENOSPC, "No space left on device."},
                          Case{EPERM, folder + " belongs to another user."}}) {
        SCOPED_TRACE(c.says);
        // writeErrors maps a path to the errno the FakeEnv reports when that path is written.
        env.writeErrors[files.settingsPath()] = c.error;
        auto error = files.saveSettings(second);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description, "Couldn't save " + files.settingsPath() + ": " + c.says);
        EXPECT_EQ(files.loadSettings().value(), first);
    }

    // The error is now injected on the folder itself, and the fake's directories and files are
    // emptied. The save therefore has to go through the folder again, and it must report a
    // failure.
    env.writeErrors[folder] = 13;
    env.directories.clear();
    env.files.clear();
    EXPECT_TRUE(files.saveSettings(second));
}

// Only one file exists per case. The settings cases use a wrongly typed value and text that is not
// JSON. The schedules cases use an object where a list is expected, and a list whose rule has an
// hour only.
TEST_F(SettingsFilesTest, UnreadableFilesAreErrorsNamingTheFile) {
    const std::pair<std::string, std::string> cases[] = {
        {"settings.json", "{\"limit\": \"eighty\"}"},
        {"settings.json", "not json"},
        {"schedules.json", "{\"hour\": 7}"},
        {"schedules.json", "[{\"hour\": 7}]"},
    };
    for (const auto& [name, contents] : cases) {
        env.files = {{folder + "/" + name, contents}};
        // Each loader is called twice: once to see it fail, and once more to read the description.
        // The description must contain the file's full path.
        bool failed = name == "settings.json" ? !files.loadSettings() : !files.loadSchedules();
        EXPECT_TRUE(failed) << name << ": " << contents;
        auto description = name == "settings.json" ? files.loadSettings().error().description
                                                   : files.loadSchedules().error().description;
        EXPECT_NE(description.find(folder + "/" + name), std::string::npos) << description;
    }
}

// A missing schedules file loads as an empty list, not an error. A file holding one rule's
// encodeJson text inside brackets must decode back to that same rule.
TEST_F(SettingsFilesTest, SchedulesAreTheRulesOwnJsonFormAndNoneWithoutAFile) {
    auto none = files.loadSchedules();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // The aggregate order is id, hour, minute, weekdays, action, enabled, as the member checks in
    // the next test bear out.
    ScheduleRule rule{*UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e"),
                      7,
                      30,
                      {2, 3},
                      ScheduleAction::desk,
                      true};
    env.files[files.schedulesPath()] = "[" + *encodeJson(rule) + "]";
    auto rules = files.loadSchedules();
    ASSERT_TRUE(rules) << rules.error().description;
    EXPECT_EQ(*rules, std::vector<ScheduleRule>{rule});
}

TEST_F(SettingsFilesTest, SavedSchedulesKeepEveryMemberOfTheStoredForm) {
    ScheduleRule rule{*UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e"),
                      8,
                      30,
                      {2, 3, 4, 5, 6},
                      ScheduleAction::desk,
                      false};
    ASSERT_FALSE(files.saveSchedules({rule}));
    auto stored = parseJson(env.files[files.schedulesPath()]);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->is_array());
    const Json& member = (*stored)[0];
    // The id is written in upper case even though it was parsed from lower-case text.
    EXPECT_EQ(member["id"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(member["hour"], 8);
    EXPECT_EQ(member["minute"], 30);
    EXPECT_EQ(member["weekdays"], Json::array({2, 3, 4, 5, 6}));
    EXPECT_EQ(member["action"], "desk");
    EXPECT_EQ(member["enabled"], false);
    EXPECT_EQ(files.loadSchedules().value(), std::vector<ScheduleRule>{rule});
}

// ruleFor builds an enabled rule at 08:00 on weekdays 1 to 7 with a random id. Only the action
// varies between calls.
ScheduleRule ruleFor(ScheduleAction action) {
    return ScheduleRule{UUID::random(), 8, 0, {1, 2, 3, 4, 5, 6, 7}, action, true};
}

// The due rules are applied in order over the settings. In these cases desk sets the limit to 60,
// normal to 80 and travel to 100. Calibrate leaves the limit as it was (75 here) and starts
// calibration at chargeFull, stamped with now. The changes list holds one entry per rule acted on.
TEST(ScheduleRules, ModesSetTheLimitAndCalibrationStartsOnce) {
    const Date now{1'700'000'000.0};
    struct Case {
        std::vector<ScheduleAction> actions;
        std::int64_t limit;
        bool calibrationStarted;
        std::size_t changes;
    };
    const Case cases[] = {
        {{ScheduleAction::desk}, 60, false, 1},
        {{ScheduleAction::normal}, 80, false, 1},
        {{ScheduleAction::travel}, 100, false, 1},
        // Several fell due since the last wake-up: each is acted on in order,
        // so the last mode is the one in force.
        {{ScheduleAction::travel, ScheduleAction::desk}, 60, false, 2},
        {{ScheduleAction::calibrate}, 75, true, 1},
        {{ScheduleAction::desk, ScheduleAction::calibrate}, 60, true, 2},
    };
    for (const auto& c : cases) {
        std::vector<ScheduleRule> due;
        for (auto action : c.actions) {
            due.push_back(ruleFor(action));
        }
        ChargeSettings settings;
        settings.limit = 75;
        settings.sailing = 5;
        // SessionState{} has no calibration, so a calibrate rule must start one.
        auto outcome = applyScheduleRules(due, settings, SessionState{}, now);
        EXPECT_EQ(outcome.settings.limit, c.limit);
        EXPECT_EQ(outcome.settings.sailing, 5) << "other settings are kept";
        EXPECT_EQ(outcome.session.calibration.has_value(), c.calibrationStarted);
        if (c.calibrationStarted) {
            EXPECT_EQ(outcome.session.calibration, CalibrationPhase::chargeFull);
            EXPECT_EQ(outcome.session.phaseStarted, now);
        }
        EXPECT_EQ(outcome.changes.size(), c.changes);
    }
}

// A session in drainToFloor comes back unchanged, phaseStarted included. A session whose
// calibration reached done is restarted at chargeFull, stamped with the new time of 5000.
TEST(ScheduleRules, ACalibrationUnderWayIsNotRestarted) {
    SessionState running;
    running.calibration = CalibrationPhase::drainToFloor;
    running.phaseStarted = Date{1000.0};
    auto outcome = applyScheduleRules({ruleFor(ScheduleAction::calibrate)}, ChargeSettings{},
                                      running, Date{5000.0});
    EXPECT_EQ(outcome.session, running);

    SessionState finished;
    finished.calibration = CalibrationPhase::done;
    outcome = applyScheduleRules({ruleFor(ScheduleAction::calibrate)}, ChargeSettings{}, finished,
                                 Date{5000.0});
    EXPECT_EQ(outcome.session.calibration, CalibrationPhase::chargeFull);
    EXPECT_EQ(outcome.session.phaseStarted, Date{5000.0});
}

// When given a SetAside out-pointer, the loaders rename a damaged file to its path plus
// ".unreadable-" plus the clock's whole seconds (1700000000 here). They then return the no-file
// result instead of an error.
TEST_F(SettingsFilesTest, DamagedFilesAreSetAsideWhenAskedAndCountAsNone) {
    struct Case {
        const char* name;
        const char* contents;
        const char* why;  // in the sentence, in plain words
    };
    for (const auto& c :
         {Case{"settings.json", R"({"limit": 6)", "(not well-formed JSON at line 1, column 12); "},
          Case{"schedules.json", R"([{"hour": 7}])", " could not be read ("}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        env.files = {{path, c.contents}};
        // This stays empty unless a file was set aside; the test then requires it to be set.
        std::optional<SetAside> aside;
        bool none = std::string(c.name) == "settings.json"
                        ? files.loadStored(&aside).value() == std::nullopt
                        : files.loadSchedules(&aside).value().empty();
        EXPECT_TRUE(none);
        ASSERT_TRUE(aside);
        const std::string moved = path + ".unreadable-1700000000";
        EXPECT_EQ(aside->aside, moved);
        EXPECT_EQ(env.files.count(path), 0u);
        EXPECT_EQ(env.files[moved], c.contents);
        EXPECT_TRUE(aside->sentence().starts_with(path + " could not be read ("))
            << aside->sentence();
        EXPECT_NE(aside->sentence().find(c.why), std::string::npos) << aside->sentence();
        // The sentence must not carry the JSON library's exception text. For settings it must
        // include the parser's line and column in plain words.
        EXPECT_EQ(aside->sentence().find("json.exception"), std::string::npos) << aside->sentence();
    }
}

// loadStored keeps only the keys it knows that appeared in the file, so "colour" is dropped.
// saveStored writes back only those keys, as compact JSON followed by a newline.
TEST_F(SettingsFilesTest, StoredSettingsKeepOnlyTheirKeys) {
    env.files = {{files.settingsPath(), R"({"limit": 65, "colour": "red"})"}};
    auto stored = files.loadStored().value();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->keys, std::set<std::string>{"limit"});
    EXPECT_FALSE(files.saveStored(*stored));
    EXPECT_EQ(env.files[files.settingsPath()], "{\"limit\":65}\n");
}

// A missing policy file is an empty Policy with no problems. A value of the wrong type is skipped,
// leaving the default policy, plus one problem that names the file, the key, the expected and
// found kinds, and "ignored".
TEST(PolicyFile, ProblemsNameTheFileAndAMissingFileIsAnEmptyPolicy) {
    FakeEnv env;
    auto none = readPolicyFile(env, "/etc/orvano/policy.json");
    EXPECT_EQ(none.policy, Policy{});
    EXPECT_TRUE(none.problems.empty());
    env.files["/etc/orvano/policy.json"] = R"({"limit": true})";
    auto wrong = readPolicyFile(env, "/etc/orvano/policy.json");
    EXPECT_EQ(wrong.policy, Policy{});
    EXPECT_EQ(wrong.problems,
              std::vector<std::string>{"/etc/orvano/policy.json: \"limit\": expected an integer, "
                                       "found a boolean; ignored."});
}

// The file is a small JSON object followed by policyMaximumBytes spaces, so it is over the cap.
// The policy is then nullopt rather than an empty Policy, and nothing in it applies.
TEST(PolicyFile, AFileOverTheCapIsNotReadAndNoneOfItApplies) {
    FakeEnv env;
    const std::string path = "/etc/orvano/policy.json";
    env.files[path] = R"({"limit": 65})" + std::string(policyMaximumBytes, ' ');
    auto over = readPolicyFile(env, path);
    EXPECT_EQ(over.policy, std::nullopt);
    EXPECT_EQ(over.problems, std::vector<std::string>{path + " is larger than " +
                                                      std::to_string(policyMaximumBytes) +
                                                      " bytes; none of it applies."});
    // prefixBytes records how many bytes the fake handed out. At most one byte past the cap is
    // read, which is enough to tell the file is too large.
    EXPECT_LE(env.prefixBytes, policyMaximumBytes + 1);

    // At the cap exactly it is read.
    env.files[path].resize(policyMaximumBytes);
    // Truncating to exactly the cap keeps the object and some spaces. The file is then read, and
    // its limit of 65 applies.
    EXPECT_EQ(readPolicyFile(env, path).policy.value_or(Policy{}).values.limit, 65);
}

}  // namespace
}  // namespace orvano
