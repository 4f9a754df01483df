#pragma once

// The real ChargeHardware: charging controlled through SMC keys, written with
// read-back and retries; idle sleep held off through Env; battery telemetry
// from a BatteryInfoReader of its own; the battery low-power mode through the
// power-management tool.
//
// Two kinds of machine are told apart at creation by the keys the SMC exposes
// (the charge gate): the classic charge-inhibit key, or the charge window.
// Without an SMC (always on Linux) there is no control; telemetry still works.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/ChargeHardware.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/SMC.hpp"

namespace orvano {

class Env;
class HeldLock;

enum class ChargeGate { classic, range };

template <>
struct EnumStrings<ChargeGate> {
    static constexpr std::array cases{
        std::pair{ChargeGate::classic, std::string_view("classic")},
        std::pair{ChargeGate::range, std::string_view("range")},
    };
};

class SMCHardware final : public ChargeHardware {
  public:
    // What idle sleep is held off as, shown to the user by the system.
    static constexpr std::string_view idleSleepReason = "Orvano is charging to your limit";
    // Pause after a failed key write, seconds.
    static constexpr double retryPause = 0.1;
    static constexpr int writeTries = 3;

    // Battery entries from `source`; opens the SMC through `env` (one
    // connection for control, a second for the reader's sensors) and logs
    // whether control is available. `env` must outlive the object.
    SMCHardware(Env& env, std::unique_ptr<BatteryPropertySource> source);
    // As above with the Linux power-supply source at its default folders.
    explicit SMCHardware(Env& env);
    ~SMCHardware() override;

    bool controlAvailable() const override { return controlAvailable_; }
    // Both gates come with the adapter key, which control requires.
    bool canRunOnBattery() const override { return true; }
    std::optional<std::string> limitation() const override { return std::nullopt; }
    // The gate is fixed for the object's life.
    void recheckControls() override {}
    bool apply(const ControlOutput& output) override;
    bool restoreNormal() override;
    BatteryInfo batteryInfo() override;
    bool lidClosed() override;
    SelfTestResult selfTest() override;
    std::optional<bool> lowPowerBatteryProfile() override;
    bool setLowPowerBatteryProfile(bool on) override;

    // State, for the daemon's diagnostics and for tests.
    std::optional<ChargeGate> gate() const { return gate_; }
    bool ledAvailable() const { return ledAvailable_; }
    std::optional<std::int64_t> heldAt() const { return heldAt_; }
    std::optional<ControlOutput> lastWritten() const { return lastWritten_; }
    bool ledTouched() const { return ledTouched_; }
    bool holdsIdleSleepLock() const { return idleSleepLock_ != nullptr; }

  private:
    friend class SMCSelfTestRig;

    std::optional<ChargeGate> detectGate();
    bool ensure(std::string_view key, std::span<const std::uint8_t> bytes);
    bool setInhibit(bool on);
    void setIdleSleepPrevented(bool on);
    void releaseInhibit();

    Env& env_;
    std::unique_ptr<BatteryPropertySource> source_;
    BatteryInfoReader reader_;
    std::unique_ptr<SMC> smc_;
    std::optional<ChargeGate> gate_;
    std::optional<std::int64_t> heldAt_;  // window top last set (range gate)
    bool controlAvailable_ = false;
    bool ledAvailable_ = false;
    std::optional<ControlOutput> lastWritten_;  // absent after a failed apply or restore
    bool ledTouched_ = false;                   // we coloured the light and have not handed it back
    std::unique_ptr<HeldLock> idleSleepLock_;
    std::optional<std::string> idleSleepFailure_;  // the cause last logged, until a lock is held
};

}  // namespace orvano
