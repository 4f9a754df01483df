/*
 * Maps a session record to a charge target and moves it forward one battery reading at a time.
 * advance first retires a finished top-up. It then walks a calibration through chargeFull,
 * holdFull, drainToFloor, rechargeFull and done, stamping phaseStarted at each change.
 * resolveTarget reads the same record, so each advanced session can change the target it yields.
 * One member list drives the record's JSON coding in both directions.
 */
#include "OrvanoCore/Session.hpp"

namespace orvano {

namespace {

// topUp is the one field marked required; the other three are optional.
constexpr auto sessionStateMembers = [](auto& io, auto& session) {
    io.required("topUp", session.topUp)
        .optional("topUpPlugged", session.topUpPlugged)
        .optional("calibration", session.calibration)
        .optional("phaseStarted", session.phaseStarted);
};

}  // namespace

ORVANO_JSON_RECORD(SessionState, sessionStateMembers)

std::optional<std::int64_t> limit(Mode mode) {
    switch (mode) {
        case Mode::desk:
            return 60;
        case Mode::normal:
            return 80;
        case Mode::travel:
            return std::nullopt;
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return std::nullopt;
}

// A calibration outranks a top-up, and a top-up outranks the settings; a calibration that is done
// falls through to the other two.
TargetResolution resolveTarget(const ChargeSettings& settings, const SessionState& session) {
    if (session.calibration) {
        switch (*session.calibration) {
            case CalibrationPhase::chargeFull:
            case CalibrationPhase::holdFull:
            case CalibrationPhase::rechargeFull:
                return {100, false};
            case CalibrationPhase::drainToFloor:
                // Draining is the only calibration phase that allows running down, and only as far
                // as safetyFloor.
                return {safetyFloor, true};
            case CalibrationPhase::done:
                break;
        }
    }
    if (session.topUp) {
        return {100, false};
    }
    return {settings.clamped().limit, settings.discharge};
}

SessionState advance(const SessionState& session, const BatteryReading& reading, Date now) {
    SessionState next = session;

    // Top-up bookkeeping: a top-up lasts one stay on the adapter.
    if (!next.topUp) {
        next.topUpPlugged.reset();
    } else if (reading.pluggedIn) {
        next.topUpPlugged = true;
    } else if (next.topUpPlugged == true) {
        next.topUp = false;
        next.topUpPlugged.reset();
    }

    // Without a percentage the calibration neither advances nor times out.
    if (!next.calibration || !reading.percent) {
        return next;
    }
    // The done phase is cleared on the next reading with a percentage, leaving plain settings.
    if (*next.calibration == CalibrationPhase::done) {
        next.calibration.reset();
        next.phaseStarted.reset();
        return next;
    }
    // No time-out applies while phaseStarted is absent; otherwise any phase, including holdFull,
    // is abandoned once its age exceeds calibrationStepLimit.
    if (next.phaseStarted && now - *next.phaseStarted > calibrationStepLimit) {
        next.calibration.reset();
        next.phaseStarted.reset();
        return next;
    }

    const std::int64_t p = *reading.percent;
    const bool plugged = reading.pluggedIn;
    std::optional<CalibrationPhase> following;
    switch (*next.calibration) {
        case CalibrationPhase::chargeFull:
            if (plugged && p >= 100) {
                following = CalibrationPhase::holdFull;
            }
            break;
        case CalibrationPhase::holdFull:
            // Unplugging does not restart the hold; it only delays the step until a plugged
            // reading after the hour.
            if (plugged && next.phaseStarted &&
                now - *next.phaseStarted >= calibrationHoldSeconds) {
                following = CalibrationPhase::drainToFloor;
            }
            break;
        case CalibrationPhase::drainToFloor:
            // The adapter state is not checked here, so reaching safetyFloor while plugged still
            // moves on.
            if (p <= safetyFloor) {
                following = CalibrationPhase::rechargeFull;
            }
            break;
        case CalibrationPhase::rechargeFull:
            if (plugged && p >= 100) {
                following = CalibrationPhase::done;
            }
            break;
        case CalibrationPhase::done:
            break;
    }
    // Only a phase change resets phaseStarted, so it always measures time spent in the current
    // phase.
    if (following) {
        next.calibration = following;
        next.phaseStarted = now;
    }
    return next;
}

}  // namespace orvano
