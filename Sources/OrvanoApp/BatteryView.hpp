#pragma once

// What the Battery page shows for one state of the API: the charge, the
// state in one sentence, the limit and how it is held, the controls with
// their values and whether they can be used, and what to do when the agent or
// the helper is missing. Pure: the same snapshot always gives the same page.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvanoApp/AgentApiClient.hpp"
#include "OrvanoApp/Units.hpp"
#include "OrvanoCore/Schedule.hpp"

namespace orvano {

enum class ChargeMode { desk, normal, travel, custom };

// desk 60 %, normal 80 %, travel 100 %: the limits the three modes set.
std::int64_t modeLimit(ChargeMode mode);
// The mode whose limit is `limit`; custom for any other.
ChargeMode modeOf(std::int64_t limit);
// "desk", "normal", "travel": the API's names (custom has none).
std::string_view modeName(ChargeMode mode);

// One setting's control: its value comes from the snapshot's settings; here
// only whether it is shown, usable, and the line under it.
struct SettingControl {
    bool visible = true;
    bool sensitive = true;
    std::string note;  // why it is off or locked; "" when nothing to say

    bool operator==(const SettingControl&) const = default;
};

struct BatteryView {
    std::string charge;  // "80 %", "—" when unknown
    std::string state;   // "Held at 80 % — charging paused"
    std::string limit;   // "Limit in force: 80 %" or "No limit in force"
    std::string method;  // "Control method: …", "" when none
    std::string reason;  // why nothing is controlled; "" while something is
    std::string notice;  // the agent or helper missing, and what to do; "" when all is well
    // The systemd unit whose start would end the notice ("orvano-agent.service");
    // "" when starting something would not help.
    std::string startUnit;
    bool controlsSensitive = false;  // false without an agent to take changes

    std::int64_t sliderValue = 80;
    ChargeMode mode = ChargeMode::normal;
    SettingControl limitControl;

    // The top-up and calibration sessions.
    bool sessionRunning = false;
    std::string sessionTitle;     // "Topping up to 100 %", "Calibrating"
    std::string sessionProgress;  // "64 % of 100 %", "Step 2 of 4: holding at full"
    double sessionFraction = 0;   // 0…1 for the progress bar
    bool canStartSession = false;

    ChargeSettings settings;  // the stored values the controls show
    SettingControl heatProtection;
    SettingControl sailing;
    SettingControl discharge;
    SettingControl chargeLight;
    SettingControl autoLowPower;

    bool operator==(const BatteryView&) const = default;
};

// `stored`: the settings file's values, shown (greyed) while no agent runs.
BatteryView batteryView(const std::optional<AgentProperties>& agent,
                        const std::optional<ChargeSettings>& stored = std::nullopt);

// One schedule rule as a row: "07:30 · Weekdays", "Desk mode (60 %)".
struct ScheduleRow {
    std::string id;
    std::string title;
    std::string action;
    bool enabled = false;
    bool operator==(const ScheduleRow&) const = default;
};

// Sorted by time of day.
std::vector<ScheduleRow> scheduleRows(const std::vector<ScheduleRule>& rules);

// The weekday sets the window offers when adding a rule (1 Sunday … 7
// Saturday): every day, Monday to Friday, the weekend.
std::set<std::int64_t> everyDay();
std::set<std::int64_t> workdays();
std::set<std::int64_t> weekend();

}  // namespace orvano
