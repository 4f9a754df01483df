/*
 * Checks the charge-control rules. decide turns settings, a target percent, a battery reading and
 * the previous output into a ControlOutput. status maps an output and reading to one ChargeStatus,
 * and displayStatus adjusts a helper's status for the plugged state. The previous output is fed
 * back into decide, which is how the sailing band and the heat pause persist across calls.
 */
#include "OrvanoCore/ControlLogic.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvano {
namespace {

// Argument order follows the ControlOutput fields: inhibit charging, adapter off, heat paused,
// idle hold, LED.
ControlOutput out(bool inhibit, bool adapterOff, bool heat, bool idle, LEDState led) {
    return ControlOutput{inhibit, adapterOff, heat, idle, led};
}

// Previous or expected outputs: held with green LED, paused for heat, and charging with idle hold
// and orange LED.
const ControlOutput previousInhibit = out(true, false, false, false, LEDState::green);
const ControlOutput previousHeat = out(true, false, true, false, LEDState::system);
const ControlOutput chargingOutput = out(false, false, false, true, LEDState::orange);
const ControlOutput heldGreen = out(true, false, false, false, LEDState::green);

struct DecideCase {
    const char* name;
    std::int64_t target = 80;
    std::optional<std::int64_t> percent;
    double temperature = 30.0;
    bool discharge = false;
    bool lidClosed = false;
    bool pluggedIn = true;
    ControlOutput previous = ControlOutput::normal;
    ControlOutput expected;
};

// Target 80, sailing 3, heat protection at 40.0, light control on, plugged in,
// lid open, 30.0 degrees unless a row says otherwise.
TEST(Decide, WorkedRows) {
    // After a hold, charging restarts only at target minus sailing or below, so 78 holds and 77
    // charges. Heat pauses at 40.0 and resumes at 38.0 but not 38.1, and leaving a heat pause
    // ignores the band. Discharge needs the percent above target and the lid open, and target 10
    // at 15 only holds. A missing or out-of-range percent, or no adapter, gives the normal output.
    // A closed lid drops the idle hold.
    const DecideCase cases[] = {
        {"50 charges", 80, 50, 30.0, false, false, true, ControlOutput::normal, chargingOutput},
        {"79 charges", 80, 79, 30.0, false, false, true, ControlOutput::normal, chargingOutput},
        {"80 holds", 80, 80, 30.0, false, false, true, ControlOutput::normal, heldGreen},
        {"78 inside band", 80, 78, 30.0, false, false, true, previousInhibit, heldGreen},
        {"77 leaves band", 80, 77, 30.0, false, false, true, previousInhibit, chargingOutput},
        {"85 discharges", 80, 85, 30.0, true, false, true, ControlOutput::normal,
         out(true, true, false, false, LEDState::green)},
        {"85 discharge lid closed", 80, 85, 30.0, true, true, true, ControlOutput::normal,
         heldGreen},
        {"80 discharge not above", 80, 80, 30.0, true, false, true, ControlOutput::normal,
         heldGreen},
        {"50 at 40 degrees", 80, 50, 40.0, false, false, true, ControlOutput::normal,
         out(true, false, true, false, LEDState::system)},
        {"38.1 still paused", 80, 50, 38.1, false, false, true, previousHeat,
         out(true, false, true, false, LEDState::system)},
        {"38.0 resumes", 80, 50, 38.0, false, false, true, previousHeat, chargingOutput},
        {"no band after heat", 80, 79, 30.0, false, false, true, previousHeat, chargingOutput},
        {"85 hot discharging", 80, 85, 40.0, true, false, true, ControlOutput::normal,
         out(true, true, true, false, LEDState::green)},
        {"floor stops discharge", 10, 15, 30.0, true, false, true, ControlOutput::normal,
         heldGreen},
        {"percent absent", 80, std::nullopt, 30.0, false, false, true, previousInhibit,
         ControlOutput::normal},
        {"percent 101", 80, 101, 30.0, false, false, true, previousInhibit, ControlOutput::normal},
        {"percent -1", 80, -1, 50.0, true, false, true, previousInhibit, ControlOutput::normal},
        {"unplugged", 80, 85, 50.0, true, false, false, previousInhibit, ControlOutput::normal},
        {"lid closed charges without idle hold", 80, 50, 30.0, false, true, true,
         ControlOutput::normal, out(false, false, false, false, LEDState::orange)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChargeSettings settings;
        settings.magsafeLED = true;
        settings.discharge = c.discharge;
        BatteryReading reading{c.percent, c.temperature, c.pluggedIn, c.lidClosed};
        EXPECT_EQ(decide(settings, c.target, reading, c.previous), c.expected);
    }
}

TEST(Decide, SettingsAreClampedAndOnlyTwoPreviousFieldsMatter) {
    ChargeSettings wide;
    wide.sailing = 15;  // behaves as 10
    BatteryReading reading{71, 30.0, true, false};
    EXPECT_TRUE(decide(wide, 80, reading, previousInhibit).inhibitCharging);
    // With sailing clamped to 10, charging restarts at 80 - 10 = 70, as 77 did with the default
    // band.
    reading.percent = 70;  // unclamped, a band of 15 would still hold here
    EXPECT_FALSE(decide(wide, 80, reading, previousInhibit).inhibitCharging);
    reading.percent = 71;
    // Only inhibitCharging and heatPaused of the previous output matter; the other fields differ
    // here without changing the result.
    ControlOutput noisyPrevious = out(true, true, false, true, LEDState::orange);
    EXPECT_EQ(decide(wide, 80, reading, noisyPrevious), decide(wide, 80, reading, previousInhibit));

    ChargeSettings hotLimit;
    hotLimit.heatThreshold = 50.0;  // behaves as 45.0
    // 45.0 already pauses because the threshold of 50 is clamped to 45.
    EXPECT_TRUE(decide(hotLimit, 80, BatteryReading{50, 45.0, true, false}, {}).heatPaused);

    ChargeSettings noBand;
    // With no band, 79 after a hold charges at once.
    noBand.sailing = 0;
    EXPECT_FALSE(
        decide(noBand, 80, BatteryReading{79, 30.0, true, false}, previousInhibit).inhibitCharging);
}

TEST(Decide, MissingOrNanTemperatureIsNeverHot) {
    ChargeSettings settings;
    // An absent or NaN temperature never pauses, even straight after a heat pause; with heat
    // protection off, 44.0 does not pause either.
    EXPECT_FALSE(decide(settings, 80, BatteryReading{50, std::nullopt, true, false}, previousHeat)
                     .heatPaused);
    EXPECT_FALSE(
        decide(settings, 80, BatteryReading{50, std::nan(""), true, false}, {}).heatPaused);
    settings.heatProtection = false;
    EXPECT_FALSE(decide(settings, 80, BatteryReading{50, 44.0, true, false}, {}).heatPaused);
}

TEST(Status, FirstMatchWins) {
    struct Case {
        const char* name;
        ControlOutput output;
        BatteryReading reading;
        bool dischargeWanted;
        ChargeStatus expected;
    };
    const BatteryReading plugged{50, 30.0, true, false};
    const BatteryReading lidClosed{50, 30.0, true, true};
    // Tried in order, first match wins: unplugged, heat paused, adapter off, closed lid while
    // discharge is wanted, inhibited, percent known, idle hold, else normal.
    const Case cases[] = {
        {"unplugged",
         out(true, true, true, true, LEDState::green),
         {50, 30.0, false, false},
         false,
         ChargeStatus::onBattery},
        {"heat beats adapter", out(true, true, true, false, LEDState::green), plugged, false,
         ChargeStatus::heatPaused},
        {"discharging", out(true, true, false, false, LEDState::green), plugged, false,
         ChargeStatus::discharging},
        {"lid pause while held", out(true, false, false, false, LEDState::green), lidClosed, true,
         ChargeStatus::dischargePausedLid},
        {"lid pause while charging", out(false, false, false, false, LEDState::orange), lidClosed,
         true, ChargeStatus::dischargePausedLid},
        {"holding", heldGreen, lidClosed, false, ChargeStatus::holding},
        {"charging with percent", ControlOutput::normal, plugged, false, ChargeStatus::charging},
        {"normal without percent",
         ControlOutput::normal,
         {std::nullopt, 30.0, true, false},
         false,
         ChargeStatus::normal},
        {"charging by idle hold",
         out(false, false, false, true, LEDState::system),
         {std::nullopt, std::nullopt, true, false},
         false,
         ChargeStatus::charging},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status(c.output, c.reading, c.dischargeWanted), c.expected);
    }
}

TEST(DisplayStatus, FollowsTheHelperOnlyWhilePluggedIn) {
    // Unplugged always shows onBattery. While plugged, no status or onBattery shows normal, and
    // anything else passes through.
    EXPECT_EQ(displayStatus(ChargeStatus::holding, false), ChargeStatus::onBattery);
    EXPECT_EQ(displayStatus(std::nullopt, true), ChargeStatus::normal);
    EXPECT_EQ(displayStatus(ChargeStatus::onBattery, true), ChargeStatus::normal);
    EXPECT_EQ(displayStatus(ChargeStatus::holding, true), ChargeStatus::holding);
}

}  // namespace
}  // namespace orvano
