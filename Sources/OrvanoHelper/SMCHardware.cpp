/*
 * Drives charging through SMC keys. The constructor picks the charge gate once; apply() writes the
 * inhibit, adapter and light keys for a ControlOutput; restoreNormal() hands them back. Every
 * control write goes through ensure(), which skips a key already holding the wanted bytes and
 * otherwise writes, reads back and retries. lastWritten_, heldAt_ and ledTouched_ carry what was
 * written across calls, so repeated ticks avoid needless writes.
 */
#include "OrvanoHelper/SMCHardware.hpp"

#include <algorithm>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/SelfTest.hpp"
#include "OrvanoHelper/LowPowerTool.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"

namespace orvano {

namespace {

// False when the read failed; otherwise the lengths must match too, so a 4-byte value never equals
// a 1-byte one.
bool sameBytes(const std::optional<SMC::Bytes>& value, std::span<const std::uint8_t> bytes) {
    return value && std::equal(value->begin(), value->end(), bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> ledBytes(LEDState state) {
    switch (state) {
        case LEDState::green:
            return SMCKeys::ledGreen;
        case LEDState::orange:
            return SMCKeys::ledOrange;
        case LEDState::system:
            break;
    }
    return SMCKeys::ledSystem;
}

}  // namespace

SMCHardware::SMCHardware(Env& env, std::unique_ptr<BatteryPropertySource> source)
    : env_(env), source_(std::move(source)), reader_(env, *source_), smc_(SMC::open(env)) {
    gate_ = detectGate();
    // detectGate returns a value only when smc_ is open, so this hasKey never runs on a null SMC;
    // the light check needs its own null test.
    controlAvailable_ = gate_.has_value() && smc_->hasKey(SMCKeys::adapterInhibit);
    ledAvailable_ = smc_ && smc_->hasKey(SMCKeys::led);
    env_.log(std::string("Orvano helper: control available: ") +
             (controlAvailable_ ? "yes" : "no") + " (" +
             std::string(gate_ ? toString(*gate_) : "none") + ")");
}

SMCHardware::SMCHardware(Env& env) : SMCHardware(env, std::make_unique<PowerSupplySource>(env)) {}

SMCHardware::~SMCHardware() = default;

std::optional<ChargeGate> SMCHardware::detectGate() {
    if (!smc_) {
        return std::nullopt;
    }
    // When the classic key exists it wins, and the window keys are never probed.
    if (smc_->hasKey(SMCKeys::chargeInhibit)) {
        return ChargeGate::classic;
    }
    auto upper = smc_->read(SMCKeys::rangeUpper);
    auto lower = smc_->read(SMCKeys::rangeLower);
    auto mode = smc_->read(SMCKeys::rangeMode);
    // Each bound must read as exactly 4 bytes and the mode as 1; any missing or differently sized
    // key means no gate at all.
    if (!upper || upper->size() != 4 || !lower || lower->size() != 4 || !mode ||
        mode->size() != 1) {
        return std::nullopt;
    }
    // Writing the mode's own value back proves the window can be driven.
    if (!smc_->write(SMCKeys::rangeMode, *mode)) {
        return std::nullopt;
    }
    return ChargeGate::range;
}

bool SMCHardware::ensure(std::string_view key, std::span<const std::uint8_t> bytes) {
    if (!smc_) {
        return false;
    }
    // A key already holding the wanted bytes costs one read and no write.
    if (sameBytes(smc_->read(key), bytes)) {
        return true;
    }
    for (int attempt = 1; attempt <= writeTries; ++attempt) {
        // A write counts only when the read-back matches, so a write the SMC accepts but ignores
        // is retried; after writeTries failures the caller gets false.
        if (smc_->write(key, bytes) && sameBytes(smc_->read(key), bytes)) {
            return true;
        }
        env_.log("Orvano helper: write to " + std::string(key) + " failed (try " +
                 std::to_string(attempt) + " of 3)");
        env_.sleepFor(retryPause);
    }
    return false;
}

bool SMCHardware::setInhibit(bool on) {
    if (!gate_) {
        return false;
    }
    if (*gate_ == ChargeGate::classic) {
        return ensure(SMCKeys::chargeInhibit, on ? SMCKeys::inhibitOn : SMCKeys::inhibitOff);
    }
    if (!on) {
        heldAt_.reset();
        return ensure(SMCKeys::rangeMode, SMCKeys::rangeOff);
    }
    // Stopping the charge on the window gate means holding the battery in a
    // window 2 points wide whose top is the present percentage.
    auto percent = reader_.read().percent;
    if (!percent) {
        // Without a known percentage no window can be placed, so the window is switched off
        // instead.
        return ensure(SMCKeys::rangeMode, SMCKeys::rangeOff);
    }
    auto top = ChargeRange::upper(*percent);
    // Same top as last time and the SMC still shows the window on with that upper bound: nothing
    // is written.
    if (heldAt_ == top && sameBytes(smc_->read(SMCKeys::rangeMode), SMCKeys::rangeOn) &&
        sameBytes(smc_->read(SMCKeys::rangeUpper), ChargeRange::bytes(top))) {
        return true;
    }
    // The mode goes off first so the bounds are never live while half written; the lower bound is
    // the top minus 2, and the chain stops at the first key that fails.
    if (ensure(SMCKeys::rangeMode, SMCKeys::rangeOff) &&
        ensure(SMCKeys::rangeUpper, ChargeRange::bytes(top)) &&
        ensure(SMCKeys::rangeLower, ChargeRange::bytes(top - 2)) &&
        ensure(SMCKeys::rangeMode, SMCKeys::rangeOn)) {
        heldAt_ = top;
        return true;
    }
    // After any failure the window is switched off and the held top forgotten, leaving charging
    // unheld rather than in a partly written window.
    ensure(SMCKeys::rangeMode, SMCKeys::rangeOff);
    heldAt_.reset();
    return false;
}

void SMCHardware::setIdleSleepPrevented(bool on) {
    if (on && !idleSleepLock_) {
        // Where nothing can hold idle sleep off, no lock is held; a later
        // apply tries again. Each new cause is logged once, not on every tick.
        auto lock = env_.preventIdleSleep(std::string(idleSleepReason));
        if (lock) {
            idleSleepLock_ = std::move(*lock);
            idleSleepFailure_.reset();
        } else if (idleSleepFailure_ != lock.error().description) {
            idleSleepFailure_ = lock.error().description;
            env_.log("Orvano helper: " + *idleSleepFailure_);
        }
    } else if (!on) {
        idleSleepLock_.reset();
    }
}

bool SMCHardware::apply(const ControlOutput& output) {
    if (!controlAvailable_) {
        return false;
    }
    if (!setInhibit(output.inhibitCharging)) {
        // Clearing lastWritten_ on failure means the next apply cannot treat the light as
        // unchanged, so it rewrites it.
        lastWritten_.reset();
        return false;
    }
    if (!ensure(SMCKeys::adapterInhibit,
                output.adapterOff ? SMCKeys::adapterOff : SMCKeys::adapterOn)) {
        lastWritten_.reset();
        return false;
    }
    bool lightUnchanged = lastWritten_ && lastWritten_->led == output.led;
    // The light is written only when it differs from the last successful apply, and a request for
    // the system colour is skipped unless we coloured it earlier, so a light never touched stays
    // the system's.
    if (ledAvailable_ && !lightUnchanged && (output.led != LEDState::system || ledTouched_)) {
        // The light is cosmetic: one plain write, a failure is ignored.
        if (smc_->write(SMCKeys::led, ledBytes(output.led))) {
            ledTouched_ = output.led != LEDState::system;
        }
    }
    setIdleSleepPrevented(output.preventIdleSleep);
    lastWritten_ = output;
    return true;
}

bool SMCHardware::restoreNormal() {
    setIdleSleepPrevented(false);
    if (!smc_) {
        return !controlAvailable_;
    }
    // By which keys exist, not by gate, so both kinds of machine are cleaned
    // the same way. The window bounds keep their values.
    bool chargeOK = true;
    if (smc_->hasKey(SMCKeys::chargeInhibit)) {
        chargeOK = ensure(SMCKeys::chargeInhibit, SMCKeys::inhibitOff);
    }
    if (smc_->hasKey(SMCKeys::rangeMode)) {
        // Both keys are tried even when the first fails; placing ensure first in the && keeps it
        // running.
        chargeOK = ensure(SMCKeys::rangeMode, SMCKeys::rangeOff) && chargeOK;
    }
    heldAt_.reset();
    bool adapterOK = ensure(SMCKeys::adapterInhibit, SMCKeys::adapterOn);
    if (ledTouched_ && smc_->write(SMCKeys::led, SMCKeys::ledSystem)) {
        ledTouched_ = false;
    }
    // Without control the result is true whatever the writes above returned, and lastWritten_ is
    // left as it was.
    if (!controlAvailable_) {
        return true;
    }
    if (chargeOK && adapterOK) {
        // Recording the normal output lets the next apply compare against it: a following output
        // that also asks for the system colour does not rewrite the light.
        lastWritten_ = ControlOutput::normal;
    } else {
        env_.log("Orvano helper: restoring normal charging failed, will retry");
        lastWritten_.reset();
    }
    return chargeOK && adapterOK;
}

BatteryInfo SMCHardware::batteryInfo() {
    return reader_.read();
}

bool SMCHardware::lidClosed() {
    return reader_.lidClosed();
}

void SMCHardware::releaseInhibit() {
    if (gate_ == ChargeGate::range) {
        heldAt_.reset();
        ensure(SMCKeys::rangeMode, SMCKeys::rangeOff);
    } else if (gate_ == ChargeGate::classic) {
        ensure(SMCKeys::chargeInhibit, SMCKeys::inhibitOff);
    }
}

// The SMC's controls as the self test drives them.
class SMCSelfTestRig final : public SelfTestRig {
  public:
    explicit SMCSelfTestRig(SMCHardware& hardware) : hw_(hardware) {}

    bool reachable() override { return hw_.smc_ != nullptr; }
    BatteryInfo readBattery() override { return hw_.reader_.read(); }
    bool stopCharging() override { return hw_.setInhibit(true); }
    void allowCharging() override { hw_.releaseInhibit(); }
    bool offersRunOnBattery() override { return true; }
    bool runOnBattery() override {
        return hw_.ensure(SMCKeys::adapterInhibit, SMCKeys::adapterOff);
    }
    void runOnAdapter() override { hw_.ensure(SMCKeys::adapterInhibit, SMCKeys::adapterOn); }
    // Green, read back, then the earlier colour back.
    bool checkLight() override {
        bool works = false;
        if (!hw_.ledAvailable_) {
            return works;
        }
        if (auto earlier = hw_.smc_->read(SMCKeys::led)) {
            if (hw_.smc_->write(SMCKeys::led, SMCKeys::ledGreen)) {
                works = sameBytes(hw_.smc_->read(SMCKeys::led), SMCKeys::ledGreen);
            }
            // The earlier colour goes back whether or not the green write worked; if the first
            // read fails, nothing is written at all.
            hw_.smc_->write(SMCKeys::led, *earlier);
        }
        return works;
    }
    void restoreNormal() override { hw_.restoreNormal(); }

  private:
    SMCHardware& hw_;
};

SelfTestResult SMCHardware::selfTest() {
    SMCSelfTestRig rig(*this);
    return runSelfTest(rig, env_);
}

std::optional<bool> SMCHardware::lowPowerBatteryProfile() {
    return LowPowerTool::lowPowerBatteryProfile(env_);
}

bool SMCHardware::setLowPowerBatteryProfile(bool on) {
    return LowPowerTool::setLowPowerBatteryProfile(env_, on);
}

}  // namespace orvano
