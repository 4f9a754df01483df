// The watch rounds shared by orvanoctl watch and the agent, against the fake
// Env and a fake helper that records each request.

#include "OrvanoApp/Watcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

class WatcherTest : public ::testing::Test {
  protected:
    // The helper: down, refusing, refusing applies only, or answering every
    // request with `status`.
    enum class Helper { up, down, refusing, refusingApplies };

    // Every reply starts from this status, so the helper reports control unless a test clears it.
    WatcherTest() { status.controlAvailable = true; }

    // The exchange lambda records each request before answering, so failed and refused requests
    // are counted too. The Place's calendar getter is called each time it is needed, so a test can
    // change calendar while the watcher runs. The lambdas capture this, so a watcher must not
    // outlive the fixture. A null folder means no stored files are used.
    Watcher make(std::optional<std::string> folder = "/var/lib/orvano") {
        return Watcher(
            env,
            [this](const Request& request) -> ExchangeResult {
                requests.push_back(request);
                switch (helper) {
                    case Helper::down:
                        // This failure carries exitUnreachable, which the watcher returns as
                        // Round::unreachable.
                        return ClientFailure{exitUnreachable, "The Orvano helper isn't running."};
                    case Helper::refusing:
                        return Exchange{Response::error("Orvano's helper is being removed."), ""};
                    case Helper::refusingApplies:
                        // Only applies are refused. A heartbeat breaks out and gets the ordinary
                        // status reply.
                        if (request.is<Request::Apply>()) {
                            return Exchange{Response::error("Orvano's helper is being removed."),
                                            ""};
                        }
                        break;
                    case Helper::up:
                        break;
                }
                HelperStatus reply = status;
                // Applies alone can be answered with another status. This lets a test model a
                // helper that holds after each apply but reports normal at the next heartbeat.
                if (applyStatus && request.is<Request::Apply>()) {
                    reply.status = *applyStatus;
                }
                return Exchange{Response::status(reply), ""};
            },
            Watcher::Place{folder, [this] { return calendar; }},
            [this](const std::string& line, bool) { lines.push_back(line); });
    }

    // at() throws on a bad index, and std::get throws if that request was not an Apply, so a wrong
    // expectation fails loudly.
    ChargeSettings appliedBy(std::size_t index) const {
        return std::get<Request::Apply>(requests.at(index).kind).settings;
    }
    void store(const ChargeSettings& settings) {
        env.files["/var/lib/orvano/settings.json"] = *encodeJson(settings);
    }
    // Saved at `when`, as `orvanoctl set` would have.
    void storeAt(const ChargeSettings& settings, Date when) {
        store(settings);
        env.modified["/var/lib/orvano/settings.json"] = when;
    }
    // Without when, no modified time is recorded for the rules file.
    void storeRules(const std::vector<ScheduleRule>& rules, std::optional<Date> when = {}) {
        env.files["/var/lib/orvano/schedules.json"] = *encodeJson(rules);
        if (when) {
            env.modified["/var/lib/orvano/schedules.json"] = *when;
        }
    }
    // A plugged-in laptop whose battery is at 55 percent.
    void pluggedIn() {
        env.files["/sys/class/power_supply/AC/type"] = "Mains\n";
        env.files["/sys/class/power_supply/AC/online"] = "1\n";
        env.files["/sys/class/power_supply/BAT0/type"] = "Battery\n";
        env.files["/sys/class/power_supply/BAT0/capacity"] = "55\n";
    }

    FakeEnv env;
    Calendar calendar = Calendar::utc();
    Helper helper = Helper::up;
    HelperStatus status;
    // The status an apply is answered with, when not status.status.
    std::optional<ChargeStatus> applyStatus;
    std::vector<Request> requests;
    std::vector<std::string> lines;
};

// start reads the stored file. The first round sends the Apply and the second only a Heartbeat,
// and applied() then equals what was stored.
TEST_F(WatcherTest, AppliesTheStoredSettingsOnceThenKeepsTheHeartbeat) {
    ChargeSettings stored;
    stored.limit = 60;
    store(stored);
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    EXPECT_TRUE(watcher.startedFromSaved());
    EXPECT_EQ(watcher.round(), Watcher::Round::answered);
    EXPECT_EQ(watcher.round(), Watcher::Round::answered);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(appliedBy(0).limit, 60);
    EXPECT_TRUE(requests[1].is<Request::Heartbeat>());
    EXPECT_EQ(watcher.applied(), stored);
}

