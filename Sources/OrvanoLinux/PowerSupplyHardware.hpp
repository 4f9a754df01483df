#pragma once

// A ChargeHardware over Linux's power-supply class: the system battery's
// charge_behaviour attribute ("auto", "inhibit-charge", "force-discharge"),
// written with read-back and retries; idle sleep held off through Env; the
// battery low-power mode as the power-saver profile of power-profiles-daemon;
// telemetry through the power-supply property source.
//
// The charge thresholds (charge_control_start/end_threshold) are never
// written: they belong to the user and the operating system.
//
// Some drivers put charge_behaviour back to "auto" at boot or resume without
// telling anyone, so apply() reads the attribute every time instead of
// trusting what it wrote last.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/ChargeHardware.hpp"
#include "OrvanoCore/PowerProfiles.hpp"

namespace orvano {

class Env;
class HeldLock;

// What a charge_behaviour attribute shows: "auto [inhibit-charge] force-discharge".
struct ChargeBehaviours {
    std::vector<std::string> offered;    // every value, in the driver's order
    std::optional<std::string> current;  // the bracketed one

    bool offers(std::string_view value) const;
    // Absent when the text names no value at all.
    static std::optional<ChargeBehaviours> parse(std::string_view text);
};

class PowerSupplyHardware final : public ChargeHardware {
  public:
    static constexpr std::string_view defaultRoot = "/sys/class/power_supply";
    static constexpr std::string_view defaultLedRoot = "/sys/class/leds";
    static constexpr std::string_view attribute = "charge_behaviour";
    static constexpr std::string_view behaviourAuto = "auto";
    static constexpr std::string_view behaviourInhibit = "inhibit-charge";
    static constexpr std::string_view behaviourDischarge = "force-discharge";

    static constexpr std::string_view idleSleepReason = "Orvano is charging to your limit";
    // Pause after a failed write, and between self-test polls, seconds.
    static constexpr double retryPause = 0.1;
    static constexpr double pollInterval = 2.0;
    static constexpr int writeTries = 3;
    static constexpr int selfTestPolls = 20;

    // Whether the system battery under `root` offers both inhibit-charge and
    // force-discharge, which is what control needs.
    static bool offersControl(Env& env, const std::string& root = std::string(defaultRoot));

    // Finds the system battery and a charging light, and logs whether control
    // is available. `env` must outlive the object.
    PowerSupplyHardware(Env& env, std::unique_ptr<PowerProfiles> profiles,
                        std::string root = std::string(defaultRoot),
                        std::string ledRoot = std::string(defaultLedRoot),
                        std::string lidRoot = "/proc/acpi/button/lid");
    ~PowerSupplyHardware() override;

    bool controlAvailable() const override { return controlAvailable_; }
    bool apply(const ControlOutput& output) override;
    bool restoreNormal() override;
    BatteryInfo batteryInfo() override;
    bool lidClosed() override;
    SelfTestResult selfTest() override;
    std::optional<bool> lowPowerBatteryProfile() override;
    bool setLowPowerBatteryProfile(bool on) override;

    // State, for the daemon's diagnostics and for tests.
    const std::optional<std::string>& attributePath() const { return attributePath_; }
    bool ledAvailable() const { return led_.has_value(); }
    const std::optional<std::string>& ledFolder() const { return led_; }
    std::optional<ControlOutput> lastWritten() const { return lastWritten_; }
    bool holdsIdleSleepLock() const { return idleSleepLock_ != nullptr; }
    // The profile to go back to when the low-power mode is switched off;
    // absent when the helper has not switched it on.
    const std::optional<std::string>& profileBeforeLowPower() const { return profileBefore_; }

  private:
    std::optional<ChargeBehaviours> readBehaviours();
    bool ensure(std::string_view value);
    void setIdleSleepPrevented(bool on);
    std::optional<std::string> findChargingLed(const std::string& ledRoot);
    std::optional<std::string> ledTrigger();
    bool setLight(LEDState state);

    Env& env_;
    std::unique_ptr<PowerProfiles> profiles_;
    std::unique_ptr<BatteryPropertySource> source_;
    BatteryInfoReader reader_;
    std::optional<std::string> attributePath_;  // the system battery's charge_behaviour
    bool controlAvailable_ = false;
    std::optional<std::string> led_;               // folder of the charging light
    std::optional<std::string> ledTriggerBefore_;  // its trigger before we took it over
    std::optional<ControlOutput> lastWritten_;     // absent after a failed apply or restore
    std::unique_ptr<HeldLock> idleSleepLock_;
    std::optional<std::string> idleSleepFailure_;  // the cause last logged, until a lock is held
    std::optional<std::string> profileBefore_;
};

}  // namespace orvano
