/*
 * Implements the simulated hardware's charging commands by appending each one to a bounded call
 * record and answering from the owner's fields. lastApplied reads that same record, newest call
 * first.
 */
#include "OrvanoCore/FakeHardware.hpp"

namespace orvano {

void FakeHardware::record(Call call) {
    // When the record already holds callsKept entries or more, just enough of the oldest are
    // erased that callsKept remain after the push; e.g. 5 held with callsKept 5 erases one, then
    // the new call makes 5 again.
    if (calls.size() >= callsKept) {
        // One small move per call; the record stays a plain vector for its
        // readers.
        calls.erase(calls.begin(),
                    calls.begin() + static_cast<std::ptrdiff_t>(calls.size() - callsKept + 1));
    }
    calls.push_back(std::move(call));
}

bool FakeHardware::apply(const ControlOutput& output) {
    record(Call::apply(output));
    return applySucceeds;
}

bool FakeHardware::restoreNormal() {
    record(Call::restoreNormal());
    return restoreSucceeds;
}

SelfTestResult FakeHardware::selfTest() {
    return SelfTestResult{true, true, true, {"Simulated self test."}};
}

std::optional<bool> FakeHardware::lowPowerBatteryProfile() {
    ++lowPowerReads;
    return lowPowerProfile;
}

bool FakeHardware::setLowPowerBatteryProfile(bool on) {
    lowPowerProfile = on;
    return true;
}

std::optional<ControlOutput> FakeHardware::lastApplied() const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (const auto* applied = std::get_if<Call::Apply>(&it->kind)) {
            return applied->output;
        }
    }
    return std::nullopt;
}

BatteryInfo FakeHardware::defaultInfo() {
    BatteryInfo info;
    info.percent = 50;
    info.temperatureC = 30.0;
    info.pluggedIn = true;
    info.isCharging = false;
    return info;
}

}  // namespace orvano
