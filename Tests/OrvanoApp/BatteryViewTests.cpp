// What the Battery page shows for each API state: a table of snapshots and the
// texts and control states they must give.

#include "OrvanoApp/BatteryView.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

// The baseline snapshot: plugged in at 78 %, held by the helper at a limit of 80 in force, with
// discharge available. Each case changes only a field or two.
AgentProperties holding() {
    AgentProperties s;
    s.settings.limit = 80;
    s.limitInForce = 80;
    s.helperStatus = "holding";
    s.reason = "Held at 80 % by the helper";
    s.percent = 78;
    s.pluggedIn = true;
    s.hasBattery = true;
    s.controlMethod = "charge_control_end_threshold";
    s.canDischarge = true;
    return s;
}

TEST(BatteryView, StateSentenceForEachStatusAndSession) {
    struct Case {
        const char* name;
        void (*change)(AgentProperties&);
        std::string state;
    };
    const Case cases[] = {
        {"holding", [](AgentProperties&) {}, "Held at 80\u202F% — charging paused"},
        {"charging", [](AgentProperties& s) { s.helperStatus = "charging"; },
         "Charging to 80\u202F%"},
        {"charging to a changed limit uses the limit in force",
         [](AgentProperties& s) {
             // The stored limit (90) differs from the one in force (85), and the sentence must use
             // the one in force.
             s.helperStatus = "charging";
             s.settings.limit = 90;
             s.limitInForce = 85;
         },
         "Charging to 85\u202F%"},
        {"hot", [](AgentProperties& s) { s.helperStatus = "heatPaused"; },
         "Charging paused — the battery is too hot"},
        {"on battery", [](AgentProperties& s) { s.helperStatus = "onBattery"; }, "On battery"},
        {"top-up plugged in", [](AgentProperties& s) { s.session = "topUp"; },
         "Charging to 100\u202F% for a top-up"},
        {"top-up unplugged",
         [](AgentProperties& s) {
             // With a top-up but no adapter, the sentence asks for the adapter instead of saying
             // it charges.
             s.session = "topUp";
             s.pluggedIn = false;
         },
         "Top-up waiting: plug in the adapter to charge to 100\u202F%"},
        {"calibration",
         [](AgentProperties& s) {
             // The calibration sentence names the phase in plain words: drainToFloor reads as
             // "running down".
             s.session = "calibration";
             s.calibrationPhase = "drainToFloor";
         },
         "Calibrating the battery: running down"},
        {"normal takes the agent's sentence",
         [](AgentProperties& s) {
             // A "normal" status has no sentence of its own, so the agent's reason is passed
             // through.
             s.helperStatus = "normal";
             s.reason = "No limit: travel mode";
         },
         "No limit: travel mode"},
        {"no helper: the battery charges as it would without Orvano",
         [](AgentProperties& s) {
             // With no helper status, a fixed sentence replaces the agent's reason, because
             // nothing limits the charge.
             s.helperStatus = "";
             s.reason = "The helper does not answer.";
         },
         "Charging as usual — no limit is held"},
        {"an unknown status word takes the agent's sentence",
         [](AgentProperties& s) { s.helperStatus = "<b>odd</b>"; }, "Held at 80 % by the helper"},
    };
    // Each case starts from a fresh baseline, so no case's change leaks into the next.
    for (const auto& c : cases) {
        AgentProperties s = holding();
        c.change(s);
        EXPECT_EQ(batteryView(s).state, c.state) << c.name;
    }
}

// With no agent the charge shows a dash, and the page offers the agent's unit to start. Every
// control, session start, the limit and the charge light are all off.
TEST(BatteryView, WithoutTheAgentNothingCanChange) {
    const BatteryView view = batteryView(std::nullopt);
    EXPECT_EQ(view.charge, "—");
    EXPECT_EQ(view.state, "Charge limit service is not running");
    EXPECT_EQ(view.startUnit, "orvano-agent.service");
    EXPECT_FALSE(view.controlsSensitive);
    EXPECT_FALSE(view.canStartSession);
    EXPECT_FALSE(view.limitControl.sensitive);
    EXPECT_FALSE(view.chargeLight.visible);

    // The stored settings show (greyed), not the defaults.
    ChargeSettings stored;
    // When stored settings are supplied they show greyed instead of the defaults. A limit of 60
    // sets the slider to 60 and the mode to desk.
    stored.limit = 60;
    stored.heatThreshold = 42;
    stored.sailing = 2;
    const BatteryView greyed = batteryView(std::nullopt, stored);
    EXPECT_EQ(greyed.settings, stored);
    EXPECT_EQ(greyed.sliderValue, 60);
    EXPECT_EQ(greyed.mode, ChargeMode::desk);
    EXPECT_FALSE(greyed.controlsSensitive);
}