TEST_F(WatcherTest, ANewFileAppliesOnceAndAnUnchangedFileDoesNothing) {
    store(ChargeSettings{});
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    watcher.round();
    // The file is unchanged since start, so no apply is owed.
    watcher.followSettings();  // the same file
    EXPECT_FALSE(watcher.applyOwed());

    ChargeSettings changed;
    changed.limit = 45;
    changed.heatProtection = false;
    store(changed);
    // New contents owe exactly one apply, which the next round sends with the changed settings.
    watcher.followSettings();
    EXPECT_TRUE(watcher.applyOwed());
    watcher.round();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(appliedBy(1), changed);

    // A file that cannot be read keeps the settings in force and is told once.
    env.files["/var/lib/orvano/settings.json"] = "{";
    // Across both calls only one line may mention settings.json, and the settings in use stay at
    // the changed values.
    watcher.followSettings();
    watcher.followSettings();
    EXPECT_EQ(watcher.settings(), changed);
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const auto& line) { return line.find("settings.json") != line.npos; }),
        1);
}

// Requests here are: the first Apply, the heartbeat that failed, then a new Apply once the helper
// answers again.
TEST_F(WatcherTest, AHelperThatCameBackIsAppliedToAgain) {
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    watcher.round();
    helper = Helper::down;
    ClientFailure failure;
    EXPECT_EQ(watcher.round(&failure), Watcher::Round::unreachable);
    EXPECT_EQ(failure.exitCode, exitUnreachable);
    helper = Helper::up;
    watcher.round();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].is<Request::Apply>());
    EXPECT_TRUE(requests[2].is<Request::Apply>());

    // reapply() is the driver's word that the helper restarted unseen.
    watcher.reapply();
    watcher.round();
    EXPECT_TRUE(requests.back().is<Request::Apply>());
}

// A refusal leaves applied() empty and the apply still owed. The refusal text is kept until an
// accepted apply clears it.
TEST_F(WatcherTest, ARefusalIsKeptUntilAnApplyGoesThrough) {
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    helper = Helper::refusing;
    EXPECT_EQ(watcher.round(), Watcher::Round::refused);
    EXPECT_EQ(watcher.refusal(), "Orvano's helper is being removed.");
    EXPECT_FALSE(watcher.applied());
    EXPECT_TRUE(watcher.applyOwed());
    helper = Helper::up;
    watcher.round();
    EXPECT_FALSE(watcher.refusal());
    EXPECT_TRUE(watcher.applied());
}

// The top-up starts without a plugged state. The apply is answered charging while AC online reads
// 1, so the watcher marks the session plugged and sends it again in the same round. Battery
// capacity 55 is read as the percent.
TEST_F(WatcherTest, ATopUpMovesOnWhenTheAdapterIsSeenAndIsAppliedAgain) {
    pluggedIn();
    status.status = ChargeStatus::charging;
    Watcher watcher = make(std::nullopt);
    SessionState topUp;
    topUp.topUp = true;
    watcher.start(std::nullopt, topUp);
    watcher.round();
    ASSERT_EQ(requests.size(), 2u);  // the apply, then the re-apply of the moved session
    EXPECT_EQ(std::get<Request::Apply>(requests[1].kind).session.topUpPlugged, true);
    EXPECT_EQ(watcher.lastSupplies().percent, 55);
}

