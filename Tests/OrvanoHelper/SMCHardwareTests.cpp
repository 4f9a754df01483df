/*
 * Tests SMCHardware against SimulatedSMC, a key table that records every call, with a TestSource
 * that serves the fixture's battery dictionary. Gate detection happens when the hardware is
 * created: CHTE gives the classic gate, and bfD0, bfE0 and bfF0 give the range window. Later tests
 * cover apply writing only what changed, write retries, the idle-sleep lock, restore, and the self
 * test, whose polls go through env.sleepFor. Tests change the battery or key flags between calls,
 * and build() clears calls and log lines, so each check sees only that test's effects.
 */
#include "OrvanoHelper/SMCHardware.hpp"

#include <gtest/gtest.h>

#include "Support/FakeEnv.hpp"
#include "Support/SimulatedSMC.hpp"

namespace orvano {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Writes = std::vector<std::pair<std::string, Bytes>>;

// Battery entries the test changes as it goes.
class TestSource : public BatteryPropertySource {
  public:
    // It holds a pointer to the fixture's optional, so setBattery or a later assignment is seen on
    // the next read without making the hardware again.
    explicit TestSource(std::optional<PropertyDictionary>* battery) : battery_(battery) {}
    std::optional<PropertyDictionary> properties(std::string_view entry) override {
        // Any other entry gives nothing, and so does a battery set to nullopt.
        return entry == "AppleSmartBattery" ? *battery_ : std::nullopt;
    }

  private:
    std::optional<PropertyDictionary>* battery_;
};

// Chooses which key families build() adds; none also makes the opener return no transport.
enum class Machine { classic, range, both, none };

// Every sleep of the hardware is a poll; the hook lets the machine change
// between polls.
class PollingEnv : public FakeEnv {
  public:
    std::function<void()> onSleep;
    // FakeEnv records the sleep in env.sleeps first, then onSleep runs, so a test can change the
    // machine between polls.
    void sleepFor(double seconds) override {
        FakeEnv::sleepFor(seconds);
        if (onSleep) {
            onSleep();
        }
    }
};

class SMCHardwareTest : public ::testing::Test {
  protected:
    SMCHardwareTest() {
        // hasSMC is read when the hardware opens the SMC, so it has to be set before the hardware
        // is made.
        env.smcOpener = [this]() -> std::unique_ptr<SMCTransport> {
            return hasSMC ? SimulatedSMC::transport(sim) : nullptr;
        };
    }

    // Keys have to exist before the hardware is made, because the gate is detected at creation.
    // Clearing calls and log lines afterwards hides detection's own test write and log line from
    // each test's checks.
    void build(Machine machine, bool withLed = true, bool withAdapter = true) {
        if (machine == Machine::none) {
            hasSMC = false;
        }
        if (machine == Machine::classic || machine == Machine::both) {
            sim->addKey("CHTE", {0, 0, 0, 0});
        }
        if (machine == Machine::range || machine == Machine::both) {
            sim->addKey("bfD0", {100, 0, 0, 0});
            sim->addKey("bfE0", {98, 0, 0, 0});
            sim->addKey("bfF0", {0});
        }
        if (withAdapter && machine != Machine::none) {
            sim->addKey("CHIE", {0});
        }
        if (withLed && machine != Machine::none) {
            sim->addKey("ACLC", {0});
        }
        hardware = std::make_unique<SMCHardware>(env, std::make_unique<TestSource>(&battery));
        sim->calls.clear();
        env.logLines.clear();
    }

    void setBattery(std::int64_t percent, bool pluggedIn, bool charging, double amperes) {
        battery = PropertyDictionary{{"CurrentCapacity", percent},
                                     {"ExternalConnected", pluggedIn},
                                     {"IsCharging", charging},
                                     {"Amperage", static_cast<std::int64_t>(amperes * 1000)}};
    }

    // By default charging is not inhibited, the adapter is on, the light is left to the system and
    // no idle lock is wanted.
    static ControlOutput output(bool inhibit, bool adapterOff = false,
                                LEDState led = LEDState::system, bool preventSleep = false) {
        ControlOutput result;
        result.inhibitCharging = inhibit;
        result.adapterOff = adapterOff;
        result.led = led;
        result.preventIdleSleep = preventSleep;
        return result;
    }

