/*
 * Checks describeStatus, which combines a HelperStatus with a StatusContext into labelled lines.
 * The context covers whether the agent runs, the agent's applied settings and time, the power
 * supplies, the probed control method, the policy, the user's own applied settings and an adaptive
 * summary. It also checks describeSettings. The tests compare single lines picked out by label
 * with lineOf, so each check depends only on its own line and not on the order of lines.
 */
#include "OrvanoApp/StatusReport.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

// Builds a status with a fixed version, the given charge status and the given control flag.
HelperStatus helperStatus(ChargeStatus charge, bool controlAvailable = true) {
    HelperStatus status;
    status.version = "0.3.1";
    status.controlAvailable = controlAvailable;
    status.status = charge;
    return status;
}

// Returns the text from the label up to the next newline. With no newline after it, npos minus
// start makes substr run to the end. A missing label gives "", which the tests read as "this line
// is not printed".
std::string lineOf(const std::string& text, std::string_view label) {
    auto start = text.find(label);
    if (start == std::string::npos) {
        return "";
    }
    auto end = text.find('\n', start);
    return text.substr(start, end - start);
}

// A Why line appears, and Limit in force says none, in four cases: no agent, no control, a
// refusal, or a running agent with no AgentState yet. A running agent whose settings hold prints
// no Why line, whether the status is holding, heat-paused or on battery.
TEST(StatusReport, WhenNotControllingItSaysWhyInOneSentence) {
    AgentState refused;
    refused.refusal = "Orvano's helper is being removed.";
    struct Case {
        std::string_view name;
        HelperStatus status;
        bool agentRunning;
        std::optional<AgentState> agent;
        std::string_view why;  // empty: controlling, no reason
    };
    const Case cases[] = {
        {"no agent", helperStatus(ChargeStatus::normal), false, std::nullopt,
         "No heartbeat: the Orvano agent is not running"},
        {"no agent, unplugged", helperStatus(ChargeStatus::onBattery), false, std::nullopt,
         "No heartbeat"},
        {"driver", helperStatus(ChargeStatus::normal, false), true, std::nullopt,
         "This battery driver offers no charging control"},
        {"removal", helperStatus(ChargeStatus::normal), true, refused,
         "The helper refuses the agent's settings: Orvano's helper is being removed."},
        {"agent not yet applied", helperStatus(ChargeStatus::normal), true, std::nullopt,
         "has not taken its settings yet"},
        {"holding", helperStatus(ChargeStatus::holding), true, std::nullopt, ""},
        {"hot", helperStatus(ChargeStatus::heatPaused), true, std::nullopt, ""},
        {"on battery with the agent", helperStatus(ChargeStatus::onBattery), true, std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        StatusContext context;
        context.agentRunning = c.agentRunning;
        context.agent = c.agent;
        std::string text = describeStatus(c.status, context);
        std::string why = lineOf(text, "Why:");
        if (c.why.empty()) {
            EXPECT_EQ(why, "") << c.name;
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << text;
            EXPECT_EQ(lineOf(text, "Limit in force:"),
                      "Limit in force:   none, the system charges as it would without Orvano")
                << c.name;
        }
    }
}

TEST(StatusReport, TellsTheLimitTheBatteryTheMethodAndTheAgent) {
    // TZ is set to UTC so the applied time prints as 22:13:20 UTC. The setting stays in force for
    // the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    FakeEnv env;
    // A BAT0 of type Battery whose charge_behaviour lists inhibit-charge and force-discharge gives
    // the probed method described below.
    env.files["/sys/class/power_supply/BAT0/type"] = "Battery\n";
    env.files["/sys/class/power_supply/BAT0/charge_behaviour"] =
        "[auto] inhibit-charge force-discharge\n";
    StatusContext context;
    // Aggregate order: percent 57, then the two flags that print as BAT0 present on external
    // power.
    context.supplies = PowerSupplySnapshot{57, true, true};
    context.control = probeChargeControl(env);
    context.agentRunning = true;
    AgentState agent;
    agent.applied = ChargeSettings{};
    agent.applied->limit = 60;
    agent.appliedAt = Date{1'700'000'000.0};
    context.agent = agent;
    std::string text = describeStatus(helperStatus(ChargeStatus::holding), context);
    EXPECT_EQ(lineOf(text, "Status:"),
              "Status:           holding (held at the limit, charging paused)");
    EXPECT_EQ(lineOf(text, "Limit in force:"),
              "Limit in force:   60%, applied by the agent 2023-11-14 22:13:20 UTC");
    EXPECT_EQ(lineOf(text, "Battery:"), "Battery:          BAT0, 57%, on external power");
    EXPECT_EQ(lineOf(text, "Control method:"),
              "Control method:   stops charging and runs the laptop on battery while plugged in "
              "(BAT0: charge_behaviour)");
    EXPECT_EQ(lineOf(text, "Agent:"), "Agent:            running, keeping the helper's heartbeat");

    context.control = {};
    context.supplies = {};
    text = describeStatus(helperStatus(ChargeStatus::heatPaused), context);
    // A helper that controls with no battery here is a dry run's.
    EXPECT_EQ(lineOf(text, "Battery:"),
              "Battery:          none found on this machine; the helper's battery is simulated "
              "(a dry run)");
    EXPECT_NE(lineOf(text, "Control method:").find("none"), std::string::npos);
    EXPECT_NE(lineOf(text, "Paused by heat:").find("cools down"), std::string::npos);
    // A machine without a battery is not "on battery".
    text = describeStatus(helperStatus(ChargeStatus::onBattery), context);
    EXPECT_EQ(lineOf(text, "Status:"), "Status:           onBattery (no battery)");

    text = describeStatus(helperStatus(ChargeStatus::normal, false), context);
    EXPECT_EQ(lineOf(text, "Battery:"), "Battery:          none found");

    // Without the agent, the user's own apply or watch is named as such.
    context.agentRunning = false;
    context.agent.reset();
    // With no agent and no ownApplied, the limit is put down to some other client. Once ownApplied
    // is set, its limit is named as the user's own.
    text = describeStatus(helperStatus(ChargeStatus::holding), context);
    EXPECT_EQ(lineOf(text, "Limit in force:"),
              "Limit in force:   set by another client of the helper");
    context.ownApplied = ChargeSettings{};
    context.ownApplied->limit = 70;
    text = describeStatus(helperStatus(ChargeStatus::holding), context);
    EXPECT_EQ(lineOf(text, "Limit in force:"),
              "Limit in force:   70%, from your own orvanoctl apply or watch");
}

TEST(StatusReport, ManagedSettingsAreNamedWithThePolicy) {
    StatusContext context;
    EXPECT_EQ(lineOf(describeStatus(helperStatus(ChargeStatus::holding), context), "Managed:"), "");
    // Locking limit also lists adaptive among the managed keys, after discharge, and the line
    // names the policy path.
    context.policy =
        *parsePolicy(R"({"discharge": false, "locked": ["discharge", "limit"]})").policy;
    EXPECT_EQ(lineOf(describeStatus(helperStatus(ChargeStatus::holding), context), "Managed:"),
              // A locked limit locks adaptive charging with it.
              "Managed:          limit, discharge, adaptive (the administrator's policy, "
              "/etc/orvano/policy.json)");
}

// The Adaptive line is absent without a summary; otherwise the summary is printed after the label
// as given.
TEST(StatusReport, AdaptiveChargingSaysWhatItWillDoWhileOn) {
    StatusContext context;
    EXPECT_EQ(lineOf(describeStatus(helperStatus(ChargeStatus::holding), context), "Adaptive:"),
              "");
    context.adaptiveSummary =
        "Charging to 100 % by 07:35 — you usually unplug around 07:50 on weekdays";
    EXPECT_EQ(lineOf(describeStatus(helperStatus(ChargeStatus::holding), context), "Adaptive:"),
              "Adaptive:         Charging to 100 % by 07:35 — you usually unplug around 07:50 on "
              "weekdays");
}

// Aggregate order, as the text shows: limit, sailing, heat protection, heat threshold, discharge,
// charge light, auto low power, low-power at. Adaptive is left at its default and prints off.
TEST(StatusReport, SettingsOneLineEach) {
    ChargeSettings settings{60, 2, false, 37.5, true, false, true, 15};
    EXPECT_EQ(describeSettings(settings),
              "Limit:            60%\n"
              "Sailing:          2 percentage points\n"
              "Heat protection:  off\n"
              "Heat threshold:   37.5 degrees Celsius\n"
              "Discharge:        on\n"
              "Charge light:     off\n"
              "Auto low power:   on\n"
              "Low-power at:     15%\n"
              "Adaptive:         off\n");
}

}  // namespace
}  // namespace orvano