// The rule is set for 22:14 on weekday 3, and the clock starts at 22:13:20. Moving the clock on 60
// seconds passes 22:14, so the desk rule sets limit 60 and writes it to the settings file.
TEST_F(WatcherTest, ARuleDueSinceTheLastLookSwitchesModeAndIsStored) {
    store(ChargeSettings{});
    // 2023-11-14 22:13:20 UTC is a Tuesday (weekday 3).
    ScheduleRule desk{UUID::random(), 22, 14, {3}, ScheduleAction::desk, true};
    env.files["/var/lib/orvano/schedules.json"] = "[" + *encodeJson(desk) + "]";
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    watcher.round();
    watcher.followSchedules();  // 22:13:20, not due yet
    EXPECT_FALSE(watcher.applyOwed());
    env.wallClock.secondsSince1970 += 60;
    watcher.followSchedules();
    EXPECT_TRUE(watcher.applyOwed());
    EXPECT_EQ(watcher.settings().limit, 60);
    auto stored = decodeJsonText<ChargeSettings>(env.files["/var/lib/orvano/settings.json"]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->limit, 60);
    // Saving it is not a change made by someone else: no second apply.
    watcher.round();
    // The watcher wrote this file itself, so following it finds no outside change.
    watcher.followSettings();
    EXPECT_FALSE(watcher.applyOwed());
}

// After an apply answered holding, a heartbeat answered normal makes the watcher apply again in
// the same round, for three requests. Every other pair stops at two.
TEST_F(WatcherTest, SettingsTheHelperDroppedAreAppliedAgainWithinTheRound) {
    // The helper answered our apply with one status and the next heartbeat
    // with another: `normal` after holding means another client handed
    // charging back.
    struct Case {
        const char* name;
        ChargeStatus afterApply;
        ChargeStatus afterHeartbeat;
        bool controlAvailable;
        bool appliesAgain;
    };
    const Case cases[] = {
        {"held, then handed back", ChargeStatus::holding, ChargeStatus::normal, true, true},
        {"still held", ChargeStatus::holding, ChargeStatus::charging, true, false},
        // Controlling or not, a helper on battery says onBattery: the first
        // heartbeat on the adapter tells.
        {"on battery", ChargeStatus::holding, ChargeStatus::onBattery, true, false},
        {"no charging control to hold", ChargeStatus::charging, ChargeStatus::normal, false, false},
        // Held without a charge reading, the helper says normal from the
        // apply on.
        {"held without a charge reading", ChargeStatus::normal, ChargeStatus::normal, true, false},
    };
    for (const auto& c : cases) {
        requests.clear();
        status = HelperStatus{};
        status.controlAvailable = c.controlAvailable;
        status.status = c.afterApply;
        Watcher watcher = make(std::nullopt);
        watcher.start(std::nullopt, {});
        watcher.round();
        // Only the heartbeat sees this status; the apply in the first round saw afterApply.
        status.status = c.afterHeartbeat;
        EXPECT_EQ(watcher.round(), Watcher::Round::answered) << c.name;
        ASSERT_GE(requests.size(), 2u) << c.name;
        EXPECT_TRUE(requests[1].is<Request::Heartbeat>()) << c.name;
        EXPECT_EQ(requests.size(), c.appliesAgain ? 3u : 2u) << c.name;
        if (c.appliesAgain) {
            EXPECT_TRUE(requests[2].is<Request::Apply>()) << c.name;
        }
    }
}

// Every apply is answered holding and every heartbeat normal. Each round is therefore a heartbeat
// followed by one re-apply, so three rounds add 3 × 2 to the first apply.
TEST_F(WatcherTest, AHelperThatKeepsDroppingTheSettingsGetsOneApplyARound) {
    // It takes each apply, and is handed back again before the heartbeat.
    applyStatus = ChargeStatus::holding;
    status.status = ChargeStatus::normal;
    Watcher watcher = make(std::nullopt);
    watcher.start(std::nullopt, {});
    watcher.round();
    EXPECT_EQ(requests.size(), 1u);
    for (int round = 0; round < 3; ++round) {
        watcher.round();
    }
    EXPECT_EQ(requests.size(), 1u + 3 * 2);
    // Refused: the apply stays owed, tried once a round.
    helper = Helper::refusingApplies;
    // The heartbeat is answered, then the re-apply is refused. The apply stays owed, giving two
    // requests in each later round: 7 + 2 + 2 + 2 = 13.
    EXPECT_EQ(watcher.round(), Watcher::Round::refused);  // the heartbeat, then the apply
    EXPECT_TRUE(watcher.applyOwed());
    watcher.round();
    watcher.round();
    EXPECT_EQ(requests.size(), 1u + 3 * 2 + 2 + 2);
}

