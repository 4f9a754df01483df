#pragma once

// Hardware for a machine whose charging controls the helper cannot reach:
// control is unavailable, handing back always succeeds (there is nothing to
// hand back), and no telemetry is known. The daemon uses it outside dry runs
// until a real charge-control backend exists for the machine.

#include "OrvanoCore/ChargeHardware.hpp"

namespace orvano {

class NoControlHardware final : public ChargeHardware {
  public:
    bool controlAvailable() const override { return false; }
    bool apply(const ControlOutput&) override { return false; }
    bool restoreNormal() override { return true; }
    BatteryInfo batteryInfo() override { return {}; }
    bool lidClosed() override { return false; }
    SelfTestResult selfTest() override { return {}; }
    std::optional<bool> lowPowerBatteryProfile() override { return std::nullopt; }
    bool setLowPowerBatteryProfile(bool) override { return false; }
};

}  // namespace orvano
