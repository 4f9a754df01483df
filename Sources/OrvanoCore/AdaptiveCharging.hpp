#pragma once

// Adaptive charging: the battery is held at its limit and charged to 100 %
// just before the time the adapter is usually unplugged, learned from the
// recorded charge points. Pure: the points, the time and the calendar come in;
// when to charge comes out.
//
// A stay is a run of on-adapter points (those with adapterWatts) spanning at
// least two hours; a gap in the record (the machine asleep, the agent stopped)
// inside a run does not end it. Its unplug is the first point off the adapter
// after it, so the record's spacing (5 or 15 minutes) is the resolution.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/EnergyGrouping.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/Schedule.hpp"

namespace orvano {

// The shortest run on the adapter that counts as a stay, seconds.
inline constexpr double adaptiveStaySeconds = 2 * 3600.0;
// How many of the same weekday in the previous weeks are looked at, and how
// many of them must agree within one window of local time.
inline constexpr int adaptiveWeeksLooked = 4;
inline constexpr int adaptiveDaysNeeded = 3;
inline constexpr double adaptiveWindowSeconds = 3600.0;
// How far after now a forecast may lie, seconds.
inline constexpr double adaptiveHorizonSeconds = 36 * 3600.0;
// The battery is meant to be full this long before the forecast unplug.
inline constexpr double adaptiveFullLeadSeconds = 15 * 60.0;
// After the forecast, 100 % is held this long before the limit returns: a
// missed day never leaves the battery full all day.
inline constexpr double adaptiveHoldSeconds = 3600.0;
// Percent per minute assumed when the history shows no charging on this
// adapter: slow on purpose, so that an unknown laptop starts early rather
// than late.
inline constexpr double adaptiveDefaultRate = 0.25;

// The next time the adapter is expected to be unplugged after `now`, learned
// from the recorded charge points (a point with adapterWatts is on the adapter),
// in the calendar's local time; absent while the routine is not regular enough.
std::optional<Date> forecastUnplug(const std::vector<ChargePoint>& points, Date now,
                                   const Calendar& calendar);

// How far learning has got for the days within the horizon: the most of the
// same weekdays in the previous weeks that agree on an unplug window (at
// least adaptiveDaysNeeded once learned), and that window's local time of day
// in seconds after midnight.
struct RoutineProgress {
    int days = 0;
    std::optional<std::int64_t> secondOfDay;

    bool operator==(const RoutineProgress&) const = default;
};
RoutineProgress routineProgress(const std::vector<ChargePoint>& points, Date now,
                                const Calendar& calendar);

// The weekdays (1 Sunday … 7 Saturday) whose learned unplug lies within the
// window of `forecast`'s local time of day, from the routine as of `now`.
std::set<std::int64_t> routineWeekdays(const std::vector<ChargePoint>& points, Date now,
                                       Date forecast, const Calendar& calendar);

// The charge rate this laptop reached on the adapter of the last point, in
// percent per minute: the median of the rises between neighbouring on-adapter
// points of that rating. Charging slows near full, so the rises from
// `fromPercent` up are taken once there are a few of them. Absent when the
// history shows none.
std::optional<double> chargeRate(const std::vector<ChargePoint>& points,
                                 std::int64_t fromPercent = 0);

// When to release the limit so that the battery is full adaptiveFullLeadSeconds
// before the forecast unplug, and until when 100 % is held.
struct AdaptivePlan {
    Date forecast;   // the expected unplug
    Date start;      // the limit is released from here
    Date fullBy;     // forecast - adaptiveFullLeadSeconds
    Date holdUntil;  // forecast + adaptiveHoldSeconds: the limit returns

    bool operator==(const AdaptivePlan&) const = default;
};

// `percent` is the charge now; below the limit the battery reaches the limit
// on its own before the start, unless there is not enough time, when the
// start is now. `ratePerMinute` absent: adaptiveDefaultRate. The time to full
// is stretched for the slower charging near full.
AdaptivePlan planAdaptiveCharge(Date forecast, Date now, std::int64_t percent, std::int64_t limit,
                                std::optional<double> ratePerMinute);

enum class AdaptiveState { off, learning, waiting, charging, full };

template <>
struct EnumStrings<AdaptiveState> {
    static constexpr std::array cases{
        std::pair{AdaptiveState::off, std::string_view("off")},
        std::pair{AdaptiveState::learning, std::string_view("learning")},
        std::pair{AdaptiveState::waiting, std::string_view("waiting")},
        std::pair{AdaptiveState::charging, std::string_view("charging")},
        std::pair{AdaptiveState::full, std::string_view("full")},
    };
};

// What adaptive charging does now.
struct AdaptiveStatus {
    AdaptiveState state = AdaptiveState::off;
    // The plan being waited for or carried out (waiting, charging, full).
    std::optional<AdaptivePlan> plan;
    // Whether the limit is released to 100 % now.
    bool releaseLimit = false;
    // When to look again: the plan's start or its end. A machine asleep then
    // is woken for it.
    std::optional<Date> nextLook;
    // Learning: how many of the needed days agree so far.
    RoutineProgress progress;
    // The weekdays the forecast's routine holds for.
    std::set<std::int64_t> weekdays;

    bool operator==(const AdaptiveStatus&) const = default;
};

struct AdaptiveInput {
    Date now;
    bool enabled = false;
    bool onAdapter = false;
    std::int64_t percent = 0;
    std::int64_t limit = 80;
};

// Follows the forecast from look to look: keeps a plan once started (new
// points may move the forecast, not a charge under way), ends it at its hold
// time or when the adapter goes, and skips forecasts on request. Pure.
class AdaptiveCharger {
  public:
    AdaptiveStatus update(const AdaptiveInput& input, const std::vector<ChargePoint>& points,
                          const Calendar& calendar);
    // "Not today": the next forecast (or the charge under way) is skipped;
    // false when there is none.
    bool skipNext(Date now, const std::vector<ChargePoint>& points, const Calendar& calendar);

  private:
    std::optional<AdaptivePlan> active_;
    // Forecasts at or before this are done or skipped.
    Date after_;
};

// The sentence people see, in the calendar's local time, for `limit`:
// "Charging to 100 % by 07:35 — you usually unplug around 07:50 on weekdays",
// "Learning your routine: 2 of 3 mornings so far", "Holding at 80 % until
// 05:40". `wakeAlarm` false adds that the battery may not be full in time.
std::string adaptiveSentence(const AdaptiveStatus& status, std::int64_t limit,
                             const Calendar& calendar, bool wakeAlarm = true);

// "on weekdays", "at weekends", "every day", "on Mondays", "on Mondays and
// Thursdays".
std::string weekdayPhrase(const std::set<std::int64_t>& weekdays);

}  // namespace orvano
