// The watch rounds shared by orvanoctl watch and the agent, against the fake
// Env and a fake helper that records each request.

#include "OrvanoLinux/Watcher.hpp"

#include <gtest/gtest.h>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

// Each test builds a Watcher through make(), steers the fake helper with `helper` and `status`,
// and inspects the recorded requests and output lines.
class WatcherTest : public ::testing::Test {
  protected:
    // The helper: down, refusing, or answering every request with `status`.
    enum class Helper { up, down, refusing };

    // Every status the fake helper returns reports that control is available.
    WatcherTest() { status.controlAvailable = true; }

    // The exchange records each request before answering, so a refused or unreachable request is
    // counted too. The folder defaults to the settings folder, and nullopt gives the Watcher none.
    // The output lines are collected, and their bool is ignored.
    Watcher make(std::optional<std::string> folder = "/var/lib/orvano") {
        return Watcher(
            env,
            [this](const Request& request) -> ExchangeResult {
                requests.push_back(request);
                switch (helper) {
                    case Helper::down:
                        return ClientFailure{exitUnreachable, "The Orvano helper isn't running."};
                    case Helper::refusing:
                        return Exchange{Response::error("Orvano's helper is being removed."), ""};
                    case Helper::up:
                        break;
                }
                return Exchange{Response::status(status), ""};
            },
            Watcher::Place{folder, Calendar::utc()},
            [this](const std::string& line, bool) { lines.push_back(line); });
    }

    // std::get throws if the request at that index is not an Apply, and at throws if the index is
    // out of range.
    ChargeSettings appliedBy(std::size_t index) const {
        return std::get<Request::Apply>(requests.at(index).kind).settings;
    }
    void store(const ChargeSettings& settings) {
        // Settings are written as JSON to the file the Watcher follows.
        env.files["/var/lib/orvano/settings.json"] = *encodeJson(settings);
    }

    FakeEnv env;
    Helper helper = Helper::up;
    HelperStatus status;
    std::vector<Request> requests;
    std::vector<std::string> lines;
};

TEST_F(WatcherTest, AppliesTheStoredSettingsOnceThenKeepsTheHeartbeat) {
    ChargeSettings stored;
    stored.limit = 60;
    store(stored);
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    EXPECT_TRUE(watcher.startedFromSaved());
    // The first round sends the stored settings and the second only a heartbeat.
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
    // Rereading an unchanged file owes no apply.
    watcher.followSettings();  // the same file
    EXPECT_FALSE(watcher.applyOwed());

    ChargeSettings changed;
    changed.limit = 45;
    changed.heatProtection = false;
    store(changed);
    // A changed file owes an apply, and the next round sends it as the second request.
    watcher.followSettings();
    EXPECT_TRUE(watcher.applyOwed());
    watcher.round();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(appliedBy(1), changed);

    // A file that cannot be read keeps the settings in force and is told once.
    env.files["/var/lib/orvano/settings.json"] = "{";
    watcher.followSettings();
    watcher.followSettings();
    // The settings in force stay, and only one of the lines mentions the file, even after two
    // reads.
    EXPECT_EQ(watcher.settings(), changed);
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const auto& line) { return line.find("settings.json") != line.npos; }),
        1);
}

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
    // The requests are the first apply, the failed request and a fresh apply, because the helper
    // came back.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].is<Request::Apply>());
    EXPECT_TRUE(requests[2].is<Request::Apply>());

    // reapply() is the driver's word that the helper restarted unseen.
    watcher.reapply();
    watcher.round();
    EXPECT_TRUE(requests.back().is<Request::Apply>());
}

TEST_F(WatcherTest, ARefusalIsKeptUntilAnApplyGoesThrough) {
    Watcher watcher = make();
    watcher.start(std::nullopt, {});
    helper = Helper::refusing;
    EXPECT_EQ(watcher.round(), Watcher::Round::refused);
    EXPECT_EQ(watcher.refusal(), "Orvano's helper is being removed.");
    EXPECT_FALSE(watcher.applied());
    // The refusal is kept and the apply is still owed until one succeeds.
    EXPECT_TRUE(watcher.applyOwed());
    helper = Helper::up;
    watcher.round();
    EXPECT_FALSE(watcher.refusal());
    EXPECT_TRUE(watcher.applied());
}

// The adapter is online and the helper reports charging, so the top-up session can move on within
// the first round.
TEST_F(WatcherTest, ATopUpMovesOnWhenTheAdapterIsSeenAndIsAppliedAgain) {
    env.files["/sys/class/power_supply/AC/type"] = "Mains\n";
    env.files["/sys/class/power_supply/AC/online"] = "1\n";
    env.files["/sys/class/power_supply/BAT0/type"] = "Battery\n";
    env.files["/sys/class/power_supply/BAT0/capacity"] = "55\n";
    status.status = ChargeStatus::charging;
    // Without a settings folder nothing is read or stored, and the session comes only from start.
    Watcher watcher = make(std::nullopt);
    SessionState topUp;
    topUp.topUp = true;
    watcher.start(std::nullopt, topUp);
    watcher.round();
    ASSERT_EQ(requests.size(), 2u);  // the apply, then the re-apply of the moved session
    // The second apply carries the session with topUpPlugged set.
    EXPECT_EQ(std::get<Request::Apply>(requests[1].kind).session.topUpPlugged, true);
    EXPECT_EQ(watcher.lastSupplies().percent, 55);
}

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
    // Moving the clock 60 s crosses the rule's minute, which switches the mode: the limit becomes
    // 60 and the settings are stored.
    env.wallClock.secondsSince1970 += 60;
    watcher.followSchedules();
    EXPECT_TRUE(watcher.applyOwed());
    EXPECT_EQ(watcher.settings().limit, 60);
    auto stored = decodeJsonText<ChargeSettings>(env.files["/var/lib/orvano/settings.json"]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->limit, 60);
    // Saving it is not a change made by someone else: no second apply.
    watcher.round();
    // Reading back the Watcher's own saved file owes no further apply.
    watcher.followSettings();
    EXPECT_FALSE(watcher.applyOwed());
}

}  // namespace
}  // namespace orvano