TEST_F(WatcherTest, AppliedIsWhatTheHelperHoldsStampedAtEveryApply) {
    // A hand-edited file beyond the range: the helper clamps it.
    env.files["/var/lib/orvano/settings.json"] = R"({"limit":150})";
    // The stored limit of 150 comes back as 100 in applied(). appliedAt is the wall clock at that
    // apply.
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    watcher.round();
    ASSERT_TRUE(watcher.applied() && watcher.appliedAt());
    EXPECT_EQ(watcher.applied()->limit, 100);
    EXPECT_EQ(*watcher.appliedAt(), env.wallClock);
    // The same settings again, later (the helper restarted): a new stamp.
    env.wallClock = env.wallClock + 60;
    // The settings are the same as before, yet the forced apply must still restamp appliedAt with
    // the later clock.
    watcher.reapply();
    watcher.round();
    EXPECT_EQ(*watcher.appliedAt(), env.wallClock);
}

TEST_F(WatcherTest, AStartActsOnRulesThatFellDueSinceTheSettingsWereChosen) {
    // The machine went off on Tuesday evening and starts Wednesday at 07:00.
    const Date tuesday2200{1'699'999'200.0};
    // The test's names give the times: 22:00 Tuesday, then 06:30 and 07:00 on Wednesday, and the
    // rule runs daily at 06:00.
    const Date wednesday0630{1'700'029'800.0};
    const Date wednesday0700{1'700'031'600.0};
    const std::set<std::int64_t> daily{1, 2, 3, 4, 5, 6, 7};
    const ScheduleRule travelAt6{UUID::random(), 6, 0, daily, ScheduleAction::travel, true};
    ChargeSettings desk;
    desk.limit = 60;
    struct Case {
        const char* name;
        std::optional<Date> settingsChosen;
        std::optional<Date> rulesChanged;
        bool flagsGiven;
        std::int64_t expectedLimit;
    };
    // A rule counts as due only if its time falls between the later of the two file times and now.
    // Settings saved Tuesday 22:00 let Wednesday 06:00 travel win (100). Settings saved, or rules
    // changed, at 06:30 keep it out. A future file time or no file time leaves nothing due, and
    // settings passed to start always stand.
    const Case cases[] = {
        {"set the evening before: the 06:00 rule wins", tuesday2200, {}, false, 100},
        {"set after the rule's time: the set stands", wednesday0630, {}, false, 60},
        {"rule added after its time: it waits for tomorrow", tuesday2200, wednesday0630, false, 60},
        {"a file time in the future: nothing is due",
         Date{wednesday0700.secondsSince1970 + 3600},
         {},
         false,
         60},
        {"no file time: nothing to count from", {}, {}, false, 60},
        {"settings given now stand", tuesday2200, {}, true, 60},
    };
    for (const auto& c : cases) {
        // A fresh env for each case, so no file times carry over between cases.
        env = FakeEnv{};
        env.wallClock = wednesday0700;
        store(desk);
        if (c.settingsChosen) {
            env.modified["/var/lib/orvano/settings.json"] = *c.settingsChosen;
        }
        storeRules({travelAt6}, c.rulesChanged);
        Watcher watcher = make();
        // start returns the settings it chose, and the stored file must match them.
        const auto& settings =
            watcher.start(c.flagsGiven ? std::optional<ChargeSettings>(desk) : std::nullopt, {});
        EXPECT_EQ(settings.limit, c.expectedLimit) << c.name;
        auto stored = decodeJsonText<ChargeSettings>(env.files["/var/lib/orvano/settings.json"]);
        ASSERT_TRUE(stored) << c.name;
        EXPECT_EQ(stored->limit, c.expectedLimit) << c.name;
    }
}

TEST_F(WatcherTest, ARuleActedOnIsNotActedOnAgainAtTheNextStart) {
    // A calibration rule changes no setting; the settings file is saved
    // anyway, so its time says the rule was acted on.
    const Date tuesday2200{1'699'999'200.0};
    // Wednesday is weekday 4, so the 06:00 calibrate rule fell due after Tuesday's save.
    env.wallClock = Date{1'700'031'600.0};  // Wednesday 07:00
    storeAt(ChargeSettings{}, tuesday2200);
    storeRules({{UUID::random(), 6, 0, {4}, ScheduleAction::calibrate, true}});
    {
        Watcher first = make();
        first.start(std::nullopt, {});
        EXPECT_TRUE(first.session().calibration);
    }
    // The test relies on the first start saving the settings file and stamping it at that time.
    // The second start counts from there, finds no rule due, and starts no calibration.
    env.wallClock = env.wallClock + 600;  // restarted ten minutes later
    Watcher second = make();
    second.start(std::nullopt, {});
    EXPECT_FALSE(second.session().calibration);
}

TEST_F(WatcherTest, AfterALongSleepTheRuleThatFellDueLastWins) {
    // Weekdays 07:00 travel, daily 22:00 desk; the lid closed Friday 18:00
    // and opened Monday 08:00: Monday's 07:00 fell due last.
    env.wallClock = Date{1'699'639'200.0};  // Friday 2023-11-10 18:00
    // Weekday 1 is Sunday, so Monday is 2. Fridays, Saturday and Sunday at 22:00 fell due for
    // desk, then Monday 07:00 fell due for travel. The travel rule came last, giving limit 100.
    storeAt(ChargeSettings{}, env.wallClock);
    storeRules({{UUID::random(), 7, 0, {2, 3, 4, 5, 6}, ScheduleAction::travel, true},
                {UUID::random(), 22, 0, {1, 2, 3, 4, 5, 6, 7}, ScheduleAction::desk, true}});
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    env.wallClock = Date{1'699'862'400.0};  // Monday 2023-11-13 08:00
    watcher.followSchedules();
    EXPECT_EQ(watcher.settings().limit, 100);
}

TEST_F(WatcherTest, RulesFollowTheTimeZoneInForceAtEachLook) {
    // 2023-11-14 22:13:20 UTC is 07:13:20 on Wednesday in Tokyo.
    store(ChargeSettings{});
    // In UTC the clock moves from 22:13:20 to 22:33:20 and passes no 07:30. The rule falls due
    // only because Tokyo reads 07:13:20 to 07:33:20 at this look.
    storeRules({{UUID::random(), 7, 30, {1, 2, 3, 4, 5, 6, 7}, ScheduleAction::desk, true}});
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    auto tokyo = Calendar::named("Asia/Tokyo");
    ASSERT_TRUE(tokyo);
    calendar = *tokyo;  // timedatectl set-timezone while running
    env.wallClock = env.wallClock + 20 * 60;
    watcher.followSchedules();
    EXPECT_EQ(watcher.settings().limit, 60);
}

// Defaults, as the lines show: sailing 3 and heatThreshold 40. Each changed key gets its own line
// with its old and new value and unit, in this order.
TEST_F(WatcherTest, ChangeLinesNameEachSettingWithItsOldAndNewValue) {
    store(ChargeSettings{});
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    lines.clear();
    ChargeSettings changed;
    changed.sailing = 5;
    changed.heatThreshold = 40.5;
    store(changed);
    watcher.followSettings();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Settings changed: sailing 3 percentage points to 5 percentage points.",
                         "Settings changed: heatThreshold 40 degrees Celsius to 40.5 degrees "
                         "Celsius.",
                     }));
}

// Each out-of-range value is clamped and reported once at start. Following the same file again
// says nothing, and the apply sends the clamped limit.
TEST_F(WatcherTest, AStoredValueOutOfRangeIsClampedOnceWhenRead) {
    env.files["/var/lib/orvano/settings.json"] = R"({"limit": 150, "sailing": -2})";
    Watcher watcher = make();
    EXPECT_EQ(watcher.start(std::nullopt, {}).limit, 100);
    EXPECT_EQ(watcher.settings().sailing, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Stored limit 150% is out of range; using 100%.",
                         "Stored sailing -2 percentage points is out of range; using 0 "
                         "percentage points.",
                     }));
    lines.clear();
    watcher.followSettings();  // the same file: nothing new to say
    watcher.round();
    EXPECT_EQ(appliedBy(0).limit, 100);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const auto& line) { return line.starts_with("Stored"); }));
}