// Without the helper, a limit in force of -1 reads as no limit, and the helper's unit is the one
// to start. The controls stay usable because the agent still takes changes.
TEST(BatteryView, WithoutTheHelperItSaysWhyAndStillTakesChanges) {
    AgentProperties s = holding();
    s.helperStatus = "";
    s.limitInForce = -1;
    s.reason = "The helper does not answer: nothing is controlled.";
    const BatteryView view = batteryView(s);
    EXPECT_EQ(view.limit, "No limit in force");
    EXPECT_EQ(view.reason, s.reason);
    EXPECT_EQ(view.startUnit, "orvano-helper.service");
    // The person's words: no part of the program named.
    EXPECT_EQ(view.notice.find("helper"), std::string::npos);
    EXPECT_TRUE(view.controlsSensitive);
}

// While the helper controls the charge, the reason and the notice are both empty. Values carry a
// narrow no-break space before the %.
TEST(BatteryView, WhileControlledNoReasonAndNoNotice) {
    const BatteryView view = batteryView(holding());
    EXPECT_EQ(view.charge, "78\u202F%");
    EXPECT_EQ(view.limit, "Limit in force: 80\u202F%");
    EXPECT_EQ(view.method, "Control method: charge_control_end_threshold");
    EXPECT_EQ(view.reason, "");
    EXPECT_EQ(view.notice, "");
}

// 60, 80 and 100 map to desk, normal and travel, and anything else is custom. The slider raises 5
// to 20 while the mode stays custom.
TEST(BatteryView, ModesAndSlider) {
    struct Case {
        std::int64_t limit;
        ChargeMode mode;
        std::int64_t slider;
    };
    for (const auto& c : {Case{60, ChargeMode::desk, 60}, Case{80, ChargeMode::normal, 80},
                          Case{100, ChargeMode::travel, 100}, Case{75, ChargeMode::custom, 75},
                          Case{5, ChargeMode::custom, 20}}) {
        AgentProperties s = holding();
        s.settings.limit = c.limit;
        const BatteryView view = batteryView(s);
        EXPECT_EQ(view.mode, c.mode) << c.limit;
        EXPECT_EQ(view.sliderValue, c.slider) << c.limit;
    }
    // Each named mode's limit maps back to the same mode.
    for (auto mode : {ChargeMode::desk, ChargeMode::normal, ChargeMode::travel}) {
        EXPECT_EQ(modeOf(modeLimit(mode)), mode);
    }
}

// A top-up's fraction is percent over 100, so 64 gives 0.64.
TEST(BatteryView, SessionProgress) {
    AgentProperties s = holding();
    s.session = "topUp";
    s.percent = 64;
    BatteryView view = batteryView(s);
    EXPECT_TRUE(view.sessionRunning);
    EXPECT_FALSE(view.canStartSession);
    EXPECT_EQ(view.sessionTitle, "Topping up to 100 %");
    EXPECT_EQ(view.sessionProgress, "64\u202F% of 100 %");
    EXPECT_DOUBLE_EQ(view.sessionFraction, 0.64);

    // A calibration's bar counts the steps done, and the charge within a
    // charging step: nothing is done at step 1's start.
    s.session = "calibration";
    struct Step {
        const char* phase;
        std::int64_t percent;
        double fraction;
    };
    // The four steps are a quarter each: steps done plus the charge within a charging step.
    // chargeFull at 60 gives 0.6 × 0.25 = 0.15, holdFull gives 0.25, drainToFloor gives 0.5
    // whatever the charge, and rechargeFull at 50 gives 0.75 + 0.5 × 0.25 = 0.875.
    for (const auto& step :
         {Step{"chargeFull", 0, 0.0}, Step{"chargeFull", 60, 0.15}, Step{"holdFull", 100, 0.25},
          Step{"drainToFloor", 40, 0.5}, Step{"rechargeFull", 50, 0.875}}) {
        s.calibrationPhase = step.phase;
        s.percent = step.percent;
        EXPECT_DOUBLE_EQ(batteryView(s).sessionFraction, step.fraction) << step.phase;
    }
    s.calibrationPhase = "holdFull";
    EXPECT_EQ(batteryView(s).sessionProgress, "Step 2 of 4: holding at full");

    EXPECT_TRUE(batteryView(holding()).canStartSession);
    s = holding();
    // With no battery no session can start, the charge shows a dash, and the limit control is off
    // with a note saying why.
    s.hasBattery = false;
    view = batteryView(s);
    EXPECT_FALSE(view.canStartSession);
    EXPECT_EQ(view.charge, "—");
    // No battery: nothing to limit, and the limit controls say so.
    EXPECT_FALSE(view.limitControl.sensitive);
    EXPECT_NE(view.limitControl.note, "");
}

