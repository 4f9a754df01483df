#pragma once

// The simulated machine, plus a record of every low-power switch and a
// switch that can be told to fail.

#include <vector>

#include "OrvanoCore/FakeHardware.hpp"

namespace orvano {

class LowPowerSwitchHardware : public FakeHardware {
  public:
    bool lowPowerSetSucceeds = true;
    std::vector<bool> lowPowerSets;

    bool setLowPowerBatteryProfile(bool on) override {
        lowPowerSets.push_back(on);
        if (!lowPowerSetSucceeds) {
            return false;
        }
        return FakeHardware::setLowPowerBatteryProfile(on);
    }
};

}  // namespace orvano
