#include "OrvanoLinux/PowerSupplyHardware.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "OrvanoCore/HelperController.hpp"
#include "OrvanoLinux/OsChargeLimit.hpp"
#include "Support/FakePowerSupply.hpp"

namespace orvano {
namespace {

using KernelEnv = FakePowerSupplyEnv;
const std::string root = KernelEnv::root;
const std::string ledRoot = KernelEnv::ledRoot;
const std::string bat = KernelEnv::battery;
const std::string behaviourPath = KernelEnv::behaviourPath;
const std::string recordPath = "/var/lib/orvano/found-charge-settings.json";
using Writes = std::vector<std::string>;

// Profiles kept in memory; `sticks` false makes a switch accepted but not taken.
class FakeProfiles : public PowerProfiles {
  public:
    std::optional<std::string> active = "balanced";
    bool sticks = true;
    std::vector<std::string> sets;

    std::optional<std::string> activeProfile() override { return active; }
    bool setActiveProfile(const std::string& profile) override {
        sets.push_back(profile);
        if (!active) {
            return false;
        }
        if (sticks) {
            active = profile;
        }
        return true;
    }
};

std::unique_ptr<PowerSupplyHardware> makeHardware(KernelEnv& env,
                                                  FakeProfiles** profiles = nullptr) {
    auto owned = std::make_unique<FakeProfiles>();
    if (profiles) {
        *profiles = owned.get();
    }
    return std::make_unique<PowerSupplyHardware>(
        env, std::move(owned),
        PowerSupplyHardware::Paths{root, ledRoot, "/proc/acpi/button/lid", recordPath});
}

ControlOutput output(bool inhibit, bool adapterOff = false, bool preventSleep = false,
                     LEDState led = LEDState::system) {
    ControlOutput result;
    result.inhibitCharging = inhibit;
    result.adapterOff = adapterOff;
    result.preventIdleSleep = preventSleep;
    result.led = led;
    return result;
}

// The three failed tries of a charge_behaviour write; a write the driver
// refuses is logged with its cause before each.
std::vector<std::string> failedTries(bool refusedByDriver = false) {
    std::vector<std::string> lines;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (refusedByDriver) {
            lines.push_back("Orvano helper: writing " + behaviourPath + ": Invalid argument");
        }
        lines.push_back("Orvano helper: write to " + behaviourPath + " failed (try " +
                        std::to_string(attempt) + " of 3)");
    }
    return lines;
}

TEST(BracketedChoice, Parse) {
    struct Case {
        const char* text;
        std::vector<std::string> offered;
        std::optional<std::string> current;
    };
    const std::vector<Case> cases{
        {"[auto] inhibit-charge force-discharge\n",
         {"auto", "inhibit-charge", "force-discharge"},
         "auto"},
        {"auto inhibit-charge [force-discharge]",
         {"auto", "inhibit-charge", "force-discharge"},
         "force-discharge"},
        {"auto [inhibit-charge]\n", {"auto", "inhibit-charge"}, "inhibit-charge"},
        {"auto inhibit-charge", {"auto", "inhibit-charge"}, std::nullopt},  // none bracketed
        {"inhibit-charge\n", {"inhibit-charge"}, "inhibit-charge"},  // a lone value is current
        {"[] auto", {"[]", "auto"}, std::nullopt},
    };
    for (const auto& [text, offered, current] : cases) {
        SCOPED_TRACE(text);
        auto parsed = BracketedChoice::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->offered, offered);
        EXPECT_EQ(parsed->current, current);
    }
    EXPECT_EQ(BracketedChoice::parse(" \n"), std::nullopt);
}

TEST(PowerSupplyHardware, ProbeAndControlAvailable) {
    struct Case {
        const char* name;
        std::function<void(KernelEnv&)> adjust;
        bool control;
        const char* line;
    };
    const std::vector<Case> cases{
        {"ThinkPad-like battery", nullptr, true,
         "Orvano helper: control available: yes (BAT0: charge_behaviour)"},
        {"driver without force-discharge",
         [](KernelEnv& e) {
             e.offered = {"auto", "inhibit-charge"};
         },
         true, "Orvano helper: control available: yes (BAT0: charge_behaviour, inhibit only)"},
        {"only auto offered: the end threshold", [](KernelEnv& e) { e.offered = {"auto"}; }, true,
         "Orvano helper: control available: yes (BAT0: end threshold)"},
        {"no charge_behaviour: the end threshold",
         [](KernelEnv& e) { e.files.erase(behaviourPath); }, true,
         "Orvano helper: control available: yes (BAT0: end threshold)"},
        {"neither",
         [](KernelEnv& e) {
             e.files.erase(behaviourPath);
             e.files.erase(bat + "/charge_control_end_threshold");
         },
         false, "Orvano helper: control available: no (BAT0: none)"},
        {"no battery at all",
         [](KernelEnv& e) {
             for (auto it = e.files.begin(); it != e.files.end();) {
                 it = it->first.rfind(bat, 0) == 0 ? e.files.erase(it) : std::next(it);
             }
         },
         false, "Orvano helper: control available: no (none)"},
        {"only a mouse's battery", [](KernelEnv& e) { e.files[bat + "/scope"] = "Device\n"; },
         false, "Orvano helper: control available: no (none)"},
        {"battery bay empty", [](KernelEnv& e) { e.files[bat + "/present"] = "0\n"; }, false,
         "Orvano helper: control available: no (none)"},
    };
    for (const auto& [name, adjust, control, line] : cases) {
        SCOPED_TRACE(name);
        KernelEnv env;
        env.install();
        if (adjust) {
            adjust(env);
            if (env.files.count(behaviourPath)) {
                env.refresh();
            }
        }
        EXPECT_EQ(PowerSupplyHardware::offersControl(env, root), control);
        auto hardware = makeHardware(env);
        EXPECT_EQ(hardware->controlAvailable(), control);
        EXPECT_EQ(env.logLines, std::vector<std::string>{line});
        EXPECT_FALSE(hardware->ledAvailable());
        if (!control) {
            EXPECT_FALSE(hardware->apply(output(true)));
            EXPECT_TRUE(hardware->restoreNormal());
            EXPECT_TRUE(env.writes.empty());  // never touched without control
        }
    }
}

