#pragma once

// Everything physical the controller reaches: the charging controls, the
// battery telemetry, the lid, the self test and the battery low-power mode.
// Implementations: FakeHardware (simulated, --dry-run and tests), SMCHardware.
//
// Every operation blocks until done and is called on the controller's thread
// only. None throws: a failure is false or an absent value.

#include <optional>
#include <string_view>

#include "OrvanoCore/BatteryInfo.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Protocol.hpp"

namespace orvano {

// The self test's notes on running from the battery while plugged in and on
// the charge light, shared by every implementation that drives them.
namespace SelfTestNotes {
inline constexpr std::string_view dischargeWorks = "Running on battery while plugged in works.";
inline constexpr std::string_view dischargeFailed =
    "Running on battery while plugged in didn't take effect.";
inline constexpr std::string_view lightWorks = "The charge light responds.";
inline constexpr std::string_view lightFailed =
    "The charge light didn't respond (optional, cosmetic).";
}  // namespace SelfTestNotes

class ChargeHardware {
  public:
    virtual ~ChargeHardware() = default;

    // Whether this machine exposes the charging controls; fixed for the
    // object's life.
    virtual bool controlAvailable() const = 0;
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
