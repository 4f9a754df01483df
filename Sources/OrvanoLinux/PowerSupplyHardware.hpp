#pragma once

// A ChargeHardware over Linux's power_supply class. Each system battery is
// driven by the method it offers (ChargeControlProbe): charge_behaviour
// ("auto", "inhibit-charge", "force-discharge"), or the charge thresholds,
// where stopping the charge means lowering the end threshold to the present
// charge. Two batteries are driven alike: holding only one would let the
// other fill. Every write is read back and retried; idle sleep is held off
// through Env; the battery low-power mode is the power-saver profile of
// power-profiles-daemon; telemetry is the combined battery of
// PowerSupplySource, read from the same folders that are written.
//
// Handing back restores what was there: "auto" for charge_behaviour, and for
// thresholds the values (and charge type) found when control began, which
// are recorded in a file before the first change and handed back from it at
// the next start after a crash (HandBackRecord). A recorded battery that is
// not there yet (its driver loads late) keeps its entry, in memory and in the
// record, and is handed back when it appears, before anything holds it. A
// threshold changed by another program while Orvano controls becomes the new
// normal. The charging light's trigger before Orvano took the light, and the
// power profile before it switched to power-saver, are recorded the same way. charge_behaviour is
// handed back on every battery that shows another value, whether or not control as a whole is
// available at that moment.
//
// Some drivers put charge_behaviour back to "auto" at boot or resume without
// telling anyone, so apply() reads the attributes every time instead of
// trusting what it wrote last.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/ChargeHardware.hpp"
#include "OrvanoCore/IdleSleepHold.hpp"
#include "OrvanoCore/PowerProfiles.hpp"
#include "OrvanoLinux/ChargeControlProbe.hpp"
#include "OrvanoLinux/HandBackRecord.hpp"

namespace orvano {

class Env;
class HeldLock;

// The charging light: the first "<device>:charging" folder in `ledRoot`
// (normally /sys/class/leds) with a trigger and a brightness; absent when
// the machine has none.
std::optional<std::string> findChargingLight(Env& env, const std::string& ledRoot);

class PowerSupplyHardware final : public ChargeHardware {
  public:
    struct Paths {
        std::string root = std::string(powerSupplyRoot);
        std::string ledRoot = "/sys/class/leds";
        std::string lidRoot = "/proc/acpi/button/lid";
        // The hand-back record; its folder is created when needed.
        std::string statePath = std::string(HandBackRecord::defaultPath);
    };

    static constexpr std::string_view idleSleepReason = "Orvano is charging to your limit";
    // Pause after a failed write, seconds.
    static constexpr double retryPause = 0.1;
    static constexpr int writeTries = 3;
    // Least gap between the start and end thresholds a hold writes, percent.
    static constexpr std::int64_t thresholdGap = 5;

    // Whether every system battery under `root` offers a charge control.
    static bool offersControl(Env& env, const std::string& root = std::string(powerSupplyRoot));

    // Probes the batteries, finds a charging light, logs whether control is
    // available, and hands back any settings a record left by an unclean
    // stop names, before anything else. `env` must outlive the object.
    PowerSupplyHardware(Env& env, std::unique_ptr<PowerProfiles> profiles, Paths paths);
    PowerSupplyHardware(Env& env, std::unique_ptr<PowerProfiles> profiles);
    ~PowerSupplyHardware() override;

    bool controlAvailable() const override { return control_.available(); }
    bool canRunOnBattery() const override { return control_.runsOnBattery(); }
    std::optional<std::string> limitation() const override;
    void recheckControls() override;
    bool apply(const ControlOutput& output) override;
    bool restoreNormal() override;
    BatteryInfo batteryInfo() override;
    bool lidClosed() override;
    SelfTestResult selfTest() override;
    std::optional<bool> lowPowerBatteryProfile() override;
    bool setLowPowerBatteryProfile(bool on) override;

