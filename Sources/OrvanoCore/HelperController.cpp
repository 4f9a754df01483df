/*
 * Drives the hardware from application requests and periodic ticks, keeping what it believes is in
 * force in lastOutput_ and lastStatus_. handle stores settings and pings the heartbeat, and an
 * apply request runs evaluate at once. tick first checks for the application bundle and retries a
 * failed restore, then evaluates or deactivates according to the heartbeat. evaluate decides an
 * output, commands it through applyOrReturnToNormal and ends with the low-power step. Failed
 * commands lead to returnToNormal, and a failed restore there holds back further control in tick
 * until a retry succeeds.
 */
#include "OrvanoCore/HelperController.hpp"

#include <utility>

#include "OrvanoCore/ControlLogic.hpp"
#include "OrvanoCore/LowPower.hpp"
#include "OrvanoCore/Version.hpp"

namespace orvano {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// An absent percent, or one outside 0…100, makes willSleep leave the outputs as they are.
bool percentInRange(const std::optional<std::int64_t>& percent) {
    return percent && *percent >= 0 && *percent <= 100;
}

}  // namespace

HelperController::HelperController(std::shared_ptr<ChargeHardware> hardware, std::string appPath,
                                   std::function<bool(const std::string&)> fileExists,
                                   std::function<double()> awakeNow)
    : hardware_(std::move(hardware)),
      appPath_(std::move(appPath)),
      fileExists_(std::move(fileExists)),
      awakeNow_(std::move(awakeNow)) {}

// Begins from normal output whatever was in force before the helper started.
void HelperController::start() {
    returnToNormal();
}

BatteryReading HelperController::takeReading() {
    BatteryInfo info = hardware_->batteryInfo();
    return info.reading(hardware_->lidClosed());
}

void HelperController::returnToNormal() {
    // A failed restore is remembered, so the next tick retries it before doing anything else.
    restorePending_ = !hardware_->restoreNormal();
    lastOutput_ = ControlOutput::normal;
    lastStatus_ = ChargeStatus::normal;
}

void HelperController::applyOrReturnToNormal(const ControlOutput& output) {
    // lastOutput_ takes only outputs the hardware accepted.
    if (hardware_->apply(output)) {
        lastOutput_ = output;
    } else {
        returnToNormal();
    }
}

HelperStatus HelperController::currentStatus() {
    const BatteryReading reading = takeReading();
    HelperStatus status;
    // While active, the status is the last decision; otherwise it reflects only the power source.
    status.status = active_             ? lastStatus_
                    : reading.pluggedIn ? ChargeStatus::normal
                                        : ChargeStatus::onBattery;
    status.version = std::string(OrvanoVersion::helper);
    status.controlAvailable = hardware_->controlAvailable();
    status.output = lastOutput_;
    status.session = session_;
    status.lowPowerByOrvano = lowPowerByOrvano_;
    if (!status.controlAvailable) {
        status.message = std::string(noControlMessage);
    } else {
        status.message = hardware_->limitation();
    }
    // The removal message comes first, and any hardware message follows after a space.
    if (shouldUninstall_) {
        status.message =
            std::string(removingMessage) + (status.message ? " " + *status.message : "");
    }
    return status;
}

void HelperController::evaluate() {
    const BatteryReading reading = takeReading();
    const TargetResolution resolution = resolveTarget(settings_, session_);
    ChargeSettings effective = settings_;
    // A machine that can't run on battery while plugged in can't discharge:
    // that is neither commanded nor reported.
    effective.discharge = resolution.allowDischarge && hardware_->canRunOnBattery();
    // decide is given the output currently in force as well as the reading.
    const ControlOutput output = decide(effective, resolution.target, reading, lastOutput_);
    lastStatus_ = status(output, reading, effective.discharge);

    if (!hardware_->controlAvailable()) {
        // Nothing is commanded; the status still tells what the decision was.
        lastOutput_ = ControlOutput::normal;
    } else {
        applyOrReturnToNormal(output);
    }
    // Runs whether or not charging control is available.
    applyLowPower(reading);
}

void HelperController::deactivate() {
    active_ = false;
    // The flag clears only when the profile was really turned off, so tick calls deactivate again
    // later while it stays set.
    if (lowPowerByOrvano_ && hardware_->setLowPowerBatteryProfile(false)) {
        lowPowerByOrvano_ = false;
    }
    returnToNormal();
}

void HelperController::applyLowPower(const BatteryReading& reading) {
    if (reading.pluggedIn) {
        lowPowerDecided_ = false;  // the next stretch on battery decides afresh
    }
    std::optional<bool> profileOn;
    // E.g. threshold 20, on battery at 18 percent, first look this stretch: the profile is read,
    // unless this controller already turned it on.
    if (!lowPowerDecided_ && !reading.pluggedIn && settings_.autoLowPower && reading.percent &&
        *reading.percent <= settings_.lowPowerThreshold) {
        // Looked at once per stretch, so a user's own change is never fought.
        lowPowerDecided_ = true;
        if (!lowPowerByOrvano_) {
            profileOn = hardware_->lowPowerBatteryProfile();
        }
    }
    // profileOn stays absent unless the read above took place.
    switch (lowPowerAction(settings_.autoLowPower, settings_.lowPowerThreshold, reading, profileOn,
                           lowPowerByOrvano_)) {
        case LowPowerAction::turnOn:
            // Ownership is recorded only when the hardware accepted the change.
            lowPowerByOrvano_ = hardware_->setLowPowerBatteryProfile(true);
            break;
        case LowPowerAction::restore:
            if (hardware_->setLowPowerBatteryProfile(false)) {
                lowPowerByOrvano_ = false;
            }
            break;
        case LowPowerAction::none:
            break;
    }
}

