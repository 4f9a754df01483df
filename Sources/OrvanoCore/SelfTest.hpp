#pragma once

// The hardware self test, written once for every kind of charge hardware.
//
// The routine is the story (plug-in check, charge inhibit watched for up to
// 20 polls of 2 s, adapter off watched the same way, the light, one log line,
// hand back); a SelfTestRig is what a piece of hardware lends it: its battery
// reading and its controls as small operations. The routine sleeps and logs
// through Env, so tests run it on a hand-driven clock.

#include "OrvanoCore/BatteryInfo.hpp"
#include "OrvanoCore/Protocol.hpp"

namespace orvano {

class Env;

class SelfTestRig {
  public:
    virtual ~SelfTestRig() = default;

    // False when the controls cannot be reached at all; nothing else is done.
    virtual bool reachable() = 0;
    virtual BatteryInfo readBattery() = 0;
    // Stops charging; true when the setting is now in force.
    virtual bool stopCharging() = 0;
    virtual void allowCharging() = 0;
    // Whether these controls can take the machine off the adapter at all.
    virtual bool offersRunOnBattery() = 0;
    // Runs the machine from the battery although the charger is plugged in;
    // true when the setting is now in force.
    virtual bool runOnBattery() = 0;
    virtual void runOnAdapter() = 0;
    // Colours the charging light, checks that it took, and puts it back; true
    // when it responded.
    virtual bool checkLight() = 0;
    virtual void restoreNormal() = 0;
};

namespace SelfTest {

inline constexpr double pollInterval = 2.0;  // seconds
inline constexpr int polls = 20;
// A poll passes the inhibit check at or below this charge current, amperes.
inline constexpr double stoppedAmperes = 0.05;

}  // namespace SelfTest

SelfTestResult runSelfTest(SelfTestRig& rig, Env& env);

}  // namespace orvano