    // State, for the daemon's diagnostics and for tests.
    const MachineControl& control() const { return control_; }
    bool ledAvailable() const { return led_.has_value(); }
    const std::optional<std::string>& ledFolder() const { return led_; }
    std::optional<ControlOutput> lastWritten() const { return lastWritten_; }
    bool holdsIdleSleepLock() const { return idleSleep_.held(); }
    // The profile to go back to when the low-power mode is switched off;
    // absent when the helper has not switched it on.
    const std::optional<std::string>& profileBeforeLowPower() const { return profileBefore_; }

  private:
    friend class PowerSupplySelfTestRig;

    // A threshold battery's settings as they are, or as wanted.
    struct Thresholds {
        std::int64_t end = 100;
        std::optional<std::int64_t> start;
        std::optional<std::string> type;
        bool operator==(const Thresholds&) const = default;
    };
    // What Orvano knows of a threshold battery it has changed.
    struct Held {
        Thresholds found;                   // normal: handed back at the end
        std::optional<Thresholds> written;  // as left by our last change
        // Read from a record left by an unclean stop and not handed back yet.
        bool recorded = false;
    };

    void logControl();
    std::optional<std::string> current(const std::string& path, bool bracketed);
    // Writes `value` until it reads back, at most writeTries times. A hold's
    // threshold (`holding`) that the driver refused or moved before is not
    // tried again; a hand-back is always tried, and never remembered as
    // refused: the values handed back are the driver's own.
    bool ensure(const std::string& path, std::string_view value, bool bracketed,
                bool holding = false);
    // Whether the driver refused (or moved) `value` for the threshold at `path`.
    bool refused(const std::string& path, std::string_view value) const;
    bool ensureBehaviour(const BatteryControl& battery, std::string_view value);
    std::optional<Thresholds> readThresholds(const SupplyFolder& battery, bool start, bool type);
    // `holding`: selecting a hold (the charge type first); else handing the
    // found settings back (the charge type last).
    bool writeThresholds(const SupplyFolder& battery, const Thresholds& from, const Thresholds& to,
                         bool holding);
    bool holdThresholds(const BatteryControl& battery, bool inhibit);
    bool saveRecord();
    // Rewrites the record with what is left to hand back, or removes it.
    void updateRecord();
    void handBackRecorded();
    // Hands back the found thresholds of every held battery, or only of those
    // a record left. A battery not there keeps its entry (and the record) for
    // later and is no failure; the record goes once nothing is left.
    bool handBackThresholds(bool onlyRecorded);
    bool handBackBehaviours();
    void handBackStray();
    bool setCharging(bool inhibit, bool adapterOff);
    void setIdleSleepPrevented(bool on);
    std::optional<std::string> findChargingLed(const std::string& ledRoot);
    std::optional<std::string> ledTrigger();
    bool setLight(LEDState state);

    Env& env_;
    std::unique_ptr<PowerProfiles> profiles_;
    Paths paths_;
    std::unique_ptr<BatteryPropertySource> source_;
    BatteryInfoReader reader_;
    MachineControl control_;
    std::map<std::string, Held> held_;  // by battery name
    // charge_behaviour files written with anything but "auto" since the last
    // hand-back: handed back even when a later probe no longer sees them.
    std::set<std::string> behaviourWritten_;
    // "path=value" of each threshold the driver refused (EINVAL) on every
    // try, or took and kept as another value. A driver that takes only some
    // values refuses the same one again: it is not written again, so a hold
    // that cannot be had costs no writes, no record and no log lines on each
    // tick. At most 101 values per attribute.
    std::set<std::string> refusedThresholds_;
    std::optional<std::string> led_;  // folder of the charging light
    // Its trigger before we took it over; recorded, so a helper started after
    // a crash gives it back too.
    std::optional<std::string> ledTriggerBefore_;
    std::optional<ControlOutput> lastWritten_;  // absent after a failed apply or restore
    IdleSleepHold idleSleep_;
    std::optional<std::string> profileBefore_;  // recorded like the light's trigger
    bool profileRecorded_ = false;  // profileBefore_ came from a crashed helper's record
};

}  // namespace orvano