// The damaged file is renamed with the clock's whole seconds. The path is written again with the
// settings in use, so nothing is owed, and one line names where the file went.
TEST_F(WatcherTest, ADamagedFileIsSetAsideAndTheSettingsInUseStay) {
    const std::string path = "/var/lib/orvano/settings.json";
    ChargeSettings chosen;
    chosen.limit = 65;
    store(chosen);
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    watcher.round();
    lines.clear();
    env.files[path] = R"({"limit": 6)";  // cut short by a full disk
    watcher.followSettings();
    EXPECT_EQ(watcher.settings().limit, 65);
    EXPECT_FALSE(watcher.applyOwed());
    const std::string aside =
        path + ".unreadable-" +
        std::to_string(static_cast<std::int64_t>(env.wallClock.secondsSince1970));
    EXPECT_EQ(env.files[aside], R"({"limit": 6)");
    EXPECT_EQ(decodeJsonText<ChargeSettings>(env.files[path]).value().limit, 65);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("set aside as " + aside), std::string::npos) << lines[0];
    // The new file is no change.
    watcher.followSettings();
    // The rewritten file matches the settings in use, so following it owes nothing and prints no
    // line.
    EXPECT_FALSE(watcher.applyOwed());
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(WatcherTest, ADamagedFileAtStartKeepsWhatWasAppliedBefore) {
    env.files["/var/lib/orvano/settings.json"] = "\x01";
    Watcher watcher = make();
    ChargeSettings before;
    before.limit = 65;
    // keepOnDamage gives the settings to fall back on when the file is damaged at start. They are
    // used and also written back to the file.
    watcher.keepOnDamage(before);
    EXPECT_EQ(watcher.start(std::nullopt, {}).limit, 65);
    EXPECT_EQ(decodeJsonText<ChargeSettings>(env.files["/var/lib/orvano/settings.json"])->limit,
              65);
}

