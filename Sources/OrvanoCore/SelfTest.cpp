#include "OrvanoCore/SelfTest.hpp"

#include <string>

#include "OrvanoCore/Env.hpp"

namespace orvano {

namespace {

// Polls the battery until `passes` holds or the polls run out.
template <class Passes>
bool watch(SelfTestRig& rig, Env& env, Passes passes) {
    for (int poll = 0; poll < SelfTest::polls; ++poll) {
        env.sleepFor(SelfTest::pollInterval);
        if (passes(rig.readBattery())) {
            return true;
        }
    }
    return false;
}

}  // namespace

SelfTestResult runSelfTest(SelfTestRig& rig, Env& env) {
    SelfTestResult result;
    // 1. Controls out of reach: nothing to test.
    if (!rig.reachable()) {
        result.notes = {"Couldn't reach the battery's charging controls."};
        return result;
    }
    // 2. Neither check means anything on battery power.
    auto battery = rig.readBattery();
    if (!battery.pluggedIn) {
        rig.restoreNormal();
        result.notes = {"Plug in the charger, then run the self test again."};
        return result;
    }

    // 3. Charge inhibit: with the battery charging, wait for the current to
    //    stop; otherwise only the setting can be checked.
    bool wasCharging = battery.isCharging;
    bool ok = rig.stopCharging();
    bool inhibitWorks = false;
    std::string inhibitNote = "Stopping charging didn't take effect.";
    if (wasCharging && ok) {
        inhibitWorks = watch(rig, env, [](const BatteryInfo& now) {
            return !now.isCharging || !now.amperageA || *now.amperageA <= SelfTest::stoppedAmperes;
        });
        if (inhibitWorks) {
            inhibitNote = "Stopping charging works.";
        }
    } else if (!wasCharging && ok) {
        inhibitWorks = true;
        inhibitNote =
            "Stopping charging works (the battery wasn't charging, so only the setting was "
            "checked).";
    }
    rig.allowCharging();

    // 4. Adapter off: the battery must start to deliver current although the
    //    charger is plugged in.
    bool adapterWorks = false;
    std::string adapterNote = "Running on battery while plugged in didn't take effect.";
    if (!rig.offersRunOnBattery()) {
        adapterNote =
            "This battery can't run the laptop while plugged in; discharging to the "
            "limit isn't possible here.";
    } else {
        if (rig.runOnBattery()) {
            adapterWorks = watch(rig, env, [](const BatteryInfo& now) {
                return now.amperageA && *now.amperageA < 0;
            });
        }
        rig.runOnAdapter();
        if (adapterWorks) {
            adapterNote = "Running on battery while plugged in works.";
        }
    }

    // 5. The light.
    bool ledWorks = rig.checkLight();

    // Appended piece by piece: GCC 12 reports a false array-bounds error on
    // the chained operator+ form once a precompiled header is in use.
    std::string line = "Orvano helper: self test inhibit=";
    line += inhibitWorks ? '1' : '0';
    line += " adapter=";
    line += adapterWorks ? '1' : '0';
    line += " led=";
    line += ledWorks ? '1' : '0';
    env.log(line);
    rig.restoreNormal();

    result.chargingInhibit = inhibitWorks;
    result.adapterOff = adapterWorks;
    result.led = ledWorks;
    result.notes = {inhibitNote, adapterNote,
                    ledWorks ? "The charge light responds."
                             : "The charge light didn't respond (optional, cosmetic)."};
    return result;
}

}  // namespace orvano