Response HelperController::selfTest(double awakeTime) {
    if (!hardware_->controlAvailable()) {
        return Response::error(std::string(noControlError));
    }
    // E.g. with a test stamped at 100, a request at awake time 130 is refused, while one at 160
    // runs.
    if (lastSelfTest_ && awakeTime - *lastSelfTest_ < selfTestCooldown) {
        return Response::error("The self test just ran. Try again in a minute.");
    }
    // Stamped before the run, so a test that blocks for long still counts.
    lastSelfTest_ = awakeTime;
    SelfTestResult result = hardware_->selfTest();
    // The cooldown runs from the end: back-to-back requests must not hold the
    // main thread for minutes.
    if (awakeNow_) {
        lastSelfTest_ = awakeNow_();
    }
    // The test may leave outputs changed; an active controller re-applies its
    // own at the next tick.
    returnToNormal();
    return Response::selfTest(std::move(result));
}

Response HelperController::handle(const Request& request, double awakeTime) {
    return std::visit(Overloaded{
                          [&](const Request::Hello&) {
                              // Hello and Heartbeat both extend control; Status reports without
                              // extending it.
                              heartbeat_.ping(awakeTime);
                              return Response::status(currentStatus());
                          },
                          [&](const Request::Heartbeat&) {
                              heartbeat_.ping(awakeTime);
                              return Response::status(currentStatus());
                          },
                          [&](const Request::Status&) { return Response::status(currentStatus()); },
                          [&](const Request::Apply& apply) {
                              // Once an uninstall was asked for, neither the settings nor a ping
                              // is taken.
                              if (shouldUninstall_) {
                                  return Response::error(std::string(removingError));
                              }
                              heartbeat_.ping(awakeTime);
                              const ChargeSettings clamped = apply.settings.clamped();
                              // Changed low-power settings reopen the once-per-stretch decision.
                              if (clamped.autoLowPower != settings_.autoLowPower ||
                                  clamped.lowPowerThreshold != settings_.lowPowerThreshold) {
                                  lowPowerDecided_ = false;  // changed settings decide afresh
                              }
                              settings_ = clamped;
                              session_ = apply.session;
                              active_ = true;
                              evaluate();
                              return Response::status(currentStatus());
                          },
                          [&](const Request::SelfTest&) { return selfTest(awakeTime); },
                          [&](const Request::RestoreNormal&) {
                              // Restore and uninstall answer ok whether or not the hardware
                              // restore succeeded.
                              deactivate();
                              return Response::ok();
                          },
                          [&](const Request::Uninstall&) {
                              deactivate();
                              shouldUninstall_ = true;
                              return Response::ok();
                          },
                      },
                      request.kind);
}

void HelperController::tick(double awakeTime, Date /*now*/) {
    // While the bundle is missing, control is dropped on every tick, and the third consecutive
    // miss sets shouldUninstall.
    if (!fileExists_(appPath_)) {
        deactivate();
        ++appMissingTicks_;
        if (appMissingTicks_ >= appMissingTicksBeforeUninstall) {
            shouldUninstall_ = true;
        }
        return;
    }
    // Any tick that finds the bundle resets the count, so only consecutive misses count.
    appMissingTicks_ = 0;

    // A pending restore is retried first.
    if (restorePending_) {
        returnToNormal();
        if (restorePending_) {
            return;  // nothing else until the machine is back at normal
        }
    }
    if (!active_) {
        // An inactive controller only undoes what is still in force, such as a non-normal output
        // or a low-power profile that a failed restore left on.
        if (lastOutput_ != ControlOutput::normal || lowPowerByOrvano_) {
            deactivate();
        }
        return;
    }
    // E.g. last ping at 100: a tick at 220 still evaluates (exactly 120 seconds), one at 221
    // deactivates.
    if (!heartbeat_.expired(awakeTime)) {
        evaluate();
    } else {
        // Only a new apply resumes control; a heartbeat alone does not.
        deactivate();
    }
}

void HelperController::willSleep() {
    if (!active_ || !hardware_->controlAvailable()) {
        return;
    }
    // Turns the adapter back on while keeping the other outputs; if that fails, the outputs return
    // to normal.
    if (lastOutput_.adapterOff) {
        ControlOutput onAdapter = lastOutput_;
        onAdapter.adapterOff = false;
        applyOrReturnToNormal(onAdapter);
    }

    const BatteryInfo info = hardware_->batteryInfo();
    if (!percentInRange(info.percent) || !info.pluggedIn) {
        return;
    }
    const TargetResolution resolution = resolveTarget(settings_, session_);
    // E.g. target 80 and sailing 5: at 74 percent charging goes on, and at 75 or more it is
    // inhibited.
    if (*info.percent < resolution.target - settings_.sailing) {
        return;  // below the sailing band: charging may go on through sleep
    }
    // Charging is already inhibited, so nothing needs changing.
    if (lastOutput_.inhibitCharging) {
        return;
    }
    // The held output inhibits charging, keeps the adapter on and does not prevent idle sleep,
    // carrying over only the heat pause and LED state.
    ControlOutput held;
    held.inhibitCharging = true;
    held.adapterOff = false;
    held.preventIdleSleep = false;
    held.heatPaused = lastOutput_.heatPaused;
    held.led = lastOutput_.led;
    applyOrReturnToNormal(held);
}

// Drops active, turns off a low-power profile this controller set, and returns to normal.
void HelperController::shutdown() {
    deactivate();
}

}  // namespace orvano