TEST_F(WatcherTest, ThePolicySitsBelowTheStoredKeysAndLockedKeysAboveThem) {
    env.files["/var/lib/orvano/settings.json"] = R"({"limit": 70, "sailing": 5})";
    Watcher watcher = make();
    // Policy values sit below stored keys: the stored limit 70 wins, while discharge, which is not
    // stored, comes from the policy.
    watcher.setPolicy(*parsePolicy(R"({"limit": 65, "discharge": true})").policy);
    watcher.start(std::nullopt, {});
    EXPECT_EQ(watcher.settings().limit, 70);    // stored over the policy
    EXPECT_TRUE(watcher.settings().discharge);  // not stored: the policy's
    watcher.round();
    lines.clear();

    // Locking limit raises it above the stored 70. The new policy no longer sets discharge, so it
    // falls back to off. Both changes owe an apply and are reported as policy lines.
    watcher.setPolicy(*parsePolicy(R"({"limit": 65, "locked": ["limit"]})").policy);
    EXPECT_TRUE(watcher.applyOwed());
    EXPECT_EQ(watcher.settings().limit, 65);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Administrator's policy: limit 70% to 65%.",
                         "Administrator's policy: discharge on to off.",
                     }));

    // A rule may not move a locked key; the user's own keys stay stored.
    ScheduleRule travel{UUID::random(), 22, 14, {3}, ScheduleAction::travel, true};
    // Travel would set the limit to 100 at 22:14 on weekday 3. The lock holds it at 65, and the
    // stored file keeps the user's sailing 5 and limit 70.
    storeRules({travel});
    env.wallClock.secondsSince1970 += 60;
    watcher.followSchedules();
    EXPECT_EQ(watcher.settings().limit, 65);
    auto stored = decodeJsonText<ChargeSettings>(env.files["/var/lib/orvano/settings.json"]);
    EXPECT_EQ(stored->sailing, 5);
    EXPECT_EQ(stored->limit, 70);  // the locked key's stored value is left as it was
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Schedule: limit is managed by the administrator's policy; it stays 65%."),
              lines.end());
}

}  // namespace
}  // namespace orvano
