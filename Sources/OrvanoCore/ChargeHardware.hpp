#pragma once

// Everything physical the controller reaches: the charging controls, the
// battery telemetry, the lid, the self test and the battery low-power mode.
// Implementations: FakeHardware (simulated, --dry-run and tests), SMCHardware,
// PowerSupplyHardware (Linux's power_supply class).
//
// Every operation blocks until done and is called on the controller's thread
// only. None throws: a failure is false or an absent value.

#include <optional>
#include <string>

#include "OrvanoCore/BatteryInfo.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Protocol.hpp"

namespace orvano {

class ChargeHardware {
  public:
    virtual ~ChargeHardware() = default;

    // Whether this machine exposes the charging controls. Changes only in
    // recheckControls().
    virtual bool controlAvailable() const = 0;
    // Whether the controls can also take the machine off the adapter. Without
    // it, discharging to the target is impossible and is never commanded or
    // reported.
    virtual bool canRunOnBattery() const = 0;
    // One sentence for the user on what this machine's control can't do;
    // absent when there is nothing to say (or no control at all).
    virtual std::optional<std::string> limitation() const = 0;
    // Looks for the controls again (a driver loaded late, a battery plugged
    // in); called on power-supply changes and while control is unavailable.
    virtual void recheckControls() = 0;
    // Puts all five outputs in force at once; true when they now are. Called
    // only when controlAvailable().
    virtual bool apply(const ControlOutput& output) = 0;
    // Hands charging back to the system (ControlOutput::normal); true when done.
    virtual bool restoreNormal() = 0;
    // Fresh telemetry; unknown values are absent.
    virtual BatteryInfo batteryInfo() = 0;
    virtual bool lidClosed() = 0;
    // Exercises the controls; may leave outputs changed (the caller restores).
    virtual SelfTestResult selfTest() = 0;
    // Whether the battery low-power mode is on; absent when it can't be told.
    virtual std::optional<bool> lowPowerBatteryProfile() = 0;
    virtual bool setLowPowerBatteryProfile(bool on) = 0;
};

}  // namespace orvano