TEST(PowerSupplyHardware, ApplyMapsOutputsToBehaviours) {
    struct Case {
        ControlOutput output;
        const char* behaviour;
    };
    const std::vector<Case> cases{
        {output(false), "auto"},
        {output(true), "inhibit-charge"},
        {output(true, true), "force-discharge"},
        {output(false, true), "force-discharge"},  // discharging wins over charging
    };
    for (const auto& [out, behaviour] : cases) {
        SCOPED_TRACE(behaviour);
        KernelEnv env;
        env.behaviour = "inhibit-charge";
        env.install();
        auto hardware = makeHardware(env);
        ASSERT_TRUE(hardware->apply(out));
        EXPECT_EQ(env.behaviour, behaviour);
        EXPECT_EQ(hardware->lastWritten(), out);
        // Already in force: the second apply reads and writes nothing.
        auto writesBefore = env.writes.size();
        ASSERT_TRUE(hardware->apply(out));
        EXPECT_EQ(env.writes.size(), writesBefore);
    }
}

TEST(PowerSupplyHardware, ValueThatNeverTakes) {
    struct Case {
        const char* name;
        std::function<void(KernelEnv&)> spoil;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases{
        {"driver rejects the value (EINVAL)", [](KernelEnv& e) { e.refusesEverything = true; },
         failedTries(true)},
        {"battery refuses to change", [](KernelEnv& e) { e.ignoresWrites = true; }, failedTries()},
    };
    for (const auto& [name, spoil, log] : cases) {
        SCOPED_TRACE(name);
        KernelEnv env;
        env.install();
        auto hardware = makeHardware(env);
        spoil(env);
        env.logLines.clear();
        EXPECT_FALSE(hardware->apply(output(true)));
        EXPECT_EQ(env.logLines, log);
        EXPECT_EQ(env.behaviourWrites(), std::vector<std::string>(3, "inhibit-charge"));
        EXPECT_EQ(env.sleeps, std::vector<double>(3, 0.1));
        EXPECT_EQ(hardware->lastWritten(), std::nullopt);
    }
}

TEST(PowerSupplyHardware, RestoreNormal) {
    KernelEnv env;
    env.install();
    auto hardware = makeHardware(env);
    ASSERT_TRUE(hardware->apply(output(true, true, true)));
    EXPECT_EQ(*env.idleLocksHeld, 1);
    EXPECT_TRUE(hardware->restoreNormal());
    EXPECT_EQ(env.behaviour, "auto");
    EXPECT_EQ(*env.idleLocksHeld, 0);
    EXPECT_EQ(hardware->lastWritten(), ControlOutput::normal);

    // Stuck at force-discharge: reported, logged, forgotten, retried later.
    ASSERT_TRUE(hardware->apply(output(true, true)));
    env.ignoresWrites = true;
    env.logLines.clear();
    EXPECT_FALSE(hardware->restoreNormal());
    auto expected = failedTries();
    expected.push_back("Orvano helper: restoring normal charging failed, will retry");
    EXPECT_EQ(env.logLines, expected);
    EXPECT_EQ(hardware->lastWritten(), std::nullopt);

    // The thresholds belong to the user: nothing but charge_behaviour is written.
    for (const auto& [path, contents] : env.writes) {
        EXPECT_EQ(path, behaviourPath);
    }
}

// A second system battery without charge control (a slice battery, a
// dock's) makes control unavailable as a whole while BAT0 runs on battery:
// BAT0 is handed back all the same, by the running helper and by a fresh one
// (--restore-only); a hand-back that doesn't take is reported and retried.
TEST(PowerSupplyHardware, ChargeBehaviourIsHandedBackWhenControlIsGone) {
    auto addBatteryWithoutControl = [](KernelEnv& env) {
        env.files[root + "/BAT1/type"] = "Battery\n";
        env.files[root + "/BAT1/capacity"] = "50\n";
    };
    KernelEnv env;
    env.install();
    auto hardware = makeHardware(env);
    ASSERT_TRUE(hardware->apply(output(true, true)));
    addBatteryWithoutControl(env);
    env.ignoresWrites = true;
    hardware->recheckControls();
    ASSERT_FALSE(hardware->controlAvailable());
    EXPECT_EQ(env.behaviour, "force-discharge");
    EXPECT_FALSE(hardware->restoreNormal());
    env.ignoresWrites = false;
    hardware->recheckControls();  // each tick while there is no control
    EXPECT_EQ(env.behaviour, "auto");
    EXPECT_TRUE(hardware->restoreNormal());

    // A helper killed at force-discharge; the restore after it knows nothing.
    env.behaviour = "force-discharge";
    env.refresh();
    env.writes.clear();
    auto fresh = makeHardware(env);
    ASSERT_FALSE(fresh->controlAvailable());
    EXPECT_TRUE(fresh->restoreNormal());
    EXPECT_EQ(env.behaviour, "auto");
    EXPECT_EQ(env.attributeWrites(), Writes{"BAT0/charge_behaviour=auto"});
}

TEST(PowerSupplyHardware, IdleSleepLockFollowsTheOutput) {
    KernelEnv env;
    env.install();
    auto hardware = makeHardware(env);
    hardware->apply(output(false, false, true));
    hardware->apply(output(false, false, true));
    EXPECT_EQ(env.idleLocksTaken, 1);
    EXPECT_TRUE(hardware->holdsIdleSleepLock());
    hardware->apply(output(true));
    EXPECT_EQ(*env.idleLocksHeld, 0);

    // No logind: control goes on without the lock, and the cause is logged
    // once, not on every apply.
    env.idleInhibitorAvailable = false;
    env.logLines.clear();
    EXPECT_TRUE(hardware->apply(output(false, false, true)));
    EXPECT_TRUE(hardware->apply(output(false, false, true)));
    EXPECT_FALSE(hardware->holdsIdleSleepLock());
    EXPECT_EQ(env.logLines, std::vector<std::string>{"Orvano helper: " + KernelEnv::noLogind});
}

// A multicolour charging light as the cros_ec driver shows it.
void installLight(KernelEnv& env, const std::string& name) {
    const std::string folder = ledRoot + "/" + name;
    env.files[folder + "/trigger"] = "none [BAT0-charging-blink-full-solid] timer\n";
    env.files[folder + "/brightness"] = "0\n";
    env.files[folder + "/max_brightness"] = "100\n";
    env.files[folder + "/multi_index"] = "red green blue amber white\n";
    env.files[folder + "/multi_intensity"] = "0 0 0 0 0\n";
    // The trigger file shows what was chosen in brackets, as the kernel does.
    env.onWrite = [&env, folder](const std::string& path, std::string_view contents) {
        if (path == folder + "/trigger") {
            std::string chosen(contents);
            std::string text;
            for (std::string value : {"none", "BAT0-charging-blink-full-solid", "timer"}) {
                text += (text.empty() ? "" : " ") + (value == chosen ? "[" + value + "]" : value);
            }
            env.files[path] = text + "\n";
        }
    };
}

TEST(PowerSupplyHardware, ChargingLight) {
    struct Case {
        const char* name;
        bool found;
    };
    const std::vector<Case> cases{
        {"chromeos:multicolor:charging", true},
        {"tpacpi::power", false},
        {"input3::capslock", false},
        {"charging", false},  // no function field
    };
    for (const auto& [name, found] : cases) {
        SCOPED_TRACE(name);
        KernelEnv env;
        env.install();
        installLight(env, name);
        auto hardware = makeHardware(env);
        EXPECT_EQ(hardware->ledAvailable(), found);
    }

    KernelEnv env;
    env.install();
    installLight(env, "chromeos:multicolor:charging");
    const std::string folder = ledRoot + "/chromeos:multicolor:charging";
    auto hardware = makeHardware(env);
    ASSERT_TRUE(hardware->apply(output(true, false, false, LEDState::green)));
    EXPECT_EQ(env.files[folder + "/trigger"], "[none] BAT0-charging-blink-full-solid timer\n");
    EXPECT_EQ(env.files[folder + "/multi_intensity"], "0 100 0 0 0");
    EXPECT_EQ(env.files[folder + "/brightness"], "100");
    ASSERT_TRUE(hardware->apply(output(false, false, false, LEDState::orange)));
    EXPECT_EQ(env.files[folder + "/multi_intensity"], "100 0 0 100 0");
    // Handing back restores the trigger the light had.
    ASSERT_TRUE(hardware->restoreNormal());
    EXPECT_EQ(env.files[folder + "/trigger"], "none [BAT0-charging-blink-full-solid] timer\n");

    // A light never touched is left alone by system.
    KernelEnv untouched;
    untouched.install();
    installLight(untouched, "chromeos:multicolor:charging");
    auto quiet = makeHardware(untouched);
    ASSERT_TRUE(quiet->apply(output(false)));
    ASSERT_TRUE(quiet->restoreNormal());
    EXPECT_TRUE(untouched.writes.empty());
}

// Killed while the light shows Orvano's colour: the next helper (or the
// restore after it) gives the light back the trigger it had, from the record,
// instead of leaving it at "none" for good.
TEST(PowerSupplyHardware, TheChargingLightIsGivenBackAfterACrash) {
    KernelEnv env;
    env.install();
    installLight(env, "chromeos:multicolor:charging");
    const std::string trigger = ledRoot + "/chromeos:multicolor:charging/trigger";
    ASSERT_TRUE(makeHardware(env)->apply(output(true, false, false, LEDState::green)));
    ASSERT_EQ(env.files[trigger], "[none] BAT0-charging-blink-full-solid timer\n");
    EXPECT_EQ(HandBackRecord::decodeState(env.files.at(recordPath)),
              (HandBackState{{}, "BAT0-charging-blink-full-solid", std::nullopt}));

    auto restarted = makeHardware(env);
    ASSERT_TRUE(restarted->restoreNormal());
    EXPECT_EQ(env.files[trigger], "none [BAT0-charging-blink-full-solid] timer\n");
    EXPECT_FALSE(env.files.count(recordPath));
    // Taken again, it is the light's own trigger that is kept, not "none".
    ASSERT_TRUE(restarted->apply(output(true, false, false, LEDState::orange)));
    ASSERT_TRUE(restarted->restoreNormal());
    EXPECT_EQ(env.files[trigger], "none [BAT0-charging-blink-full-solid] timer\n");
}

TEST(HandBackRecord, LightAndProfileRoundTripAndOldRecordsStillRead) {
    const HandBackState state{
        {{"BAT0", 90, 75, "Standard"}}, "BAT0-charging-or-full", "performance"};
    EXPECT_EQ(HandBackRecord::decodeState(HandBackRecord::encodeState(state)), state);
    // Written before the light and the profile were recorded.
    EXPECT_EQ(
        HandBackRecord::decodeState(R"({"batteries":[{"battery":"BAT0","end":90}]})"),
        (HandBackState{{{"BAT0", 90, std::nullopt, std::nullopt}}, std::nullopt, std::nullopt}));
    for (const char* text :
         {R"({"batteries":[],"lightTrigger":"none; reboot"})",
          R"({"batteries":[],"lightTrigger":""})", R"({"batteries":[],"lightTrigger":7})",
          R"({"batteries":[],"profile":"../balanced"})"}) {
        EXPECT_EQ(HandBackRecord::decodeState(text), std::nullopt) << text;
    }
}

TEST(PowerSupplyHardware, SelfTest) {
    struct Case {
        const char* name;
        std::function<void(KernelEnv&)> adjust;
        bool light;
        SelfTestResult expected;
        std::size_t polls;
        const char* line;
    };
    const std::vector<Case> cases{
        {"machine responds",
         nullptr,
         true,
         {true,
          true,
          true,
          {"Stopping charging works.", "Running on battery while plugged in works.",
           "The charge light responds."}},
         2,
         "Orvano helper: self test inhibit=1 adapter=1 led=1"},
        {"driver takes the values, battery never follows",
         [](KernelEnv& e) { e.respondsToBehaviour = false; },
         false,
         {false,
          false,
          false,
          {"Stopping charging didn't take effect.",
           "Running on battery while plugged in didn't take effect.",
           "The charge light didn't respond (optional, cosmetic)."}},
         40,
         "Orvano helper: self test inhibit=0 adapter=0 led=0"},
        {"battery full, not charging",
         [](KernelEnv& e) { e.percent = 100; },
         false,
         {true,
          true,
          false,
          {"Stopping charging works (the battery wasn't charging, so only the setting was "
           "checked).",
           "Running on battery while plugged in works.",
           "The charge light didn't respond (optional, cosmetic)."}},
         1,
         "Orvano helper: self test inhibit=1 adapter=1 led=0"},
        {"on battery",
         [](KernelEnv& e) { e.online = false; },
         false,
         {false, false, false, {"Plug in the charger, then run the self test again."}},
         0,
         nullptr},
    };
    for (const auto& [name, adjust, light, expected, polls, line] : cases) {
        SCOPED_TRACE(name);
        KernelEnv env;
        env.install();
        if (light) {
            installLight(env, "chromeos:multicolor:charging");
        }
        if (adjust) {
            adjust(env);
            env.refresh();
        }
        auto hardware = makeHardware(env);
        env.logLines.clear();
        EXPECT_EQ(hardware->selfTest(), expected);
        EXPECT_EQ(std::count(env.sleeps.begin(), env.sleeps.end(), 2.0),
                  static_cast<std::ptrdiff_t>(polls));
        if (line) {
            EXPECT_EQ(env.logLines, std::vector<std::string>{line});
        } else {
            EXPECT_TRUE(env.logLines.empty());
        }
        EXPECT_EQ(env.behaviour, "auto");  // handed back in every case
    }
}

TEST(PowerSupplyHardware, LowPowerModeThroughPowerProfiles) {
    KernelEnv env;
    env.install();
    FakeProfiles* profiles = nullptr;
    auto hardware = makeHardware(env, &profiles);

    profiles->active = "performance";
    EXPECT_EQ(hardware->lowPowerBatteryProfile(), false);
    EXPECT_TRUE(hardware->setLowPowerBatteryProfile(true));
    EXPECT_EQ(profiles->active, "power-saver");
    EXPECT_EQ(hardware->lowPowerBatteryProfile(), true);
    EXPECT_TRUE(hardware->setLowPowerBatteryProfile(false));
    EXPECT_EQ(profiles->active, "performance");  // what it was before

    // Switched on by someone else: off falls back to balanced.
    profiles->active = "power-saver";
    EXPECT_TRUE(hardware->setLowPowerBatteryProfile(false));
    EXPECT_EQ(profiles->active, "balanced");

    // The user left power-saver meanwhile: off changes nothing.
    ASSERT_TRUE(hardware->setLowPowerBatteryProfile(true));
    profiles->active = "performance";
    profiles->sets.clear();
    EXPECT_TRUE(hardware->setLowPowerBatteryProfile(false));
    EXPECT_TRUE(profiles->sets.empty());

    // Killed while it had switched to power-saver: the next helper's first
    // hand-back switches back to the profile the record names.
    profiles->active = "performance";
    ASSERT_TRUE(hardware->setLowPowerBatteryProfile(true));
    EXPECT_EQ(HandBackRecord::decodeState(env.files.at(recordPath))->profile, "performance");
    FakeProfiles* restartedProfiles = nullptr;
    auto restarted = makeHardware(env, &restartedProfiles);
    restartedProfiles->active = "power-saver";
    ASSERT_TRUE(restarted->restoreNormal());
    EXPECT_EQ(restartedProfiles->active, "performance");
    EXPECT_FALSE(env.files.count(recordPath));
    restartedProfiles->active = "power-saver";  // the user's own choice now
    ASSERT_TRUE(restarted->restoreNormal());
    EXPECT_EQ(restartedProfiles->active, "power-saver");

    // A switch that does not read back is a failure.
    profiles->active = "performance";
    profiles->sticks = false;
    EXPECT_FALSE(hardware->setLowPowerBatteryProfile(true));

    // No daemon: absent and false, no error.
    profiles->active.reset();
    EXPECT_EQ(hardware->lowPowerBatteryProfile(), std::nullopt);
    EXPECT_FALSE(hardware->setLowPowerBatteryProfile(true));
    EXPECT_FALSE(hardware->setLowPowerBatteryProfile(false));
}

// ---- Through the controller ---------------------------------------------

struct Machine {
    KernelEnv env;
    std::shared_ptr<PowerSupplyHardware> hardware;
    std::unique_ptr<HelperController> controller;
    double awake = 100;

    explicit Machine(const std::function<void(KernelEnv&)>& adjust) {
        env.install();
        if (adjust) {
            adjust(env);
            if (env.files.count(behaviourPath)) {
                env.refresh();
            }
        }
        hardware = makeHardware(env);
        controller = std::make_unique<HelperController>(hardware, "/opt/orvano",
                                                        [](const std::string&) { return true; });
        controller->start();
    }

    HelperStatus apply(const ChargeSettings& settings) {
        auto response = controller->handle(Request::apply(settings, {}), awake);
        return std::get<Response::Status>(response.kind).value;
    }
    void tick() {
        awake += 10;
        controller->handle(Request::heartbeat(), awake);
        controller->tick(awake, Date{0});
    }
};

ChargeSettings limit(std::int64_t percent, bool discharge = false) {
    ChargeSettings settings;
    settings.limit = percent;
    settings.discharge = discharge;
    return settings;
}

TEST(PowerSupplyHardwareController, Scenarios) {
    struct Case {
        const char* name;
        std::function<void(KernelEnv&)> machine;
        ChargeSettings settings;
        std::string behaviour;
        ChargeStatus status;
        bool control = true;
        std::vector<std::string> log = {};
    };
    const std::vector<Case> cases{
        {"charging below the limit", [](KernelEnv& e) { e.percent = 60; }, limit(80), "auto",
         ChargeStatus::charging},
        {"holding at the limit", [](KernelEnv& e) { e.percent = 80; }, limit(80), "inhibit-charge",
         ChargeStatus::holding},
        {"discharging above the limit", [](KernelEnv& e) { e.percent = 90; }, limit(80, true),
         "force-discharge", ChargeStatus::discharging},
        {"heat pause",
         [](KernelEnv& e) {
             e.percent = 60;
             e.temperatureC = 45.0;
         },
         limit(80), "inhibit-charge", ChargeStatus::heatPaused},
        {"value that never takes",
         [](KernelEnv& e) {
             e.percent = 85;
             e.ignoresWrites = true;
         },
         limit(80), "auto", ChargeStatus::normal, true, failedTries()},
        {"driver rejects every write",
         [](KernelEnv& e) {
             e.percent = 85;
             e.refusesEverything = true;
         },
         limit(80), "auto", ChargeStatus::normal, true, failedTries(true)},
        // Discharging can't happen here, so it is neither commanded nor
        // reported: the battery is held.
        {"driver without force-discharge",
         [](KernelEnv& e) {
             e.percent = 90;
             e.offered = {"auto", "inhibit-charge"};
             e.refresh();
         },
         limit(80, true), "inhibit-charge", ChargeStatus::holding},
        {"no battery at all",
         [](KernelEnv& e) {
             for (auto it = e.files.begin(); it != e.files.end();) {
                 it = it->first.rfind(bat, 0) == 0 ? e.files.erase(it) : std::next(it);
             }
         },
         // Without a battery entry nothing reports an adapter either.
         limit(80), "auto", ChargeStatus::onBattery, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(c.machine);
        m.env.logLines.clear();
        auto status = m.apply(c.settings);
        EXPECT_EQ(status.controlAvailable, c.control);
        EXPECT_EQ(status.status, c.status);
        EXPECT_EQ(m.env.behaviour, c.behaviour);
        EXPECT_EQ(m.env.logLines, c.log);
        if (!c.control) {
            EXPECT_TRUE(m.env.writes.empty());
            EXPECT_EQ(status.message, "This laptop's battery driver offers no charging control.");
        }
        // Handing back always leaves the driver at auto and nothing held.
        m.controller->handle(Request::restoreNormal(), m.awake);
        EXPECT_EQ(m.env.behaviour, "auto");
        EXPECT_EQ(*m.env.idleLocksHeld, 0);
        EXPECT_FALSE(m.controller->restorePending());
    }
}

TEST(PowerSupplyHardwareController, DriverResetIsUndoneOnTheNextTick) {
    Machine m([](KernelEnv& e) { e.percent = 80; });
    m.apply(limit(80));
    ASSERT_EQ(m.env.behaviour, "inhibit-charge");
    // Resume or reboot: the driver goes back to auto and tells nobody.
    m.env.behaviour = "auto";
    m.env.refresh();
    m.tick();
    EXPECT_EQ(m.env.behaviour, "inhibit-charge");
    EXPECT_EQ(m.controller->lastStatus(), ChargeStatus::holding);
}

TEST(PowerSupplyHardwareController, ChargesThenHoldsThenHandsBack) {
    Machine m([](KernelEnv& e) { e.percent = 78; });
    EXPECT_EQ(m.apply(limit(80)).status, ChargeStatus::charging);
    EXPECT_EQ(*m.env.idleLocksHeld, 1);  // lid open while charging under control
    m.env.percent = 80;
    m.env.refresh();
    m.tick();
    EXPECT_EQ(m.env.behaviour, "inhibit-charge");
    EXPECT_EQ(*m.env.idleLocksHeld, 0);
    // Sailing: a dip of one point does not restart charging.
    m.env.percent = 79;
    m.env.refresh();
    m.tick();
    EXPECT_EQ(m.env.behaviour, "inhibit-charge");
    m.controller->shutdown();
    EXPECT_EQ(m.env.behaviour, "auto");
}

TEST(PowerSupplyHardwareController, StuckRestoreIsRetriedOnEachTick) {
    Machine m([](KernelEnv& e) { e.percent = 85; });
    m.apply(limit(80));
    ASSERT_EQ(m.env.behaviour, "inhibit-charge");
    m.env.ignoresWrites = true;
    m.controller->handle(Request::restoreNormal(), m.awake);
    EXPECT_TRUE(m.controller->restorePending());
    m.env.ignoresWrites = false;
    m.tick();
    EXPECT_FALSE(m.controller->restorePending());
    EXPECT_EQ(m.env.behaviour, "auto");
}

// ---- Recorded trees, one per driver family ----------------------------------

struct Telemetry {
    std::optional<std::int64_t> percent;
    bool pluggedIn = false;
    bool charging = false;
    std::optional<double> amperageA;
    std::optional<std::int64_t> minutesToEmpty;
    std::optional<std::int64_t> minutesToFull;
};

struct Family {
    const char* tree;
    const char* method;  // as logged and shown by orvanoctl battery
    bool runsOnBattery;
    Telemetry telemetry;
    Writes hold;     // apply with charging inhibited, from the tree as found
    Writes allow;    // then apply with charging allowed
    Writes restore;  // hold again, then hand back
    std::function<void(KernelEnv&)> quirks = nullptr;
    bool holds = true;
};

const std::vector<Family> families{
    {"families/thinkpad",
     "BAT0: charge_behaviour",
     true,
     // Full at power 0: the stale current_now is not the rate.
     {100, true, false, 0.0, std::nullopt, std::nullopt},
     {"BAT0/charge_behaviour=inhibit-charge"},
     {"BAT0/charge_behaviour=auto"},
     {"BAT0/charge_behaviour=auto"}},
    {"families/thinkpad-dual",
     "BAT0, BAT1: charge_behaviour",
     true,
     // Combined: 50 of 70 Wh; 6 W out of BAT0 alone; 50 Wh at 6 W.
     {71, false, false, -0.508, 500, std::nullopt},
     {"BAT0/charge_behaviour=inhibit-charge", "BAT1/charge_behaviour=inhibit-charge"},
     {"BAT0/charge_behaviour=auto", "BAT1/charge_behaviour=auto"},
     {"BAT0/charge_behaviour=auto", "BAT1/charge_behaviour=auto"}},
    {"families/cros",
     "BAT1: charge_behaviour",
     true,
     {64, true, true, 1.8, std::nullopt, 42},
     {"BAT1/charge_behaviour=inhibit-charge"},
     {"BAT1/charge_behaviour=auto"},
     {"BAT1/charge_behaviour=auto"}},
    {"families/macsmc",
     "macsmc-battery: charge_behaviour",
     true,
     {100, true, false, 0.0, std::nullopt, std::nullopt},  // capacity 103 reads as 100
     {"macsmc-battery/charge_behaviour=inhibit-charge"},
     {"macsmc-battery/charge_behaviour=auto"},
     {"macsmc-battery/charge_behaviour=auto"}},
    {"families/inhibit-only",
     "BAT1: charge_behaviour, inhibit only",
     false,
     {58, true, true, 2.1, std::nullopt, 60},  // tcpm source online 2
     {"BAT1/charge_behaviour=inhibit-charge"},
     {"BAT1/charge_behaviour=auto"},
     {"BAT1/charge_behaviour=auto"}},
    {"families/asus",
     "BAT0: end threshold",
     false,
     {67, true, true, 1.235, std::nullopt, 49},
     {"BAT0/charge_control_end_threshold=67"},
     {"BAT0/charge_control_end_threshold=100"},
     {"BAT0/charge_control_end_threshold=100"}},
    {"families/auto-only",
     "BAT0: start and end thresholds",  // charge_behaviour offers only auto
     false,
     {55, true, true, 2.479, std::nullopt, 39},
     {"BAT0/charge_control_end_threshold=55"},
     {"BAT0/charge_control_end_threshold=100"},
     {"BAT0/charge_control_end_threshold=100"}},
    {"families/start-end",
     "BAT0: start and end thresholds",
     false,
     // No capacity and no voltage: percent from energy, no current.
     {60, true, true, std::nullopt, std::nullopt, 48},
     // The start goes 5 below the present charge first, so start < end holds
     // at every step; handing back raises the end first.
     {"BAT0/charge_control_start_threshold=55", "BAT0/charge_control_end_threshold=60"},
     {"BAT0/charge_control_end_threshold=100", "BAT0/charge_control_start_threshold=95"},
     {"BAT0/charge_control_end_threshold=100", "BAT0/charge_control_start_threshold=95"}},
    {"families/dell",
     "BAT0: start and end thresholds, charge type Custom",
     false,
     {70, true, true, 1.2, std::nullopt, 54},
     {"BAT0/charge_types=Custom", "BAT0/charge_control_end_threshold=70"},
     {"BAT0/charge_control_end_threshold=90", "BAT0/charge_types=Standard"},
     {"BAT0/charge_control_end_threshold=90", "BAT0/charge_types=Standard"},
     [](KernelEnv& e) { e.movesThresholds.insert(KernelEnv::root + "/BAT0"); }},
    {"families/fixed-values",
     "CMB0: end threshold",
     false,
     {67, true, true, 1.071, std::nullopt, 79},
     // 67 is refused three times: a failed hold, never a silent success.
     Writes(3, "CMB0/charge_control_end_threshold=67"),
     {},
     {},
     [](KernelEnv& e) {
         e.fixedValues[KernelEnv::root + "/CMB0/charge_control_end_threshold"] = {80, 100};
     },
     false},
    {"families/no-control",
     "BAT0: none",
     false,
     {41, true, true, 2.0, std::nullopt, 78},
     {},
     {},
     {},
     nullptr,
     false},
};

TEST(PowerSupplyFamilies, MethodTelemetryAndExactWrites) {
    for (const auto& family : families) {
        SCOPED_TRACE(family.tree);
        KernelEnv env;
        env.load(family.tree);
        if (family.quirks) {
            family.quirks(env);
        }
        const auto found = env.files;
        auto hardware = makeHardware(env);
        bool control = std::string(family.method).find(": none") == std::string::npos;
        EXPECT_EQ(PowerSupplyHardware::offersControl(env, root), control);
        EXPECT_EQ(hardware->control().describe(), family.method);
        EXPECT_EQ(hardware->canRunOnBattery(), family.runsOnBattery);

        auto info = hardware->batteryInfo();
        const auto& t = family.telemetry;
        EXPECT_EQ(info.percent, t.percent);
        EXPECT_EQ(info.pluggedIn, t.pluggedIn);
        EXPECT_EQ(info.isCharging, t.charging);
        EXPECT_EQ(info.amperageA, t.amperageA);
        EXPECT_EQ(info.avgTimeToEmpty, t.minutesToEmpty);
        EXPECT_EQ(info.avgTimeToFull, t.minutesToFull);

        env.writes.clear();
        EXPECT_EQ(hardware->apply(output(true)), family.holds);
        EXPECT_EQ(env.attributeWrites(), family.hold);
        env.writes.clear();
        EXPECT_EQ(hardware->apply(output(false)), control);
        EXPECT_EQ(env.attributeWrites(), family.allow);
        hardware->apply(output(true));
        env.writes.clear();
        EXPECT_TRUE(hardware->restoreNormal());
        EXPECT_EQ(env.attributeWrites(), family.restore);
        // Handed back exactly as found, and nothing left on record.
        EXPECT_EQ(env.files, found);
    }
}

TEST(PowerSupplyFamilies, WhatOrvanoctlBatterySays) {
    struct Case {
        const char* tree;
        const char* sentence;
    };
    const std::vector<Case> cases{
        {"families/cros",
         "stops charging and runs the laptop on battery while plugged in (BAT1: charge_behaviour)"},
        {"families/asus",
         "stops charging; can't run the laptop on battery while plugged in (BAT0: end threshold)"},
        {"families/no-control",
         "none: this battery's driver offers no charge control (BAT0: none)"},
        {"no_battery", "none: no system battery"},
    };
    for (const auto& [tree, sentence] : cases) {
        KernelEnv env;
        env.load(tree);
        EXPECT_EQ(methodSentence(probeChargeControl(env, root)), sentence) << tree;
    }
}

// ---- Thresholds: the record, changes by others, two batteries -------------

// An ASUS-like battery: end threshold only, found at 90 by the user.
void installEndThreshold(KernelEnv& env, std::int64_t percent = 67) {
    env.install();
    env.files.erase(behaviourPath);
    env.percent = percent;
    env.files[bat + "/charge_control_end_threshold"] = "90\n";
    env.refresh();
}

TEST(PowerSupplyThresholds, FoundValuesAreRecordedBeforeTheFirstChange) {
    KernelEnv env;
    installEndThreshold(env);
    auto hardware = makeHardware(env);
    ASSERT_TRUE(hardware->apply(output(true)));
    // The record went down before the threshold did.
    ASSERT_GE(env.writes.size(), 2u);
    EXPECT_EQ(env.writes[0].first, recordPath);
    EXPECT_EQ(env.writes[1],
              std::make_pair(bat + "/charge_control_end_threshold", std::string("67")));
    EXPECT_EQ(HandBackRecord::decode(env.files.at(recordPath)),
              (std::vector<FoundSettings>{{"BAT0", 90, std::nullopt, std::nullopt}}));
    EXPECT_EQ(env.attributeWrites().size(), 1u);  // held now: no more writes
    hardware->apply(output(true));
    EXPECT_EQ(env.attributeWrites().size(), 1u);

    // A record that can't be written: nothing is changed.
    KernelEnv refused;
    installEndThreshold(refused);
    refused.writeErrors[recordPath] = EROFS;
    auto careful = makeHardware(refused);
    EXPECT_FALSE(careful->apply(output(true)));
    EXPECT_TRUE(refused.attributeWrites().empty());
    EXPECT_EQ(refused.logLines.back(),
              "Orvano helper: couldn't record the charge settings found in " + recordPath +
                  ": Read-only file system; leaving them as they are");
}

TEST(PowerSupplyThresholds, ACrashIsHandedBackAtTheNextStart) {
    KernelEnv env;
    installEndThreshold(env);
    {
        auto crashed = makeHardware(env);
        ASSERT_TRUE(crashed->apply(output(true)));
        // SIGKILL: no hand-back; the threshold stays at 67, the record stays.
    }
    ASSERT_EQ(env.number(bat + "/charge_control_end_threshold"), 67);
    ASSERT_TRUE(env.files.count(recordPath));
    env.logLines.clear();
    auto restarted = makeHardware(env);
    EXPECT_EQ(env.number(bat + "/charge_control_end_threshold"), 90);
    EXPECT_FALSE(env.files.count(recordPath));
    EXPECT_EQ(env.logLines,
              (std::vector<std::string>{
                  "Orvano helper: handing back the charge settings recorded before an unclean stop",
                  "Orvano helper: control available: yes (BAT0: end threshold)"}));

    // A record naming anything but a plain battery name is not followed.
    KernelEnv hostile;
    installEndThreshold(hostile);
    hostile.files[recordPath] = R"({"batteries":[{"battery":"../../etc","end":1}]})";
    auto careful = makeHardware(hostile);
    EXPECT_TRUE(hostile.attributeWrites().empty());
    EXPECT_FALSE(hostile.files.count(recordPath));
}

// The files of one power_supply entry, taken out (its driver not loaded
// yet) to be put back later.
std::map<std::string, std::string> takeOut(KernelEnv& env, const std::string& folder) {
    std::map<std::string, std::string> taken;
    for (auto it = env.files.begin(); it != env.files.end();) {
        if (it->first.rfind(folder + "/", 0) == 0) {
            taken.insert(*it);
            it = env.files.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Held at 67 (the user's 90 on record), power cut; the next boot starts the
// helper before the battery driver loads. The record is kept until the
// battery appears and gets 90 back, whichever comes first after that.
TEST(PowerSupplyThresholds, ARecordedBatteryThatIsNotThereYetIsHandedBackWhenItAppears) {
    struct Case {
        const char* name;
        std::function<void(PowerSupplyHardware&)> afterAppearing;
        std::int64_t end;  // the threshold after that
    };
    const std::vector<Case> cases{
        {"a power_supply change", [](PowerSupplyHardware& h) { h.recheckControls(); }, 90},
        // Handed back, then held again with 90, not 67, as the found value.
        {"a change, then a hold",
         [](PowerSupplyHardware& h) {
             h.recheckControls();
             ASSERT_TRUE(h.apply(output(true)));
         },
         67},
        {"a hand-back", [](PowerSupplyHardware& h) { ASSERT_TRUE(h.restoreNormal()); }, 90},
    };
    for (const auto& [name, afterAppearing, end] : cases) {
        SCOPED_TRACE(name);
        KernelEnv env;
        installEndThreshold(env);
        makeHardware(env)->apply(output(true));  // then SIGKILL
        ASSERT_EQ(env.number(bat + "/charge_control_end_threshold"), 67);
        auto battery = takeOut(env, bat);
        env.logLines.clear();

        auto restarted = makeHardware(env);
        EXPECT_EQ(env.logLines,
                  (std::vector<std::string>{
                      "Orvano helper: handing back the charge settings recorded before an "
                      "unclean stop",
                      "Orvano helper: BAT0 is not there yet; its recorded charge settings are "
                      "handed back when it appears",
                      "Orvano helper: control available: no (none)"}));
        // Handing back what is there succeeds and keeps the record.
        EXPECT_TRUE(restarted->restoreNormal());
        restarted->recheckControls();
        ASSERT_TRUE(env.files.count(recordPath));

        env.files.insert(battery.begin(), battery.end());  // the driver loads: 67
        // The system's own limit is the user's, not the one a crash left.
        EXPECT_EQ(powerSupplyChargeLimit(env, root, recordPath), 90);
        afterAppearing(*restarted);
        EXPECT_EQ(env.number(bat + "/charge_control_end_threshold"), end);
        if (end == 90) {
            EXPECT_FALSE(env.files.count(recordPath));
        } else {
            EXPECT_EQ(HandBackRecord::decode(env.files.at(recordPath)),
                      (std::vector<FoundSettings>{{"BAT0", 90, std::nullopt, std::nullopt}}));
            ASSERT_TRUE(restarted->restoreNormal());
            EXPECT_EQ(env.number(bat + "/charge_control_end_threshold"), 90);
        }
    }
}

TEST(PowerSupplyThresholds, AChangeByAnotherProgramBecomesTheNewNormal) {
    KernelEnv env;
    installEndThreshold(env, 85);
    auto hardware = makeHardware(env);
    ASSERT_TRUE(hardware->apply(output(true)));
    ASSERT_EQ(env.number(bat + "/charge_control_end_threshold"), 85);
    // The desktop's battery-health switch writes 80 meanwhile.
    env.files[bat + "/charge_control_end_threshold"] = "80\n";
    env.logLines.clear();
    env.writes.clear();
    ASSERT_TRUE(hardware->apply(output(true)));
    EXPECT_EQ(env.logLines,
              std::vector<std::string>{"Orvano helper: BAT0's charge thresholds were changed by "
                                       "another program; 80 is now normal"});
    EXPECT_EQ(env.attributeWrites(), Writes{});  // 80 already stops the charge: not fought
    EXPECT_TRUE(hardware->restoreNormal());
    EXPECT_EQ(env.number(bat + "/charge_control_end_threshold"), 80);
}

TEST(PowerSupplyThresholds, TwoBatteriesAreHeldAlikeEachAtItsOwnCharge) {
    KernelEnv env;
    env.load("families/thinkpad-dual");
    for (const char* name : {"BAT0", "BAT1"}) {  // a coreboot ThinkPad: thresholds only
        env.files[root + "/" + name + "/charge_behaviour"] = "[auto]\n";
    }
    auto hardware = makeHardware(env);
    ASSERT_TRUE(hardware->apply(output(true)));
    EXPECT_EQ(env.attributeWrites(), (Writes{"BAT0/charge_control_end_threshold=50",
                                             "BAT1/charge_control_end_threshold=83"}));
    EXPECT_EQ(HandBackRecord::decode(env.files.at(recordPath))->size(), 2u);
}

TEST(PowerSupplyThresholds, StatusAndSelfTestSayWhatTheMachineCanDo) {
    KernelEnv env;
    env.load("families/fixed-values");
    env.fixedValues[root + "/CMB0/charge_control_end_threshold"] = {80, 100};
    auto hardware = std::make_shared<PowerSupplyHardware>(
        env, nullptr, PowerSupplyHardware::Paths{root, ledRoot, "/no-lid", recordPath});
    EXPECT_EQ(hardware->limitation(),
              "This laptop can stop charging but can't run on battery while plugged in, so "
              "discharging to the limit isn't possible.");
    auto result = hardware->selfTest();
    EXPECT_FALSE(result.chargingInhibit);
    EXPECT_FALSE(result.adapterOff);
    EXPECT_EQ(result.notes,
              (std::vector<std::string>{
                  "Stopping charging didn't take effect.",
                  "This battery can't run the laptop while plugged in; discharging to the limit "
                  "isn't possible here.",
                  "The charge light didn't respond (optional, cosmetic).",
                  "This battery's driver accepts only some charge thresholds, so Orvano can't stop "
                  "charging at every level."}));
    EXPECT_EQ(hardware->limitation(),
              "This laptop can stop charging but can't run on battery while plugged in, so "
              "discharging to the limit isn't possible. This battery's driver accepts only some "
              "charge thresholds, so Orvano can't stop charging at every level.");
    EXPECT_EQ(env.number(root + "/CMB0/charge_control_end_threshold"), 100);
}

// A driver that takes only some values refuses the same value on every tick:
// it is tried once (three writes) and then left alone, so holding costs no
// writes and no journal lines each tick; a new charge is a new value to try.
TEST(PowerSupplyThresholds, ARefusedValueIsNotWrittenAgain) {
    KernelEnv env;
    env.load("families/fixed-values");
    const std::string end = root + "/CMB0/charge_control_end_threshold";
    env.fixedValues[end] = {80, 100};
    auto hardware = makeHardware(env);
    EXPECT_FALSE(hardware->apply(output(true)));
    EXPECT_EQ(env.attributeWrites(), Writes(3, "CMB0/charge_control_end_threshold=67"));

    env.writes.clear();
    env.logLines.clear();
    EXPECT_FALSE(hardware->apply(output(true)));
    EXPECT_TRUE(env.attributeWrites().empty());
    EXPECT_TRUE(env.logLines.empty());

    env.files[root + "/CMB0/capacity"] = "80\n";
    env.files[root + "/CMB0/energy_now"] = "57600000\n";
    EXPECT_TRUE(hardware->apply(output(true)));
    EXPECT_EQ(env.attributeWrites(), Writes{"CMB0/charge_control_end_threshold=80"});
}

// dell-laptop moves a threshold it doesn't like instead of refusing it. A
// hold keeps a gap it takes where it can; a value it moves is not written
// again, so a hold it can't take costs no writes (each one a firmware write),
// no record and no log lines on later ticks.
// A hand-back that did not take (the driver busy, another program writing at
// the same moment) is tried again on the next one: only a hold's values are
// remembered as refused, never the found ones handed back.
TEST(PowerSupplyThresholds, AFailedHandBackIsTriedAgain) {
    KernelEnv env;
    installEndThreshold(env);
    auto hardware = makeHardware(env);
    ASSERT_TRUE(hardware->apply(output(true)));
    ASSERT_EQ(env.number(bat + "/charge_control_end_threshold"), 67);
    env.ignoresWrites = true;
    EXPECT_FALSE(hardware->restoreNormal());
    env.ignoresWrites = false;
    EXPECT_TRUE(hardware->restoreNormal());
    EXPECT_EQ(env.number(bat + "/charge_control_end_threshold"), 90);
}

TEST(PowerSupplyThresholds, AValueTheDriverMovesIsNotWrittenAgain) {
    struct Case {
        const char* name;
        std::int64_t percent;
        std::int64_t start;  // as found, with the end at 90
        bool holds;
        Writes hold;
    };
    const std::vector<Case> cases{
        {"a start far enough below stays",
         70,
         50,
         true,
         {"BAT0/charge_types=Custom", "BAT0/charge_control_end_threshold=70"}},
        {"a start too close goes 5 below",
         70,
         68,
         true,
         {"BAT0/charge_types=Custom", "BAT0/charge_control_start_threshold=65",
          "BAT0/charge_control_end_threshold=70"}},
        // The driver's least start is 50: 47 is kept as 50.
        {"a charge below the driver's least end",
         52,
         50,
         false,
         {"BAT0/charge_types=Custom", "BAT0/charge_control_start_threshold=47"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelEnv env;
        env.load("families/dell");
        env.movesThresholds.insert(bat);
        env.files[bat + "/capacity"] = std::to_string(c.percent) + "\n";
        env.files[bat + "/charge_control_start_threshold"] = std::to_string(c.start) + "\n";
        const auto found = env.files;
        auto hardware = makeHardware(env);
        env.logLines.clear();
        EXPECT_EQ(hardware->apply(output(true)), c.holds);
        EXPECT_EQ(env.attributeWrites(), c.hold);
        ASSERT_TRUE(hardware->restoreNormal());  // as the controller does after a failed apply
        EXPECT_EQ(env.files, found);
        if (c.holds) {
            continue;
        }
        EXPECT_EQ(env.logLines,
                  std::vector<std::string>{"Orvano helper: " + bat +
                                           "/charge_control_start_threshold reads 50 after "
                                           "writing 47; not writing that value again"});
        for (int tick = 0; tick < 2; ++tick) {
            env.writes.clear();
            env.logLines.clear();
            EXPECT_FALSE(hardware->apply(output(true)));
            EXPECT_TRUE(hardware->restoreNormal());
            EXPECT_TRUE(env.writes.empty());  // no attribute and no record either
            EXPECT_TRUE(env.logLines.empty());
        }
        EXPECT_TRUE(hardware->limitation());
    }
}

TEST(PowerSupplyHardware, ControlFoundLaterIsTakenOnRecheck) {
    KernelEnv env;
    env.install();
    env.files.erase(behaviourPath);
    env.files.erase(bat + "/charge_control_end_threshold");
    auto hardware = makeHardware(env);
    ASSERT_FALSE(hardware->controlAvailable());
    hardware->recheckControls();
    EXPECT_EQ(env.logLines.size(), 1u);  // nothing changed: no new line
    // The driver module loads.
    env.files[behaviourPath] = "";
    env.refresh();
    hardware->recheckControls();
    EXPECT_TRUE(hardware->controlAvailable());
    EXPECT_EQ(env.logLines.back(),
              "Orvano helper: control available: yes (BAT0: charge_behaviour)");
    EXPECT_TRUE(hardware->apply(output(true)));
    EXPECT_EQ(env.behaviour, "inhibit-charge");
}

}  // namespace
}  // namespace orvano
