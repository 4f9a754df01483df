/*
 * Builds the text `orvanoctl status` and `settings` print. describeStatus joins the helper's reply
 * with the StatusContext in a fixed order: the status, which limit is in force and where it came
 * from (or why there is none), then the battery, control method, policy, helper, agent and
 * adaptive lines. It ends with the helper's state lines from StatusText. Every line goes through
 * addLine, so the values share one column.
 */
#include "OrvanoApp/StatusReport.hpp"

#include <cstdio>

#include "OrvanoApp/ManagedSettings.hpp"
#include "OrvanoApp/StatusText.hpp"

namespace orvano {

namespace {

std::string onOff(bool on) {
    return on ? "on" : "off";
}

// "78%": the command line's form, without the window's narrow space.
std::string plainPercent(std::int64_t value) {
    return std::to_string(value) + "%";
}

// Why the helper is not controlling, in one sentence; absent when it is.
std::optional<std::string> notControllingReason(const HelperStatus& status,
                                                const StatusContext& context) {
    // Any status but normal counts as controlling, except onBattery, which counts only while the
    // agent runs.
    bool controlling = status.status != ChargeStatus::normal &&
                       !(status.status == ChargeStatus::onBattery && !context.agentRunning);
    if (controlling) {
        return std::nullopt;
    }
    // The reasons are tried in order, so a driver without control is reported before any problem
    // with the agent.
    if (!status.controlAvailable) {
        return "This battery driver offers no charging control (neither charge_behaviour nor "
               "charge_control_end_threshold).";
    }
    // A refusal is reported only when the agent runs and its state was read.
    if (context.agentRunning && context.agent && context.agent->refusal) {
        return "The helper refuses the agent's settings: " + *context.agent->refusal;
    }
    if (!context.agentRunning) {
        return "No heartbeat: the Orvano agent is not running (sudo systemctl start "
               "orvano-agent).";
    }
    // Reached when the agent runs with no refusal to show, whether or not its state was read.
    return "The agent is running but the helper has not taken its settings yet.";
}

}  // namespace

std::string describeStatus(const HelperStatus& status, const StatusContext& context) {
    std::string text;
    auto reason = notControllingReason(status, context);
    // The battery counts as found when the probe lists one or the kernel snapshot reports one;
    // otherwise an onBattery status reads "no battery".
    addLine(text, "Status:",
            std::string(toString(status.status)) + " (" +
                std::string(statusMeaning(status.status, !context.control.batteries.empty() ||
                                                             context.supplies.batteryFound)) +
                ")");
    // The limit in force comes from the first case that applies: none when not controlling, then
    // the running agent's applied settings, then this user's own apply or watch, else another
    // client.
    if (reason) {
        addLine(text, "Limit in force:", "none, the system charges as it would without Orvano");
        addLine(text, "Why:", *reason);
    } else if (context.agentRunning && context.agent && context.agent->applied) {
        std::string since = context.agent->appliedAt ? ", applied by the agent " +
                                                           describeDate(*context.agent->appliedAt)
                                                     : ", applied by the agent";
        addLine(text, "Limit in force:", plainPercent(context.agent->applied->limit) + since);
    } else if (context.ownApplied) {
        addLine(
            text, "Limit in force:",
            plainPercent(context.ownApplied->limit) + ", from your own orvanoctl apply or watch");
    } else {
        addLine(text, "Limit in force:", "set by another client of the helper");
    }
    if (status.status == ChargeStatus::heatPaused) {
        addLine(text, "Paused by heat:", "charging waits until the battery cools down");
    }
    std::string battery;
    // Battery names are joined with ", "; an empty result means the probe found none.
    for (const auto& control : context.control.batteries) {
        battery += (battery.empty() ? "" : ", ") + control.battery.name();
    }
    // A helper that controls with no battery on this machine runs a dry run
    // on a simulated one.
    const bool simulated = battery.empty() && status.controlAvailable;
    // The percent and the adapter are added only when the snapshot has them, e.g. a battery name
    // followed by ", 78%, on battery".
    addLine(text, "Battery:",
            (simulated         ? std::string("none found on this machine; the helper's battery is "
                                                     "simulated (a dry run)")
             : battery.empty() ? std::string("none found")
                               : battery) +
                (context.supplies.percent ? ", " + plainPercent(*context.supplies.percent)
                                          : std::string()) +
                (context.supplies.externalPower
                     ? (*context.supplies.externalPower ? ", on external power" : ", on battery")
                     : std::string()));
    addLine(text, "Control method:", methodSentence(context.control));
    text += describeManaged(context.policy);
    addLine(text, "Helper:",
            "version " + status.version +
                (status.controlAvailable ? ", charging control available"
                                         : ", charging control not available"));
    addLine(text, "Agent:",
            context.agentRunning ? "running, keeping the helper's heartbeat" : "not running");
    if (!context.adaptiveSummary.empty()) {
        addLine(text, "Adaptive:", context.adaptiveSummary);
    }
    addStateLines(text, status);
    return text;
}

std::string describeSettings(const ChargeSettings& settings) {
    char heat[32];
    // %g drops trailing zeros, so a threshold of 35.0 prints "35 degrees Celsius" and 35.5 prints
    // "35.5 degrees Celsius".
    std::snprintf(heat, sizeof heat, "%g degrees Celsius", settings.heatThreshold);
    std::string text;
    addLine(text, "Limit:", plainPercent(settings.limit));
    addLine(text, "Sailing:", std::to_string(settings.sailing) + " percentage points");
    addLine(text, "Heat protection:", onOff(settings.heatProtection));
    addLine(text, "Heat threshold:", heat);
    addLine(text, "Discharge:", onOff(settings.discharge));
    addLine(text, "Charge light:", onOff(settings.magsafeLED));
    addLine(text, "Auto low power:", onOff(settings.autoLowPower));
    addLine(text, "Low-power at:", plainPercent(settings.lowPowerThreshold));
    addLine(text, "Adaptive:", onOff(settings.adaptive));
    return text;
}

}  // namespace orvano
