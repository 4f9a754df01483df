/*
 * Turns the agent's state, carried as text values, into one translated sentence. A top-up or
 * calibration session is checked before the helper's status. Calibration words come from
 * calibrationStep. Otherwise the helper's status word picks the sentence, and the agent's own
 * reason stands in where that word is unknown, or where it is normal and the reason is not empty.
 */
#include "OrvanoApp/StateWords.hpp"

#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/Units.hpp"
#include "OrvanoCore/Protocol.hpp"
#include "OrvanoCore/Session.hpp"

namespace orvano {

std::pair<int, std::string> calibrationStep(std::string_view phaseWord) {
    // A phase word that does not parse, an empty one included, counts as not yet started: step 0,
    // "starting".
    const auto phase = fromString<CalibrationPhase>(phaseWord);
    if (!phase) {
        return {0, _("starting")};
    }
    switch (*phase) {
        case CalibrationPhase::chargeFull:
            return {1, _("charging to full")};
        case CalibrationPhase::holdFull:
            return {2, _("holding at full")};
        case CalibrationPhase::drainToFloor:
            return {3, _("running down")};
        case CalibrationPhase::rechargeFull:
            return {4, _("charging back to full")};
        // done shares step 4 with rechargeFull, so the step number never goes past 4.
        case CalibrationPhase::done:
            return {4, _("done")};
    }
    return {0, ""};
}

std::string chargeStateSentence(const ChargeState& state) {
    // Checked before the helper's status, so a top-up reads the same whatever the helper reports;
    // being plugged in only picks the wording, and both name 100 %.
    if (state.session == "topUp") {
        return state.pluggedIn ? fill(_("Charging to {} for a top-up"), {percentText(100)})
                               : fill(_("Top-up waiting: plug in the adapter to charge to {}"),
                                      {percentText(100)});
    }
    if (state.session == "calibration") {
        return fill(_("Calibrating the battery: {}"),
                    {calibrationStep(state.calibrationPhase).second});
    }
    const auto status = fromString<ChargeStatus>(state.helperStatus);
    // An empty or unknown status word, as when the helper is silent, falls back to the agent's
    // reason when it has one.
    if (!status) {
        return state.reason.empty() ? std::string(_("Nothing is controlled")) : state.reason;
    }
    switch (*status) {
        case ChargeStatus::holding:
            return fill(_("Held at {} — charging paused"), {percentText(state.held)});
        case ChargeStatus::charging:
            return fill(_("Charging to {}"), {percentText(state.held)});
        case ChargeStatus::heatPaused:
            return _("Charging paused — the battery is too hot");
        case ChargeStatus::discharging:
            return fill(_("Running on battery down to {} while plugged in"),
                        {percentText(state.held)});
        case ChargeStatus::dischargePausedLid:
            return _("Discharge paused while the lid is closed");
        case ChargeStatus::onBattery:
            return _("On battery");
        case ChargeStatus::normal:
            return state.reason.empty() ? std::string(_("Charging normally")) : state.reason;
    }
    return state.reason;
}

}  // namespace orvano
