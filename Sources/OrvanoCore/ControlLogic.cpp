/*
 * Turns one battery reading into the commands to send now and the status to report. decide gets
 * its memory from the previous output: whether charging was already held and whether that hold was
 * for heat. Those two flags pick the resume bound for the sailing band and for heat. status then
 * labels that fresh output, and displayStatus maps what the helper reported to what the
 * application shows.
 */
#include "OrvanoCore/ControlLogic.hpp"

namespace orvano {

ControlOutput decide(const ChargeSettings& rawSettings, std::int64_t target,
                     const BatteryReading& reading, const ControlOutput& previous) {
    // Without a percent in 0...100, or with the adapter unplugged, the policy steps aside and
    // returns the normal output whatever the settings say.
    if (!reading.percent || *reading.percent < 0 || *reading.percent > 100 || !reading.pluggedIn) {
        return ControlOutput::normal;
    }
    const ChargeSettings settings = rawSettings.clamped();
    const bool lidOpen = !reading.lidClosed;
    const std::int64_t p = *reading.percent;

    bool hot = false;
    if (settings.heatProtection && reading.temperatureC) {
        const double t = *reading.temperatureC;  // NaN compares false: never hot
        // With a threshold of 45, a cool battery pauses at 45.0. Once paused it stays paused above
        // 43, and resumes at 43.0 or below.
        hot = previous.heatPaused ? t > settings.heatThreshold - heatHysteresisC
                                  : t >= settings.heatThreshold;
    }

    // Once held (and not for heat), charging resumes only at target - sailing
    // or below. Percent is 0...100 and sailing 0...10, so this cannot overflow.
    const bool heldBefore = previous.inhibitCharging && !previous.heatPaused;
    // With target 80 and sailing 5, charging is first held at 80. It stays held at 76 because 76 >
    // 75, and resumes at 75. A heat hold does not count as held here, so after heat the plain
    // target applies.
    const bool atTarget = heldBefore ? (p >= target || p > target - settings.sailing) : p >= target;

    ControlOutput output;
    if (atTarget) {
        output.inhibitCharging = true;
        output.heatPaused = hot;
        // The adapter is switched off only with the lid open and the percent above both target and
        // safetyFloor. Exactly at target the adapter stays on and charging is only held.
        output.adapterOff = settings.discharge && lidOpen && p > target && p > safetyFloor;
        output.preventIdleSleep = false;
        output.led = settings.magsafeLED ? LEDState::green : LEDState::system;
    } else if (hot) {
        output.inhibitCharging = true;
        output.heatPaused = true;
        output.led = LEDState::system;
    } else {
        output.preventIdleSleep = lidOpen;
        output.led = settings.magsafeLED ? LEDState::orange : LEDState::system;
    }
    return output;
}

ChargeStatus status(const ControlOutput& output, const BatteryReading& reading,
                    bool dischargeWanted) {
    // Checks run in priority order, so a heat pause outranks discharging, and both outrank
    // holding.
    if (!reading.pluggedIn) {
        return ChargeStatus::onBattery;
    }
    if (output.heatPaused) {
        return ChargeStatus::heatPaused;
    }
    if (output.adapterOff) {
        return ChargeStatus::discharging;
    }
    // A discharge that is wanted but blocked only by the closed lid is reported as such, not as a
    // plain hold.
    if (reading.lidClosed && dischargeWanted) {
        return ChargeStatus::dischargePausedLid;
    }
    if (output.inhibitCharging) {
        return ChargeStatus::holding;
    }
    // Output without flags still counts as charging when the reading has a percent; normal is left
    // for a reading without one.
    if (output.preventIdleSleep || output.led != LEDState::system || reading.percent) {
        return ChargeStatus::charging;
    }
    return ChargeStatus::normal;
}

ChargeStatus displayStatus(std::optional<ChargeStatus> helper, bool pluggedIn) {
    if (!pluggedIn) {
        return ChargeStatus::onBattery;
    }
    // No answer from the helper, or an onBattery answer while the application sees the adapter
    // plugged in, shows as normal.
    if (!helper || *helper == ChargeStatus::onBattery) {
        return ChargeStatus::normal;
    }
    return *helper;
}

}  // namespace orvano