// What the hardware lacks and what the policy locks are told apart. Missing discharge greys its
// control with a hardware note, and a missing charge light hides it. Each key in managedSettings
// greys its own control with the policy note, while keys not listed stay usable.
TEST(BatteryView, SettingsThisLaptopLacksOrThePolicyLocks) {
    AgentProperties s = holding();
    s.canDischarge = false;
    s.hasChargeLight = false;
    s.managedSettings = {"limit", "autoLowPower"};
    const BatteryView view = batteryView(s);
    EXPECT_FALSE(view.discharge.sensitive);
    EXPECT_EQ(view.discharge.note, "This laptop cannot run on its battery while plugged in.");
    EXPECT_FALSE(view.chargeLight.visible);
    EXPECT_FALSE(view.limitControl.sensitive);
    EXPECT_FALSE(view.autoLowPower.sensitive);
    EXPECT_EQ(view.autoLowPower.note, "Set by the administrator's policy");
    EXPECT_TRUE(view.heatProtection.sensitive);
    EXPECT_TRUE(view.sailing.sensitive);

    s.hasChargeLight = true;
    s.canDischarge = true;
    EXPECT_TRUE(batteryView(s).chargeLight.visible);
    EXPECT_TRUE(batteryView(s).discharge.sensitive);
}

// Rows come out in order of time of day, not input order. Weekday sets that match a named set read
// by name, and others list day names, with 2 as Monday and 4 as Wednesday.
TEST(BatteryView, ScheduleRowsInTimeOrder) {
    ScheduleRule late;
    late.id = *UUID::parse("1B3E4E52-6A1E-4D7F-9C9A-0F5F7E1C2A11");
    late.hour = 22;
    late.minute = 5;
    late.weekdays = weekend();
    late.action = ScheduleAction::calibrate;
    ScheduleRule early;
    early.id = *UUID::parse("77A2CBDB-DF32-46F9-AAD5-E0EFDC31C14D");
    early.hour = 7;
    early.minute = 30;
    early.weekdays = workdays();
    early.action = ScheduleAction::desk;
    early.enabled = true;
    ScheduleRule odd = early;
    odd.weekdays = {2, 4};
    odd.action = ScheduleAction::travel;
    // early and odd share a time, and an id since odd is a copy. They come out in the order given.
    const auto rows = scheduleRows({late, early, odd});
    ASSERT_EQ(rows.size(), 3u);
    // A row holds the id's text, a title of time and days, the action's words and whether it is
    // enabled. late was never enabled, so its row reads false.
    EXPECT_EQ(rows[0], (ScheduleRow{early.id.text(), "07:30 · Monday to Friday",
                                    "Desk mode (60\u202F%)", true}));
    EXPECT_EQ(rows[1].title, "07:30 · Mon, Wed");
    EXPECT_EQ(rows[1].action, "Travel mode (100\u202F%)");
    EXPECT_EQ(rows[2], (ScheduleRow{late.id.text(), "22:05 · Weekends", "Calibrate", false}));
}

}  // namespace
}  // namespace orvano
