// The agent in-process on its real loop, files and inotify in a temporary
// folder, with a fake helper that records each request and a hand-driven
// power-event source.

#include "OrvanoAgent/Agent.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "OrvanoCore/InsightStore.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "Support/FakePowerSource.hpp"
#include "Support/FakePowerSupply.hpp"
#include "Support/LoopThread.hpp"

namespace orvano {
namespace {

namespace fs = std::filesystem;

// Records what the agent tells its observers.
struct RecordingObserver : AgentObserver {
    void onSample(const AgentSample& sample) override {
        std::lock_guard lock(mutex);
        samples.push_back(sample);
    }
    void onWillSleep() override {
        std::lock_guard lock(mutex);
        events.push_back("willSleep");
    }
    void onWake() override {
        std::lock_guard lock(mutex);
        events.push_back("wake");
    }
    std::mutex mutex;
    std::vector<AgentSample> samples;
    std::vector<std::string> events;
};

class AgentTest : public ::testing::Test {
  protected:
    AgentTest() {
        std::string pattern = (fs::temp_directory_path() / "orvano-agent-XXXXXX").string();
        root = mkdtemp(pattern.data()) ? pattern : "";
        options.stateFolder = root + "/state";
        options.runFolder = root + "/run";
        options.socketPath = root + "/helper.sock";
        options.policyPath = root + "/etc/policy.json";
    }
    ~AgentTest() override {
        loop.stop();
        agent.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Starts the agent on the loop thread.
    bool start() {
        auto power = std::make_unique<FakePowerSource>();
        powerSource = power.get();
        agent = std::make_unique<Agent>(
            Agent::Services{
                .env = env,
                .loop = loop.loop(),
                .exchanger = [this](const Request& request) -> ExchangeResult {
                    std::lock_guard lock(mutex);
                    requests.push_back(request);
                    HelperStatus status;
                    status.controlAvailable = true;
                    status.status = ChargeStatus::charging;
                    return Exchange{Response::status(status), ""};
                },
                .powerSource = std::move(power),
            },
            options);
        agent->addObserver(&observer);
        agent->addPolicyListener([this](const Policy& policy) {
            std::lock_guard lock(mutex);
            managed.push_back(policy.locked);
        });
        std::ostringstream errors;
        bool started = false;
        loop.loop().runSync([&] { started = agent->start(errors); });
        return started;
    }

    // Waits up to a second for the fake helper to have `count` requests.
    std::vector<Request> requestsWhen(std::size_t count) {
        for (int tries = 0; tries < 100; ++tries) {
            {
                std::lock_guard lock(mutex);
                if (requests.size() >= count) {
                    return requests;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard lock(mutex);
        return requests;
    }

    std::string root;
    AgentOptions options;
    LinuxEnv env;
    LoopThread loop;
    FakePowerSource* powerSource = nullptr;
    RecordingObserver observer;
    std::unique_ptr<Agent> agent;
    std::mutex mutex;
    std::vector<Request> requests;
    // The locked keys each policy the agent passed on.
    std::vector<std::set<std::string>> managed;
};

std::int64_t limitOf(const Request& request) {
    return std::get<Request::Apply>(request.kind).settings.limit;
}

TEST_F(AgentTest, AppliesAtStartThenFollowsTheSettingsFileAsItChanges) {
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(start());
    auto first = requestsWhen(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(limitOf(first[0]), 80);  // nothing stored: the defaults
    EXPECT_TRUE(fs::exists(options.stateFolder));

    ChargeSettings stored;
    stored.limit = 60;
    ASSERT_TRUE(env.replaceFile(options.stateFolder + "/settings.json", *encodeJson(stored)));
    auto after = requestsWhen(2);
    ASSERT_EQ(after.size(), 2u) << "the new file was not applied";
    EXPECT_EQ(limitOf(after[1]), 60);
    // The record follows the round that applied it.
    std::optional<AgentState> record;
    for (int tries = 0; tries < 100; ++tries) {
        record = readAgentState(env, options.runFolder);
        if (record && record->applied && record->applied->limit == 60) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(record && record->applied);
    EXPECT_EQ(record->applied->limit, 60);
}

TEST_F(AgentTest, AppliesAgainWhenTheHelpersSocketAppears) {
    ASSERT_TRUE(start());
    requestsWhen(1);
    // A plain file stands for the helper binding its socket again (it may
    // count as two changes: created, then written and closed).
    std::ofstream(options.socketPath) << "";
    auto after = requestsWhen(2);
    ASSERT_GE(after.size(), 2u);
    EXPECT_TRUE(after[1].is<Request::Apply>());
}

TEST_F(AgentTest, TheRecordIsStampedAtEveryApplyEvenOfTheSameSettings) {
    ASSERT_TRUE(start());
    auto recordWhen = [&](auto wanted) {
        std::optional<AgentState> record;
        for (int tries = 0; tries < 100; ++tries) {
            record = readAgentState(env, options.runFolder);
            if (record && record->appliedAt && wanted(*record)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return record;
    };
    auto first = recordWhen([](const AgentState&) { return true; });
    ASSERT_TRUE(first && first->appliedAt);
    // The helper came back: the same settings applied again, later.
    std::ofstream(options.socketPath) << "";
    ASSERT_GE(requestsWhen(2).size(), 2u);
    auto later = recordWhen([&](const AgentState& record) {
        return record.appliedAt->secondsSince1970 > first->appliedAt->secondsSince1970;
    });
    ASSERT_TRUE(later && later->appliedAt);
    EXPECT_GT(later->appliedAt->secondsSince1970, first->appliedAt->secondsSince1970);
    EXPECT_EQ(later->applied, first->applied);
}

TEST_F(AgentTest, ObserversHearEverySampleAndSleepAndWake) {
    ASSERT_TRUE(start());
    requestsWhen(1);
    loop.loop().runSync([&] {
        powerSource->send(PowerMessage::willSleep);
        powerSource->send(PowerMessage::hasPoweredOn);
    });
    std::lock_guard lock(observer.mutex);
    EXPECT_EQ(observer.events, (std::vector<std::string>{"willSleep", "wake"}));
    EXPECT_EQ(powerSource->acknowledgements, 1);
    // The start's round and the one after wake.
    ASSERT_EQ(observer.samples.size(), 2u);
    ASSERT_TRUE(observer.samples[0].status);
    EXPECT_EQ(observer.samples[0].status->status, ChargeStatus::charging);
    EXPECT_EQ(observer.samples[0].settings.limit, 80);
}

TEST_F(AgentTest, ASecondAgentIsRefused) {
    ASSERT_TRUE(start());
    std::string why;
    EXPECT_FALSE(AgentLock::take(options.runFolder, why));
}

TEST_F(AgentTest, FollowsTheAdministratorsPolicyLiveAndSurvivesABrokenOne) {
    fs::create_directories(root + "/etc");
    ASSERT_TRUE(env.replaceFile(options.policyPath, R"({"limit": 65, "locked": ["limit"]})"));
    fs::create_directories(options.stateFolder);
    ASSERT_TRUE(env.replaceFile(options.stateFolder + "/settings.json", R"({"limit": 70})"));
    ASSERT_TRUE(start());
    auto first = requestsWhen(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(limitOf(first[0]), 65);  // locked: the policy's over the user's 70

    // Unlocked: the user's stored 70 is in force again, at once.
    ASSERT_TRUE(env.replaceFile(options.policyPath, R"({"limit": 65})"));
    auto second = requestsWhen(2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(limitOf(second[1]), 70);

    // Cut short: the policy read before stays, the agent keeps going.
    ASSERT_TRUE(env.replaceFile(options.policyPath, R"({"limit": 5)"));
    ASSERT_TRUE(env.replaceFile(options.stateFolder + "/settings.json", R"({"limit": 60})"));
    auto third = requestsWhen(3);
    ASSERT_EQ(third.size(), 3u);
    EXPECT_EQ(limitOf(third[2]), 60);

    // Over the size cap: not read, and the policy read before stays (a lock
    // in it would have kept the limit at 65).
    ASSERT_TRUE(env.replaceFile(options.policyPath, R"({"limit": 65, "locked": ["limit"]})" +
                                                        std::string(policyMaximumBytes, ' ')));
    ASSERT_TRUE(env.replaceFile(options.stateFolder + "/settings.json", R"({"limit": 55})"));
    auto fourth = requestsWhen(4);
    ASSERT_EQ(fourth.size(), 4u);
    EXPECT_EQ(limitOf(fourth[3]), 55);
    std::lock_guard lock(mutex);
    EXPECT_EQ(managed, (std::vector<std::set<std::string>>{{"adaptive", "limit"}, {}}));
}

TEST_F(AgentTest, AFolderWithoutPolicyIsNoReasonToStop) {
    options.policyPath = root + "/no-such-folder/policy.json";
    ASSERT_TRUE(start());
    auto first = requestsWhen(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(limitOf(first[0]), 80);
}

// What a previous run left in session.json is what the first apply carries:
// the agent was killed, or the machine restarted, mid-session.
struct ResumeCase {
    const char* stored;
    SessionState resumed;
};

class AgentResumeTest : public AgentTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(AgentResumeTest, ATopUpOrCalibrationInProgressIsResumedAtStart) {
    fs::create_directories(options.stateFolder);
    ASSERT_TRUE(env.replaceFile(options.stateFolder + "/session.json", GetParam().stored));
    ASSERT_TRUE(start());
    auto first = requestsWhen(1);
    ASSERT_GE(first.size(), 1u);
    ASSERT_TRUE(first[0].is<Request::Apply>());
    EXPECT_EQ(std::get<Request::Apply>(first[0].kind).session, GetParam().resumed);
}

SessionState topUpPlugged() {
    SessionState session;
    session.topUp = true;
    session.topUpPlugged = true;
    return session;
}

SessionState holdingFullSince(double seconds) {
    SessionState session;
    session.calibration = CalibrationPhase::holdFull;
    session.phaseStarted = Date{seconds};
    return session;
}

INSTANTIATE_TEST_SUITE_P(
    StoredSessions, AgentResumeTest,
    ::testing::Values(
        ResumeCase{R"({"topUp": true, "topUpPlugged": true})", topUpPlugged()},
        // At its phase, from the phase's own start.
        ResumeCase{R"({"topUp": false, "calibration": "holdFull", "phaseStarted": 1765000000})",
                   holdingFullSince(1765000000)},
        // Damage resumes nothing, and stops nothing.
        ResumeCase{R"({"topUp": tr)", SessionState{}},
        ResumeCase{R"({"topUp": false, "calibration": "someday"})", SessionState{}}));

TEST_F(AgentTest, KeepsTheSessionInItsStateFolderWhileItLasts) {
    ASSERT_TRUE(start());
    requestsWhen(1);
    const std::string file = options.stateFolder + "/session.json";
    EXPECT_FALSE(fs::exists(file));  // nothing in progress, nothing kept

    SessionState calibration;
    calibration.calibration = CalibrationPhase::drainToFloor;
    calibration.phaseStarted = Date{1765000000};
    loop.loop().runSync([&] { agent->changeSession(calibration); });
    auto stored = env.readFile(file);
    ASSERT_TRUE(stored);
    EXPECT_EQ(decodeJsonText<SessionState>(*stored).value(), calibration);

    loop.loop().runSync([&] { agent->changeSession(SessionState{}); });
    EXPECT_FALSE(fs::exists(file)) << "an ended session would come back at the next start";
}

// The machine's files and the agent's real loop, but a clock the test sets and
// an emulated laptop's power_supply folder: a battery at 80 % on its adapter.
class EmulatedLaptopEnv : public Env {
  public:
    EmulatedLaptopEnv() {
        laptop.install();
        laptop.percent = 80;
        laptop.refresh();
    }

    std::atomic<double> clock{0};
    FakePowerSupplyEnv laptop;  // touched on the loop thread only, once started
    LinuxEnv machine;

    double awakeNow() override { return machine.awakeNow(); }
    Date now() override { return Date{clock.load()}; }
    void sleepFor(double seconds) override { machine.sleepFor(seconds); }
    bool fileExists(const std::string& path) override { return pick(path).fileExists(path); }
    Status removeFile(const std::string& path) override { return pick(path).removeFile(path); }
    Result<std::string> readFile(const std::string& path) override {
        return pick(path).readFile(path);
    }
    Result<std::string> readFilePrefix(const std::string& path, std::size_t maxBytes) override {
        return pick(path).readFilePrefix(path, maxBytes);
    }
    Status writeFile(const std::string& path, std::string_view contents) override {
        return pick(path).writeFile(path, contents);
    }
    Status replaceFile(const std::string& path, std::string_view contents) override {
        return pick(path).replaceFile(path, contents);
    }
    Status replaceFileInOwnFolder(const std::string& path, std::string_view contents) override {
        return pick(path).replaceFileInOwnFolder(path, contents);
    }
    Status replaceFileReadableBy(const std::string& path, std::string_view contents,
                                 std::optional<uid_t> reader) override {
        return pick(path).replaceFileReadableBy(path, contents, reader);
    }
    Status makeDirectories(const std::string& path, FolderAccess access) override {
        return pick(path).makeDirectories(path, access);
    }
    Result<std::vector<std::string>> listDirectory(const std::string& path) override {
        return pick(path).listDirectory(path);
    }
    Result<Date> modificationTime(const std::string& path) override {
        return pick(path).modificationTime(path);
    }
    Result<ChildResult> runProgram(const std::string& path,
                                   const std::vector<std::string>& arguments,
                                   std::optional<double> timeoutSeconds) override {
        return machine.runProgram(path, arguments, timeoutSeconds);
    }
    void log(std::string_view line) override { machine.log(line); }
    uid_t currentUid() override { return machine.currentUid(); }
    std::optional<uid_t> consoleUser() override { return machine.consoleUser(); }
    Result<PeerIdentity> peerIdentity(int socketFd) override {
        return machine.peerIdentity(socketFd);
    }
    std::optional<std::string> bootSession() override { return machine.bootSession(); }
    std::unique_ptr<SMCTransport> openSMC() override { return nullptr; }
    Result<std::unique_ptr<HeldLock>> preventIdleSleep(const std::string& why) override {
        return machine.preventIdleSleep(why);
    }

  private:
    Env& pick(const std::string& path) {
        if (path.starts_with("/sys/class/")) {
            return laptop;
        }
        return machine;
    }
};

// 2026-01-05 is a Monday; four weeks on, its evening.
constexpr double firstMonday = 1767571200.0;
constexpr double hour = 3600.0;
constexpr double day = 24 * hour;
const double evening = firstMonday + 28 * day + 21 * hour;
// Tuesday's forecast unplug, and the time to be full a quarter hour before.
const double tuesdayUnplug = firstMonday + 29 * day + 7 * hour + 50 * 60;
// The record shows no charging to learn a rate from: 20 points at the slow
// default of 0.25 %/min, stretched by half, is two hours.
const double tuesdayStart = tuesdayUnplug - 15 * 60 - 2 * hour;

// A month of the coarse record, a point every 15 minutes (on :05, :20, :35
// and :50), at 80 %: unplugged on weekdays from 07:50 until 18:00, otherwise
// on the adapter, until the evening.
std::vector<ChargePoint> monthOfWeekdayUnplugs() {
    std::vector<ChargePoint> points;
    for (double at = 5 * 60; firstMonday + at < evening; at += 15 * 60) {
        const int weekday = static_cast<int>(at / day) % 7;  // 0 Monday
        const double second = at - std::floor(at / day) * day;
        const bool away = weekday < 5 && second >= 7 * hour + 50 * 60 && second < 18 * hour;
        points.push_back({Date{firstMonday + at}, 80, std::nullopt,
                          away ? std::nullopt : std::optional<double>(65)});
    }
    return points;
}

class AdaptiveAgentTest : public AgentTest {
  protected:
    // The agent goes before the laptop it runs on.
    ~AdaptiveAgentTest() override {
        loop.stop();
        agent.reset();
    }

    // `alarmWakes` false: the alarm can be set but fires only while awake.
    bool startOnTheLaptop(bool alarmWakes = true) {
        laptopEnv.clock = evening;
        fs::create_directories(options.stateFolder);
        if (!laptopEnv.replaceFile(options.stateFolder + "/settings.json",
                                   R"({"adaptive": true})") ||
            !InsightStore(laptopEnv, options.stateFolder, false)
                 .save(InsightFiles::chargeCoarse, monthOfWeekdayUnplugs())) {
            return false;
        }
        auto power = std::make_unique<FakePowerSource>();
        powerSource = power.get();
        agent = std::make_unique<Agent>(
            Agent::Services{
                .env = laptopEnv,
                .loop = loop.loop(),
                .exchanger = [this](const Request& request) -> ExchangeResult {
                    std::lock_guard lock(mutex);
                    requests.push_back(request);
                    HelperStatus status;
                    status.controlAvailable = true;
                    status.status = ChargeStatus::holding;
                    return Exchange{Response::status(status), ""};
                },
                .powerSource = std::move(power),
                .wakeAlarm =
                    [this, alarmWakes](std::optional<Date> at, std::function<void()> callback) {
                        std::lock_guard lock(mutex);
                        alarms.push_back(at);
                        alarm = std::move(callback);
                        return alarmWakes;
                    },
            },
            options);
        agent->addObserver(&observer);
        std::ostringstream errors;
        bool started = false;
        loop.loop().runSync([&] { started = agent->start(errors); });
        return started;
    }

    // The wall-clock time the alarm was last armed for, once it is `wanted`
    // (waiting up to ten seconds).
    std::optional<Date> alarmWhen(double wanted) {
        std::optional<Date> last;
        for (int tries = 0; tries < 1000; ++tries) {
            {
                std::lock_guard lock(mutex);
                last = alarms.empty() ? std::nullopt : alarms.back();
            }
            if (last && last->secondsSince1970 == wanted) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return last;
    }

    // The clock moved on, then the armed alarm fires.
    void fireAlarmAt(double when) {
        laptopEnv.clock = when;
        loop.loop().runSync([&] {
            std::function<void()> fire;
            {
                std::lock_guard lock(mutex);
                fire = alarm;
            }
            ASSERT_TRUE(fire);
            fire();
        });
    }

    std::optional<bool> lastTopUp() {
        std::lock_guard lock(mutex);
        for (auto request = requests.rbegin(); request != requests.rend(); ++request) {
            if (const auto* apply = std::get_if<Request::Apply>(&request->kind)) {
                return apply->session.topUp;
            }
        }
        return std::nullopt;
    }

    // The sentence of the last sample, once it is `wanted` (waiting up to
    // ten seconds).
    std::string summaryWhen(const std::string& wanted) {
        std::string last;
        for (int tries = 0; tries < 1000; ++tries) {
            {
                std::lock_guard lock(observer.mutex);
                last = observer.samples.empty() ? "" : observer.samples.back().adaptiveSummary;
            }
            if (last == wanted) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return last;
    }

    AdaptiveState lastState() {
        std::lock_guard lock(observer.mutex);
        return observer.samples.empty() ? AdaptiveState::off
                                        : observer.samples.back().adaptive.state;
    }

    EmulatedLaptopEnv laptopEnv;
    std::vector<std::optional<Date>> alarms;
    std::function<void()> alarm;
};

TEST_F(AdaptiveAgentTest, WakesToChargeForTheUsualUnplugAndReturnsToTheLimitAfterAMissedOne) {
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(startOnTheLaptop());
    // In the evening: the limit held, the alarm set for the start.
    EXPECT_EQ(alarmWhen(tuesdayStart), Date{tuesdayStart});
    EXPECT_EQ(lastTopUp(), false);
    EXPECT_EQ(lastState(), AdaptiveState::waiting);
    EXPECT_EQ(summaryWhen("Holding at 80 % until 05:35"), "Holding at 80 % until 05:35");

    // The alarm wakes the laptop at the start: the limit is released, and
    // the next alarm is for an hour after the forecast.
    fireAlarmAt(tuesdayStart);
    EXPECT_EQ(lastTopUp(), true);
    EXPECT_EQ(lastState(), AdaptiveState::charging);
    EXPECT_EQ(alarmWhen(tuesdayUnplug + hour), Date{tuesdayUnplug + hour});

    // Nobody unplugged it: an hour after the forecast the limit is back.
    loop.loop().runSync([&] {
        laptopEnv.laptop.percent = 100;
        laptopEnv.laptop.refresh();
    });
    fireAlarmAt(tuesdayUnplug + hour);
    EXPECT_EQ(lastTopUp(), false);
    EXPECT_EQ(lastState(), AdaptiveState::waiting);
    // Wednesday's plan is next: its start from the charge last read (80 %
    // until the next round reads 100 %, which starts it at the time to be
    // full).
    auto next = alarmWhen(tuesdayStart + day);
    ASSERT_TRUE(next);
    EXPECT_GE(*next, Date{tuesdayStart + day});
    EXPECT_LE(*next, Date{tuesdayUnplug + day - 15 * 60});
}

TEST_F(AdaptiveAgentTest, SaysTheBatteryMayNotBeFullWhenNoAlarmWakesTheLaptop) {
    ASSERT_TRUE(startOnTheLaptop(false));
    ASSERT_EQ(alarmWhen(tuesdayStart), Date{tuesdayStart});
    const std::string expected =
        "Holding at 80 % until 05:35. The battery may not be full by 07:50: this computer cannot "
        "be woken to charge";
    EXPECT_EQ(summaryWhen(expected), expected);
}

TEST_F(AdaptiveAgentTest, ReleasesBeforeSleepWhenTheStartIsPastAndSkipsOnRequest) {
    ASSERT_TRUE(startOnTheLaptop());
    ASSERT_EQ(alarmWhen(tuesdayStart), Date{tuesdayStart});
    // The alarm was missed (asleep without one): the start is past as the
    // laptop goes to sleep again, and the limit is released before it does.
    laptopEnv.clock = tuesdayStart + 10 * 60;
    std::optional<bool> atAcknowledge;
    powerSource->onAcknowledge = [&] { atAcknowledge = lastTopUp(); };
    loop.loop().runSync([&] { powerSource->send(PowerMessage::willSleep); });
    EXPECT_EQ(atAcknowledge, true);

    // "Not today": back to the limit, and Wednesday is next.
    bool skipped = false;
    loop.loop().runSync([&] { skipped = agent->skipAdaptiveCharge(); });
    EXPECT_TRUE(skipped);
    EXPECT_EQ(lastTopUp(), false);
    EXPECT_EQ(alarmWhen(tuesdayStart + day), Date{tuesdayStart + day});
}

}  // namespace
}  // namespace orvano
