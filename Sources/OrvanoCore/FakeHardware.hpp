#pragma once

// A simulated machine: answers from plain fields its owner sets and records
// the charging commands it receives. Used under --dry-run and in tests; it
// never touches the machine.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "OrvanoCore/ChargeHardware.hpp"

namespace orvano {

class FakeHardware : public ChargeHardware {
  public:
    // One charging command received: apply(output) or restoreNormal.
    struct Call {
        struct Apply {
            ControlOutput output;
            bool operator==(const Apply&) const = default;
        };
        struct RestoreNormal {
            bool operator==(const RestoreNormal&) const = default;
        };
        using Kind = std::variant<Apply, RestoreNormal>;

        Kind kind;

        static Call apply(const ControlOutput& output) { return {Apply{output}}; }
        static Call restoreNormal() { return {RestoreNormal{}}; }

        bool operator==(const Call&) const = default;
    };

    // Fields, all free for the owner to read and write. The first is what
    // controlAvailable() answers (a field cannot share the operation's name).
    bool controlAvailableValue = true;
    BatteryInfo info = defaultInfo();
    bool lid = false;
    std::vector<Call> calls;
    bool restoreSucceeds = true;
    bool lowPowerProfile = false;
    std::int64_t lowPowerReads = 0;
    bool applySucceeds = true;
    // What canRunOnBattery() and limitation() answer.
    bool runsOnBattery = true;
    std::optional<std::string> limitationText;
    std::int64_t rechecks = 0;

    bool controlAvailable() const override { return controlAvailableValue; }
    bool canRunOnBattery() const override { return runsOnBattery; }
    std::optional<std::string> limitation() const override { return limitationText; }
    void recheckControls() override { ++rechecks; }
    // Records the call, also when it reports failure.
    bool apply(const ControlOutput& output) override;
    bool restoreNormal() override;
    BatteryInfo batteryInfo() override { return info; }
    bool lidClosed() override { return lid; }
    SelfTestResult selfTest() override;
    std::optional<bool> lowPowerBatteryProfile() override;
    bool setLowPowerBatteryProfile(bool on) override;

    // The output of the most recent apply call (whatever restoreNormal calls
    // came after it); absent when there was none.
    std::optional<ControlOutput> lastApplied() const;

    // 50 percent, 30.0 degrees, plugged in, not charging, nothing else known.
    static BatteryInfo defaultInfo();
};

}  // namespace orvano