    PollingEnv env;
    std::shared_ptr<SimulatedSMC> sim = std::make_shared<SimulatedSMC>();
    bool hasSMC = true;
    // 80 percent, plugged in and charging; WithoutSMC reads this percentage back.
    std::optional<PropertyDictionary> battery = PropertyDictionary{
        {"CurrentCapacity", 80}, {"ExternalConnected", true}, {"IsCharging", true}};
    std::unique_ptr<SMCHardware> hardware;
};

TEST_F(SMCHardwareTest, GateDetection) {
    struct Case {
        const char* name;
        Machine machine;
        std::function<void(SimulatedSMC&)> adjust;
        std::optional<ChargeGate> gate;
        bool control;
        const char* line;
    };
    const std::vector<Case> cases{
        {"classic", Machine::classic, nullptr, ChargeGate::classic, true,
         "Orvano helper: control available: yes (classic)"},
        {"range", Machine::range, nullptr, ChargeGate::range, true,
         "Orvano helper: control available: yes (range)"},
        {"both kinds: classic wins", Machine::both, nullptr, ChargeGate::classic, true,
         "Orvano helper: control available: yes (classic)"},
        {"window refuses the test write", Machine::range,
         [](SimulatedSMC& s) { s.keys["bfF0"].refusesWrites = true; }, std::nullopt, false,
         "Orvano helper: control available: no (none)"},
        {"window bound of the wrong size", Machine::range,
         [](SimulatedSMC& s) {
             // The bound is added again with two bytes instead of four, and detection then finds
             // no gate.
             s.addKey("bfE0", {98, 0});
         },
         std::nullopt, false, "Orvano helper: control available: no (none)"},
        {"classic without adapter key", Machine::classic,
         [](SimulatedSMC& s) { s.keys.erase("CHIE"); }, ChargeGate::classic, false,
         "Orvano helper: control available: no (classic)"},
        {"no SMC", Machine::none, nullptr, std::nullopt, false,
         "Orvano helper: control available: no (none)"},
    };
    // The loop repeats build()'s key setup inline, because adjust has to spoil the table before
    // creation and build() creates the hardware at its end. ACLC is never added here.
    for (const auto& [name, machine, adjust, gate, control, line] : cases) {
        SCOPED_TRACE(name);
        sim = std::make_shared<SimulatedSMC>();
        hasSMC = true;
        env.logLines.clear();
        // Build the key table, then let the case spoil it before creation.
        if (machine == Machine::classic || machine == Machine::both) {
            sim->addKey("CHTE", {0, 0, 0, 0});
        }
        if (machine == Machine::range || machine == Machine::both) {
            sim->addKey("bfD0", {100, 0, 0, 0});
            sim->addKey("bfE0", {98, 0, 0, 0});
            sim->addKey("bfF0", {0});
        }
        if (machine != Machine::none) {
            sim->addKey("CHIE", {0});
        } else {
            hasSMC = false;
        }
        if (adjust) {
            adjust(*sim);
        }
        SMCHardware created(env, std::make_unique<TestSource>(&battery));
        EXPECT_EQ(created.gate(), gate);
        EXPECT_EQ(created.controlAvailable(), control);
        // No case adds ACLC, so the light is unavailable in every one.
        EXPECT_FALSE(created.ledAvailable());
        EXPECT_EQ(env.logLines, (std::vector<std::string>{line}));
        // Without control, apply fails before any write reaches the SMC.
        if (!control) {
            sim->calls.clear();
            EXPECT_FALSE(created.apply(output(true)));
            EXPECT_TRUE(sim->writes().empty());
        }
    }
}

// bfF0 already holds 2; the detection write puts that same value back rather than changing it.
TEST_F(SMCHardwareTest, RangeGateTestWriteRewritesTheModeByte) {
    sim->addKey("bfF0", {2});
    sim->addKey("bfD0", {80, 0, 0, 0});
    sim->addKey("bfE0", {78, 0, 0, 0});
    sim->addKey("CHIE", {0});
    SMCHardware created(env, std::make_unique<TestSource>(&battery));
    EXPECT_EQ(sim->writes(), (Writes{{"bfF0", {2}}}));
}

TEST_F(SMCHardwareTest, ClassicApplyWritesAndSecondApplyWritesNothing) {
    build(Machine::classic);
    auto wanted = output(true, true, LEDState::orange);
    EXPECT_TRUE(hardware->apply(wanted));
    // One apply writes each changed key in this order. Inhibit is a 1 in CHTE's first byte,
    // adapterOff is 8 in CHIE, and orange is 4 in ACLC.
    EXPECT_EQ(sim->writes(), (Writes{{"CHTE", {1, 0, 0, 0}}, {"CHIE", {8}}, {"ACLC", {4}}}));
    EXPECT_EQ(hardware->lastWritten(), wanted);
    EXPECT_TRUE(hardware->ledTouched());
    sim->calls.clear();
    // apply compares against the last written output, so the same output again writes and logs
    // nothing.
    EXPECT_TRUE(hardware->apply(wanted));
    EXPECT_TRUE(sim->writes().empty());
    EXPECT_TRUE(env.logLines.empty());
}

TEST_F(SMCHardwareTest, LightGreenThenSystem) {
    build(Machine::classic);
    EXPECT_TRUE(hardware->apply(output(false, false, LEDState::system)));
    EXPECT_TRUE(sim->writes().empty());  // never touched: left to the system
    EXPECT_TRUE(hardware->apply(output(false, false, LEDState::green)));
    EXPECT_TRUE(hardware->apply(output(false, false, LEDState::system)));
    // Green is written as 3. Going back to system writes 0 only because the light was touched
    // before, and that clears ledTouched.
    EXPECT_EQ(sim->writes(), (Writes{{"ACLC", {3}}, {"ACLC", {0}}}));
    EXPECT_FALSE(hardware->ledTouched());
}

TEST_F(SMCHardwareTest, FailedLightWriteIsIgnored) {
    build(Machine::classic);
    sim->keys["ACLC"].refusesWrites = true;
    // A refused light write still lets apply succeed, is not logged, and leaves ledTouched false.
    EXPECT_TRUE(hardware->apply(output(false, false, LEDState::green)));
    EXPECT_FALSE(hardware->ledTouched());
    EXPECT_TRUE(env.logLines.empty());
}

TEST_F(SMCHardwareTest, WindowHoldsTwoPointsBelowThePercentage) {
    struct Case {
        std::int64_t percent;
        std::uint8_t upper, lower;
    };
    // The upper bound is the percentage but never below 2, and the lower bound is two less: 1
    // gives 2 and 0, 80 gives 80 and 78, and 100 gives 100 and 98.
    for (auto [percent, upper, lower] :
         std::vector<Case>{{1, 2, 0}, {80, 80, 78}, {100, 100, 98}}) {
        SCOPED_TRACE(percent);
        sim = std::make_shared<SimulatedSMC>();
        build(Machine::range);
        battery = PropertyDictionary{{"CurrentCapacity", percent}};
        EXPECT_TRUE(hardware->apply(output(true)));
        EXPECT_EQ(sim->value("bfD0"), (Bytes{upper, 0, 0, 0}));
        EXPECT_EQ(sim->value("bfE0"), (Bytes{lower, 0, 0, 0}));
        EXPECT_EQ(sim->value("bfF0"), Bytes{2});
        EXPECT_EQ(hardware->heldAt(), upper);
        // The mode goes off first (already off here), on last.
        ASSERT_FALSE(sim->writes().empty());
        // Mode 2 is written last, after both bounds are in place.
        EXPECT_EQ(sim->writes().back(), (std::pair<std::string, Bytes>{"bfF0", {2}}));
    }
}

TEST_F(SMCHardwareTest, WindowUnchangedWritesNothingAndMovesWithThePercentage) {
    build(Machine::range);
    battery = PropertyDictionary{{"CurrentCapacity", 80}};
    EXPECT_TRUE(hardware->apply(output(true)));
    sim->calls.clear();
    EXPECT_TRUE(hardware->apply(output(true)));
    EXPECT_TRUE(sim->writes().empty());

    battery = PropertyDictionary{{"CurrentCapacity", 81}};
    EXPECT_TRUE(hardware->apply(output(true)));
    // From 80 to 81 percent: the mode goes to 0, both bounds are rewritten as 81 and 79, and the
    // mode goes back to 2.
    EXPECT_EQ(
        sim->writes(),
        (Writes{{"bfF0", {0}}, {"bfD0", {81, 0, 0, 0}}, {"bfE0", {79, 0, 0, 0}}, {"bfF0", {2}}}));
    EXPECT_EQ(hardware->heldAt(), 81);

    // Without inhibit, apply turns the mode off and heldAt is cleared.
    EXPECT_TRUE(hardware->apply(output(false)));
    EXPECT_EQ(sim->value("bfF0"), Bytes{0});
    EXPECT_EQ(hardware->heldAt(), std::nullopt);
}

TEST_F(SMCHardwareTest, WindowWithoutPercentTurnsTheWindowOff) {
    build(Machine::range);
    battery = PropertyDictionary{{"CurrentCapacity", 70}};
    EXPECT_TRUE(hardware->apply(output(true)));
    battery = PropertyDictionary{};
    // With no percentage there is no window to hold, so apply turns the mode off and still
    // succeeds.
    EXPECT_TRUE(hardware->apply(output(true)));
    EXPECT_EQ(sim->value("bfF0"), Bytes{0});
    // If the mode byte silently stays at 2, turning the window off fails. apply returns false and
    // forgets the last output, so the next apply writes again.
    sim->keys["bfF0"].ignoresWrites = true;
    sim->keys["bfF0"].value = {2};
    EXPECT_FALSE(hardware->apply(output(true)));
    EXPECT_EQ(hardware->lastWritten(), std::nullopt);
}

TEST_F(SMCHardwareTest, WindowStepFailureTurnsTheWindowOff) {
    build(Machine::range);
    sim->keys["bfE0"].refusesWrites = true;
    battery = PropertyDictionary{{"CurrentCapacity", 60}};
    // A bound that refuses its write fails apply, and the window is left off with nothing recorded
    // as held or written.
    EXPECT_FALSE(hardware->apply(output(true)));
    EXPECT_EQ(sim->value("bfF0"), Bytes{0});
    EXPECT_EQ(hardware->heldAt(), std::nullopt);
    EXPECT_EQ(hardware->lastWritten(), std::nullopt);
}

TEST_F(SMCHardwareTest, KeyThatNeverTakesTheValue) {
    build(Machine::classic);
    sim->keys["CHTE"].ignoresWrites = true;
    EXPECT_FALSE(hardware->apply(output(true)));
    EXPECT_EQ(env.logLines,
              (std::vector<std::string>{"Orvano helper: write to CHTE failed (try 1 of 3)",
                                        "Orvano helper: write to CHTE failed (try 2 of 3)",
                                        "Orvano helper: write to CHTE failed (try 3 of 3)"}));
    // Three tries, each followed by a 0.1 s sleep when the value does not take; after the third
    // try apply fails and forgets its output.
    EXPECT_EQ(env.sleeps, (std::vector<double>{0.1, 0.1, 0.1}));
    EXPECT_EQ(sim->writes().size(), 3u);
    EXPECT_EQ(sim->countCommand(5), 4u);  // one read first, one after each write
    EXPECT_EQ(hardware->lastWritten(), std::nullopt);
}

TEST_F(SMCHardwareTest, IdleSleepLockFollowsTheOutput) {
    build(Machine::classic);
    EXPECT_TRUE(hardware->apply(output(false, false, LEDState::system, true)));
    EXPECT_TRUE(hardware->apply(output(false, false, LEDState::system, true)));
    // Two applies that both want the lock take it only once.
    EXPECT_EQ(env.idleLocksTaken, 1);
    EXPECT_EQ(*env.idleLocksHeld, 1);
    EXPECT_TRUE(hardware->apply(output(false)));
    // An output without preventIdleSleep releases the lock.
    EXPECT_EQ(*env.idleLocksHeld, 0);
    EXPECT_TRUE(hardware->apply(output(false, false, LEDState::system, true)));
    EXPECT_TRUE(hardware->restoreNormal());
    // restoreNormal also releases a lock taken by the earlier apply.
    EXPECT_EQ(*env.idleLocksHeld, 0);
    EXPECT_FALSE(hardware->holdsIdleSleepLock());

    // No logind: no lock, and the cause logged once.
    env.idleInhibitorAvailable = false;
    EXPECT_TRUE(hardware->apply(output(false, false, LEDState::system, true)));
    EXPECT_TRUE(hardware->apply(output(false, false, LEDState::system, true)));
    EXPECT_FALSE(hardware->holdsIdleSleepLock());
    // Two applies that want the lock log the missing inhibitor only once.
    EXPECT_EQ(env.logLines, std::vector<std::string>{"Orvano helper: " + FakeEnv::noLogind});
}

TEST_F(SMCHardwareTest, RestoreClearsByKeysPresent) {
    build(Machine::both);
    EXPECT_TRUE(hardware->apply(output(true, true, LEDState::green)));
    sim->keys["bfF0"].value = {2};  // left on by someone else
    // Restore works from the keys present, not from what this object wrote, so a mode byte set to
    // 2 by someone else is cleared too.
    EXPECT_TRUE(hardware->restoreNormal());
    EXPECT_EQ(sim->value("CHTE"), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(sim->value("bfF0"), Bytes{0});
    EXPECT_EQ(sim->value("bfD0"), (Bytes{100, 0, 0, 0}));  // bounds keep their values
    EXPECT_EQ(sim->value("CHIE"), Bytes{0});
    EXPECT_EQ(sim->value("ACLC"), Bytes{0});
    // After restore the light counts as untouched, and the last output is the normal one, so an
    // apply of normal writes nothing.
    EXPECT_FALSE(hardware->ledTouched());
    EXPECT_EQ(hardware->lastWritten(), ControlOutput::normal);
}

TEST_F(SMCHardwareTest, RestoreWithoutAdapterKeyStillClearsAndSucceeds) {
    build(Machine::classic, true, false);
    ASSERT_FALSE(hardware->controlAvailable());
    sim->keys["CHTE"].value = {1, 0, 0, 0};
    // Control is unavailable without CHIE, yet restore still clears CHTE and reports success.
    EXPECT_TRUE(hardware->restoreNormal());
    EXPECT_EQ(sim->value("CHTE"), (Bytes{0, 0, 0, 0}));
}

TEST_F(SMCHardwareTest, FailedRestoreIsLoggedAndForgetsTheOutput) {
    build(Machine::classic);
    EXPECT_TRUE(hardware->apply(output(true)));
    sim->keys["CHTE"].refusesWrites = true;
    env.logLines.clear();
    EXPECT_FALSE(hardware->restoreNormal());
    EXPECT_EQ(env.logLines.back(), "Orvano helper: restoring normal charging failed, will retry");
    // Four log lines in all, ending with the retry message. The last output is forgotten, so the
    // next apply writes everything again.
    EXPECT_EQ(env.logLines.size(), 4u);
    EXPECT_EQ(hardware->lastWritten(), std::nullopt);
}

TEST_F(SMCHardwareTest, WithoutSMC) {
    build(Machine::none);
    EXPECT_FALSE(hardware->controlAvailable());
    EXPECT_FALSE(hardware->ledAvailable());
    EXPECT_EQ(hardware->gate(), std::nullopt);
    EXPECT_FALSE(hardware->apply(output(true)));
    // With no SMC, restore has nothing to clear and succeeds, while apply fails.
    EXPECT_TRUE(hardware->restoreNormal());
    auto result = hardware->selfTest();
    EXPECT_EQ(
        result,
        (SelfTestResult{false, false, false, {"Couldn't reach the battery's charging controls."}}));
    // Telemetry still comes through.
    EXPECT_EQ(hardware->batteryInfo().percent, 80);
}

TEST_F(SMCHardwareTest, SelfTestOnBattery) {
    build(Machine::classic);
    // Unplugged, with negative amperage: the self test stops before any poll.
    setBattery(60, false, false, -1.0);
    sim->keys["CHIE"].value = {8};
    auto result = hardware->selfTest();
    EXPECT_EQ(result,
              (SelfTestResult{
                  false, false, false, {"Plug in the charger, then run the self test again."}}));
    // The CHIE value of 8 set before the test is put back to 0 on the way out.
    EXPECT_EQ(sim->value("CHIE"), Bytes{0});  // normal charging restored
    EXPECT_TRUE(env.sleeps.empty());
}

TEST_F(SMCHardwareTest, SelfTestPassesWhenTheMachineResponds) {
    build(Machine::classic);
    setBattery(60, true, true, 2.0);
    // The simulated machine: charging stops as soon as it is inhibited; the
    // battery starts to discharge on the third poll after the adapter goes off.
    int pollsUntilDischarge = -1;
    // Simulated response: a CHTE write with first byte 1 stops charging at once, and a CHIE write
    // of 8 starts a countdown of three polls.
    sim->onWrite = [&](const std::string& key, const Bytes& value) {
        if (key == "CHTE" && value[0] == 1) {
            setBattery(60, true, false, 0.0);
        }
        if (key == "CHIE" && value[0] == 8) {
            pollsUntilDischarge = 3;
        }
    };
    // Each poll counts down, and at zero the amperage turns negative, which counts as discharging.
    env.onSleep = [&] {
        if (pollsUntilDischarge > 0 && --pollsUntilDischarge == 0) {
            setBattery(60, true, false, -1.2);
        }
    };
    auto result = hardware->selfTest();
    EXPECT_EQ(result, (SelfTestResult{
                          true,
                          true,
                          true,
                          {"Stopping charging works.", "Running on battery while plugged in works.",
                           "The charge light responds."}}));
    EXPECT_EQ(env.sleeps, (std::vector<double>{2.0, 2.0, 2.0, 2.0}));  // 1 + 3 polls
    EXPECT_EQ(env.logLines.back(), "Orvano helper: self test inhibit=1 adapter=1 led=1");
    EXPECT_EQ(sim->value("CHTE"), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(sim->value("CHIE"), Bytes{0});
    EXPECT_EQ(sim->value("ACLC"), Bytes{0});  // the earlier colour put back
}

TEST_F(SMCHardwareTest, SelfTestPollsTimeOut) {
    build(Machine::classic);
    setBattery(60, true, true, 2.0);  // the machine ignores everything
    auto result = hardware->selfTest();
    EXPECT_FALSE(result.chargingInhibit);
    EXPECT_FALSE(result.adapterOff);
    // The light check passes here although the battery ignores everything, so it does not depend
    // on the battery's readings.
    EXPECT_TRUE(result.led);
    EXPECT_EQ(result.notes,
              (std::vector<std::string>{"Stopping charging didn't take effect.",
                                        "Running on battery while plugged in didn't take effect.",
                                        "The charge light responds."}));
    // When nothing responds, both checks poll until they give up: 40 sleeps of 2 s in all.
    EXPECT_EQ(env.sleeps, std::vector<double>(40, 2.0));
    EXPECT_EQ(env.logLines.back(), "Orvano helper: self test inhibit=0 adapter=0 led=1");
    // Even after timeouts, CHTE is cleared at the end.
    EXPECT_EQ(sim->value("CHTE"), (Bytes{0, 0, 0, 0}));
}

TEST_F(SMCHardwareTest, SelfTestWithoutLightAndBatteryNotCharging) {
    build(Machine::range, false);
    setBattery(70, true, false, 0.0);
    // Charging is already off, so the inhibit check only verifies the setting; a CHIE write of 8
    // shows -0.8 A, and any other value shows 0.
    sim->onWrite = [&](const std::string& key, const Bytes& value) {
        if (key == "CHIE") {
            setBattery(70, true, false, value[0] == 8 ? -0.8 : 0.0);
        }
    };
    auto result = hardware->selfTest();
    EXPECT_EQ(result,
              (SelfTestResult{true,
                              true,
                              false,
                              {"Stopping charging works (the battery wasn't charging, so only the "
                               "setting was checked).",
                               "Running on battery while plugged in works.",
                               "The charge light didn't respond (optional, cosmetic)."}}));
    EXPECT_EQ(env.logLines.back(), "Orvano helper: self test inhibit=1 adapter=1 led=0");
    // The self test on the range gate ends with the window mode off and nothing held.
    EXPECT_EQ(sim->value("bfF0"), Bytes{0});
    EXPECT_EQ(hardware->heldAt(), std::nullopt);
}

TEST_F(SMCHardwareTest, SelfTestWithAFailingInhibit) {
    build(Machine::classic);
    setBattery(60, true, true, 2.0);
    // A refused inhibit write is reported with the same note as a machine that ignores it.
    sim->keys["CHTE"].refusesWrites = true;
    auto result = hardware->selfTest();
    EXPECT_FALSE(result.chargingInhibit);
    EXPECT_EQ(result.notes[0], "Stopping charging didn't take effect.");
}

TEST_F(SMCHardwareTest, LowPowerModeGoesThroughPmset) {
    build(Machine::none);
    // Low power mode goes through pmset even without an SMC.
    env.runHandler = [](const FakeEnv::Run&) {
        return Result<ChildResult>(ChildResult{0, true, "Battery Power:\n lowpowermode 1\n"});
    };
    EXPECT_EQ(hardware->lowPowerBatteryProfile(), true);
    EXPECT_TRUE(hardware->setLowPowerBatteryProfile(true));
    EXPECT_EQ(env.runs.front().path, "/usr/bin/pmset");
}

}  // namespace
}  // namespace orvano
