/*
 * Builds the Battery page's BatteryView from the agent's properties, or from the stored settings
 * when no agent answers, and turns schedule rules into display rows. Without an agent, every
 * control is off and the notice names the agent unit. With one, the state sentence, limit, notice,
 * session progress and per-setting locks all follow from the properties. The mode helpers map
 * between the three named limits and ChargeMode.
 */
#include "OrvanoApp/BatteryView.hpp"

#include <algorithm>
#include <cstdio>

#include "OrvanoApp/StateWords.hpp"
#include "OrvanoApp/StatusText.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/Session.hpp"

namespace orvano {

namespace {

// Policy keys are matched exactly against managedSettings.
bool isManaged(const AgentProperties& agent, std::string_view key) {
    return std::find(agent.managedSettings.begin(), agent.managedSettings.end(), key) !=
           agent.managedSettings.end();
}

// This only ever turns a control off, and a later call that sets a note replaces this one.
void lockWhenManaged(SettingControl& control, const AgentProperties& agent, std::string_view key) {
    if (isManaged(agent, key)) {
        control.sensitive = false;
        control.note = _("Set by the administrator's policy");
    }
}

// The sentence every surface shows; the window alone also says when the
// helper holds nothing.
std::string stateSentence(const AgentProperties& agent) {
    // No session and no helper status means the helper did not answer.
    if (agent.session.empty() && agent.helperStatus.empty()) {
        return _("Charging as usual — no limit is held");
    }
    ChargeState state;
    state.helperStatus = agent.helperStatus;
    state.session = agent.session;
    state.calibrationPhase = agent.calibrationPhase;
    state.pluggedIn = agent.pluggedIn;
    // The limit actually in force is used when there is one; with -1, the stored limit stands in.
    state.held = agent.limitInForce >= 0 ? agent.limitInForce : agent.settings.limit;
    state.reason = agent.reason;
    return chargeStateSentence(state);
}

}  // namespace

// Normal and custom both fall through to 80.
std::int64_t modeLimit(ChargeMode mode) {
    switch (mode) {
        case ChargeMode::desk:
            return 60;
        case ChargeMode::travel:
            return 100;
        case ChargeMode::normal:
        case ChargeMode::custom:
            break;
    }
    return 80;
}

// Custom is left out of the search, since its modeLimit of 80 would otherwise match. 80 gives
// normal and 75 gives custom.
ChargeMode modeOf(std::int64_t limit) {
    for (auto mode : {ChargeMode::desk, ChargeMode::normal, ChargeMode::travel}) {
        if (modeLimit(mode) == limit) {
            return mode;
        }
    }
    return ChargeMode::custom;
}

std::string_view modeName(ChargeMode mode) {
    switch (mode) {
        case ChargeMode::desk:
            return "desk";
        case ChargeMode::normal:
            return "normal";
        case ChargeMode::travel:
            return "travel";
        case ChargeMode::custom:
            break;
    }
    return "";
}

BatteryView batteryView(const std::optional<AgentProperties>& agent,
                        const std::optional<ChargeSettings>& stored) {
    BatteryView view;
    if (!agent) {
        if (stored) {
            view.settings = *stored;
        }
        // The records stay readable; the controls wait for the agent.
        view.charge = "—";
        view.state = _("Charge limit service is not running");
        view.limit = _("No limit in force");
        view.notice =
            _("Charge limit service is not running. The settings show as stored and can be "
              "changed once it runs.");
        view.startUnit = "orvano-agent.service";
        view.controlsSensitive = false;
        // All six controls are switched off; chargeLight is also hidden, since nothing says
        // whether there is a light.
        for (SettingControl* control : {&view.limitControl, &view.heatProtection, &view.sailing,
                                        &view.discharge, &view.chargeLight, &view.autoLowPower}) {
            control->sensitive = false;
        }
        view.chargeLight.visible = false;
        // The slider is kept within 20 to 100 while the mode uses the raw limit: a stored 10 shows
        // the slider at 20 with mode custom.
        view.sliderValue = std::clamp<std::int64_t>(view.settings.limit, 20, 100);
        view.mode = modeOf(view.settings.limit);
        return view;
    }

    view.settings = agent->settings;
    view.charge = agent->percent >= 0 ? percentText(agent->percent) : "—";
    // Without a battery the charge shows "—" even when a percent was reported.
    if (!agent->hasBattery) {
        view.charge = "—";
    }
    view.state = stateSentence(*agent);
    view.limit = agent->limitInForce >= 0
                     ? fill(_("Limit in force: {}"), {percentText(agent->limitInForce)})
                     : std::string(_("No limit in force"));
    if (!agent->controlMethod.empty()) {
        view.method = fill(_("Control method: {}"), {agent->controlMethod});
    }
    // The agent's reason is shown only while no limit is held or the helper is silent.
    if (agent->limitInForce < 0 || agent->helperStatus.empty()) {
        view.reason = agent->reason;
    }
    // The helper's absence takes precedence over the no-battery notice.
    if (agent->helperStatus.empty()) {
        view.notice =
            _("Charging control is not running, so no limit is held. Settings changed now are "
              "kept and apply once it runs.");
        view.startUnit = "orvano-helper.service";
    } else if (!agent->hasBattery) {
        view.notice = _("This computer has no battery to look after.");
    }
    view.controlsSensitive = true;
    view.sliderValue = std::clamp<std::int64_t>(agent->settings.limit, 20, 100);
    view.mode = modeOf(agent->settings.limit);
    lockWhenManaged(view.limitControl, *agent, "limit");
    // This comes after the policy lock, so its note replaces the administrator's one.
    if (!agent->hasBattery) {
        view.limitControl.sensitive = false;
        view.limitControl.note = _("This computer has no battery, so there is no charge to limit.");
    }

    view.sessionRunning = !agent->session.empty();
    if (agent->session == "topUp") {
        view.sessionTitle = _("Topping up to 100 %");
        if (agent->percent >= 0) {
            view.sessionProgress = fill(_("{} of 100 %"), {percentText(agent->percent)});
            // A percent of 64 fills 0.64 of the bar.
            view.sessionFraction = std::clamp(static_cast<double>(agent->percent) / 100, 0.0, 1.0);
        } else {
            view.sessionProgress = _("Waiting for a reading");
        }
    } else if (agent->session == "calibration") {
        const auto [step, words] = calibrationStep(agent->calibrationPhase);
        view.sessionTitle = _("Calibrating");
        view.sessionProgress = fill(_("Step {} of 4: {}"), {std::to_string(step), words});
        // Steps done, and the charge's way through a charging step: step 1
        // starts at none of the bar, not a quarter.
        double within = 0;
        if ((step == 1 || step == 4) && agent->percent >= 0) {
            within = std::clamp(static_cast<double>(agent->percent) / 100, 0.0, 1.0);
        }
        // Each step is a quarter of the bar: step 2 gives 0.25, and step 4 at 50 % gives (3 + 0.5)
        // / 4 = 0.875. A step below 1 gives an empty bar.
        view.sessionFraction = step >= 1 ? (step - 1 + within) / 4.0 : 0.0;
    }
    // A session can be started only when none is running and there is a battery.
    view.canStartSession = !view.sessionRunning && agent->hasBattery;

    lockWhenManaged(view.heatProtection, *agent, "heatProtection");
    lockWhenManaged(view.sailing, *agent, "sailing");
    // A laptop that cannot discharge shows that reason instead of any policy lock.
    if (!agent->canDischarge) {
        view.discharge.sensitive = false;
        view.discharge.note = _("This laptop cannot run on its battery while plugged in.");
    } else {
        lockWhenManaged(view.discharge, *agent, "discharge");
    }
    view.chargeLight.visible = agent->hasChargeLight;
    lockWhenManaged(view.chargeLight, *agent, "magsafeLED");
    lockWhenManaged(view.autoLowPower, *agent, "autoLowPower");
    return view;
}

std::set<std::int64_t> everyDay() {
    return {1, 2, 3, 4, 5, 6, 7};
}
std::set<std::int64_t> workdays() {
    return {2, 3, 4, 5, 6};
}
std::set<std::int64_t> weekend() {
    return {1, 7};
}

std::vector<ScheduleRow> scheduleRows(const std::vector<ScheduleRule>& rules) {
    std::vector<ScheduleRule> sorted = rules;
    // The stable sort keeps the given order for rules at the same minute.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.hour * 60 + a.minute < b.hour * 60 + b.minute;
    });
    // Index 0 is empty so that day numbers 1 to 7 index directly.
    static constexpr const char* names[] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::vector<ScheduleRow> rows;
    for (const auto& rule : sorted) {
        char time[8];
        // The modulos keep each part to two digits, so "HH:MM" plus its terminator fits in 8
        // bytes; hour 25 shows as "01".
        std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(rule.hour % 24),
                      static_cast<int>(rule.minute % 60));
        std::string days;
        // A rule with no weekdays is shown as every day.
        if (rule.weekdays == everyDay() || rule.weekdays.empty()) {
            days = _("Every day");
        } else if (rule.weekdays == workdays()) {
            days = _("Monday to Friday");
        } else if (rule.weekdays == weekend()) {
            days = _("Weekends");
        } else {
            for (auto day : rule.weekdays) {
                // Day numbers outside 1 to 7 are dropped from the list.
                if (day >= 1 && day <= 7) {
                    days += (days.empty() ? "" : ", ") + std::string(_(names[day]));
                }
            }
        }
        std::string action;
        switch (rule.action) {
            case ScheduleAction::desk:
                // These percents match modeLimit's desk, normal and travel limits.
                action = fill(_("Desk mode ({})"), {percentText(60)});
                break;
            case ScheduleAction::normal:
                action = fill(_("Normal mode ({})"), {percentText(80)});
                break;
            case ScheduleAction::travel:
                action = fill(_("Travel mode ({})"), {percentText(100)});
                break;
            case ScheduleAction::calibrate:
                action = _("Calibrate");
                break;
        }
        rows.push_back({rule.id.text(), std::string(time) + " · " + days, action, rule.enabled});
    }
    return rows;
}

}  // namespace orvano
