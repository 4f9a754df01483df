#pragma once

// What the battery is doing and why, in the one sentence every surface
// shows for it (the window's state line, the tray's status line):
// "Held at 80 % — charging paused", "Charging to 100 % for a top-up". Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace orvano {

// The agent's state as far as the sentence needs it.
struct ChargeState {
    std::string helperStatus;      // a ChargeStatus text value; "" when the helper is silent
    std::string session;           // "", "topUp" or "calibration"
    std::string calibrationPhase;  // a CalibrationPhase text value
    bool pluggedIn = false;
    std::int64_t held = 80;  // the limit in force (else the stored one), %
    std::string reason;      // the agent's own sentence, for states without words here
};

// The calibration's step, 1…4 (0 before it starts), and its words.
std::pair<int, std::string> calibrationStep(std::string_view phase);

std::string chargeStateSentence(const ChargeState& state);

}  // namespace orvano
