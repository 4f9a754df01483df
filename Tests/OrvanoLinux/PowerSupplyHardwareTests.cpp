#include "OrvanoLinux/PowerSupplyHardware.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "OrvanoCore/HelperController.hpp"
#include "Support/FakePowerSupply.hpp"

namespace orvano {
namespace {

using KernelEnv = FakePowerSupplyEnv;
const std::string root = KernelEnv::root;
const std::string ledRoot = KernelEnv::ledRoot;
const std::string bat = KernelEnv::battery;
const std::string behaviourPath = KernelEnv::behaviourPath;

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
    return std::make_unique<PowerSupplyHardware>(env, std::move(owned), root, ledRoot,
                                                 "/proc/acpi/button/lid");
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

std::vector<std::string> failedTries() {
    std::vector<std::string> lines;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        lines.push_back("Orvano helper: write to " + behaviourPath + " failed (try " +
                        std::to_string(attempt) + " of 3)");
    }
    return lines;
}

TEST(ChargeBehaviours, Parse) {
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
        {"[] auto", {"[]", "auto"}, std::nullopt},
    };
    for (const auto& [text, offered, current] : cases) {
        SCOPED_TRACE(text);
        auto parsed = ChargeBehaviours::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->offered, offered);
        EXPECT_EQ(parsed->current, current);
    }
    EXPECT_EQ(ChargeBehaviours::parse(" \n"), std::nullopt);
}

TEST(PowerSupplyHardware, ProbeAndControlAvailable) {
    struct Case {
        const char* name;
        std::function<void(KernelEnv&)> adjust;
        bool control;
        const char* line;
    };
    const std::vector<Case> cases{
        {"ThinkPad-like battery", nullptr, true, "Orvano helper: control available: yes (BAT0)"},
        {"driver without force-discharge",
         [](KernelEnv& e) {
             e.offered = {"auto", "inhibit-charge"};
         },
         false, "Orvano helper: control available: no (BAT0)"},
        {"no charge_behaviour", [](KernelEnv& e) { e.files.erase(behaviourPath); }, false,
         "Orvano helper: control available: no (BAT0)"},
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
    };
    const std::vector<Case> cases{
        {"driver rejects the value (EINVAL)", [](KernelEnv& e) { e.refusesEverything = true; }},
        {"battery refuses to change", [](KernelEnv& e) { e.ignoresWrites = true; }},
    };
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        KernelEnv env;
        env.install();
        auto hardware = makeHardware(env);
        spoil(env);
        env.logLines.clear();
        EXPECT_FALSE(hardware->apply(output(true)));
        EXPECT_EQ(env.logLines, failedTries());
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

    env.idleInhibitorAvailable = false;  // no logind: control goes on without the lock
    EXPECT_TRUE(hardware->apply(output(false, false, true)));
    EXPECT_FALSE(hardware->holdsIdleSleepLock());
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
        {"no charge_behaviour",
         [](KernelEnv& e) { e.files.erase(behaviourPath); },
         false,
         {false,
          false,
          false,
          {"This laptop's battery driver offers no charge_behaviour attribute."}},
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
            if (env.files.count(behaviourPath)) {
                env.refresh();
            }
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

    // A switch that does not read back is a failure.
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
         limit(80), "auto", ChargeStatus::normal, true, failedTries()},
        {"driver without force-discharge",
         [](KernelEnv& e) {
             e.percent = 90;
             e.offered = {"auto", "inhibit-charge"};
             e.refresh();
         },
         limit(80, true), "auto", ChargeStatus::discharging, false},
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

}  // namespace
}  // namespace orvano
