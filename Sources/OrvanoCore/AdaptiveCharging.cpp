/*
 * Forecasts when the user will next unplug, from past charge points, and plans when to let
 * charging pass the limit so the battery is full before then. Points are sorted by date and split
 * into stays on the adapter. Each long enough stay records its unplug by local day and second of
 * day. A day's forecast is the agreement among the same weekday in previous weeks, and a rate from
 * recent rises sets the start. AdaptiveCharger carries the active plan and the after_ bound
 * between update calls, and adaptiveSentence words the resulting status.
 */
#include "OrvanoCore/AdaptiveCharging.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "OrvanoCore/LocalTime.hpp"

namespace orvano {

namespace {

using namespace wallclock;

// Charging slows near full; the median rise is mostly taken below it. The
// time to full from the median rate is stretched by this much.
constexpr double taperFactor = 1.5;
// Neighbouring points further apart than this (a sleep between them) say
// nothing about the rate: the machine may not have charged all along.
constexpr double rateGapSeconds = 16 * 60.0;
// Rises above the limit taken over all rises from this many on.
constexpr std::size_t highRisesNeeded = 3;

LocalSeconds localClock(const Calendar& calendar, Date when) {
    return wallclock::toLocal(calendar.zone(), toSysSeconds(when.secondsSince1970));
}

// This is the inverse of localClock: the zone's resolve picks the instant that a local wall-clock
// time stands for.
Date fromLocal(const Calendar& calendar, LocalSeconds local) {
    return Date{static_cast<double>(resolve(calendar.zone(), local).time_since_epoch().count())};
}

struct LocalMoment {
    LocalDays day;
    std::int64_t secondOfDay = 0;
};

// secondOfDay is the local time minus that day's local midnight, from 0 to 86399. For example,
// 07:50 gives 28200.
LocalMoment localMoment(const Calendar& calendar, Date when) {
    const LocalSeconds local = localClock(calendar, when);
    const LocalDays day = date::floor<date::days>(local);
    return {day, (local - LocalSeconds(day)).count()};
}

bool onAdapter(const ChargePoint& point) {
    return point.adapterWatts.has_value();
}

std::vector<ChargePoint> sortedByDate(const std::vector<ChargePoint>& points) {
    std::vector<ChargePoint> sorted = points;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ChargePoint& a, const ChargePoint& b) { return a.date < b.date; });
    return sorted;
}

// Each stay's unplug, by local day: the local times of day, in order.
using UnplugsByDay = std::map<LocalDays, std::vector<std::int64_t>>;

// A stay starts at the first on-adapter point of a run, and lastOn tracks its latest point. The
// first off-adapter point after a run records the unplug, at that point's own time, but only when
// the run lasted at least adaptiveStaySeconds. A run still on the adapter at the last point
// records nothing. Because the input is sorted, each day's times come out ascending.
UnplugsByDay unplugsByDay(const std::vector<ChargePoint>& sorted, const Calendar& calendar) {
    UnplugsByDay unplugs;
    std::optional<Date> runStart;
    Date lastOn;
    for (const auto& point : sorted) {
        if (onAdapter(point)) {
            if (!runStart) {
                runStart = point.date;
            }
            lastOn = point.date;
            continue;
        }
        // runStart is reset on every off-adapter point, so a row of off points counts only once.
        // lastOn is read only while runStart is set.
        if (runStart && lastOn - *runStart >= adaptiveStaySeconds) {
            const LocalMoment moment = localMoment(calendar, point.date);
            unplugs[moment.day].push_back(moment.secondOfDay);
        }
        runStart.reset();
    }
    return unplugs;
}

struct DayForecast {
    int days = 0;
    std::int64_t secondOfDay = 0;
};

// The best-agreeing window among the same weekday of the previous weeks:
// the most days with an unplug inside one window (earliest window on a tie),
// and the median of those unplugs (each day's first inside it).
std::optional<DayForecast> agreement(const UnplugsByDay& unplugs, LocalDays day) {
    // Only earlier same weekdays with at least one unplug are gathered; weeks without one do not
    // count against the agreement.
    std::vector<const std::vector<std::int64_t>*> weeks;
    for (int week = 1; week <= adaptiveWeeksLooked; ++week) {
        if (auto found = unplugs.find(day - date::days(7 * week)); found != unplugs.end()) {
            weeks.push_back(&found->second);
        }
    }
    std::optional<DayForecast> best;
    std::vector<std::int64_t> bestTimes;
    std::int64_t bestFrom = 0;
    // Each recorded unplug is tried as the start of a window [from, from + adaptiveWindowSeconds].
    // Each week contributes its first unplug inside that window. The candidate's own week always
    // contributes, so a chosen window holds at least one time.
    for (const auto* candidates : weeks) {
        for (std::int64_t from : *candidates) {
            std::vector<std::int64_t> inside;
            for (const auto* times : weeks) {
                auto found = std::find_if(times->begin(), times->end(), [&](std::int64_t t) {
                    return t >= from &&
                           t <= from + static_cast<std::int64_t>(adaptiveWindowSeconds);
                });
                if (found != times->end()) {
                    inside.push_back(*found);
                }
            }
            const int count = static_cast<int>(inside.size());
            // The window with the most agreeing weeks wins; on a tie, the one starting earlier
            // wins.
            if (!best || count > best->days || (count == best->days && from < bestFrom)) {
                std::sort(inside.begin(), inside.end());
                best = DayForecast{count, 0};
                bestTimes = inside;
                bestFrom = from;
            }
        }
    }
    // There is no forecast only when none of the looked-at weeks had an unplug.
    if (!best) {
        return std::nullopt;
    }
    // This is the median of the agreeing times. For example, 07:40, 07:50 and 08:00 give 07:50,
    // while 07:40 and 08:00 give (27600 + 28800) / 2 = 28200, which is also 07:50.
    const std::size_t n = bestTimes.size();
    best->secondOfDay =
        n % 2 == 1 ? bestTimes[n / 2] : (bestTimes[n / 2 - 1] + bestTimes[n / 2]) / 2;
    return best;
}

// Formats the local time of day as HH:MM, so 28200 gives "07:50"; the 8-byte buffer holds the five
// characters and the terminator.
std::string clockText(const Calendar& calendar, Date when) {
    const std::int64_t second = localMoment(calendar, when).secondOfDay;
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(second / 3600),
                  static_cast<int>(second / 60 % 60));
    return text;
}

}  // namespace

std::optional<Date> forecastUnplug(const std::vector<ChargePoint>& points, Date now,
                                   const Calendar& calendar) {
    if (points.empty()) {
        return std::nullopt;
    }
    const std::vector<ChargePoint> sorted = sortedByDate(points);
    // A forecast is made only while the latest point is on the adapter.
    if (!onAdapter(sorted.back())) {
        return std::nullopt;
    }
    const UnplugsByDay unplugs = unplugsByDay(sorted, calendar);
    const Date horizon = now + adaptiveHorizonSeconds;
    const LocalDays last = localMoment(calendar, horizon).day;
    // The loop walks local days from today through the horizon's day. It returns the first day
    // whose agreement reaches adaptiveDaysNeeded and whose time falls after now and within the
    // horizon. If today's usual time has already passed, it moves on to the next day.
    for (LocalDays day = localMoment(calendar, now).day; day <= last; day += date::days(1)) {
        auto found = agreement(unplugs, day);
        if (!found || found->days < adaptiveDaysNeeded) {
            continue;
        }
        // Wall-clock time on that day: 07:50 stays 07:50 across a clock change.
        const Date forecast = fromLocal(calendar, LocalSeconds(day) + Seconds(found->secondOfDay));
        if (forecast > now && forecast <= horizon) {
            return forecast;
        }
    }
    return std::nullopt;
}

// Reports the strongest agreement over the same days as forecastUnplug, without needing the
// adapter. Ties keep the earliest day, and the count is zero when no day agrees.
RoutineProgress routineProgress(const std::vector<ChargePoint>& points, Date now,
                                const Calendar& calendar) {
    const UnplugsByDay unplugs = unplugsByDay(sortedByDate(points), calendar);
    RoutineProgress progress;
    const LocalDays last = localMoment(calendar, now + adaptiveHorizonSeconds).day;
    for (LocalDays day = localMoment(calendar, now).day; day <= last; day += date::days(1)) {
        if (auto found = agreement(unplugs, day); found && found->days > progress.days) {
            progress = {found->days, found->secondOfDay};
        }
    }
    return progress;
}

// Collects the next seven local days from today whose agreement is strong enough and whose median
// lies within adaptiveWindowSeconds of the forecast's time of day, by weekday number.
std::set<std::int64_t> routineWeekdays(const std::vector<ChargePoint>& points, Date now,
                                       Date forecast, const Calendar& calendar) {
    const UnplugsByDay unplugs = unplugsByDay(sortedByDate(points), calendar);
    const std::int64_t wanted = localMoment(calendar, forecast).secondOfDay;
    std::set<std::int64_t> weekdays;
    const LocalDays first = localMoment(calendar, now).day;
    for (int offset = 0; offset < 7; ++offset) {
        const LocalDays day = first + date::days(offset);
        auto found = agreement(unplugs, day);
        if (found && found->days >= adaptiveDaysNeeded &&
            std::abs(found->secondOfDay - wanted) <=
                static_cast<std::int64_t>(adaptiveWindowSeconds)) {
            weekdays.insert(weekdayNumber(day));
        }
    }
    return weekdays;
}

// Returns the median charge rate in percent per minute. It uses only pairs of neighbouring points
// that are both on the latest point's adapter wattage, are at most rateGapSeconds apart, and show
// a rise. For example, 40 % to 42 % over 240 s gives 2 / 4 = 0.5 per minute.
std::optional<double> chargeRate(const std::vector<ChargePoint>& points, std::int64_t fromPercent) {
    const std::vector<ChargePoint> sorted = sortedByDate(points);
    if (sorted.empty() || !onAdapter(sorted.back())) {
        return std::nullopt;
    }
    const double watts = *sorted.back().adapterWatts;
    std::vector<double> rises;
    std::vector<double> high;
    for (std::size_t index = 1; index < sorted.size(); ++index) {
        const ChargePoint& a = sorted[index - 1];
        const ChargePoint& b = sorted[index];
        const double seconds = b.date - a.date;
        // A point off the adapter has no wattage, so comparing it with `watts` skips the pair.
        if (a.adapterWatts != watts || b.adapterWatts != watts || seconds <= 0 ||
            seconds > rateGapSeconds || b.percent <= a.percent) {
            continue;
        }
        const double rate = static_cast<double>(b.percent - a.percent) / (seconds / 60.0);
        rises.push_back(rate);
        if (a.percent >= fromPercent) {
            high.push_back(rate);
        }
    }
    // Once highRisesNeeded rises start at or above fromPercent, only those rises count, because
    // rates above the limit are the ones that matter after it.
    if (high.size() >= highRisesNeeded) {
        rises = std::move(high);
    }
    if (rises.empty()) {
        return std::nullopt;
    }
    std::sort(rises.begin(), rises.end());
    const std::size_t n = rises.size();
    return n % 2 == 1 ? rises[n / 2] : (rises[n / 2 - 1] + rises[n / 2]) / 2;
}

AdaptivePlan planAdaptiveCharge(Date forecast, Date now, std::int64_t percent, std::int64_t limit,
                                std::optional<double> ratePerMinute) {
    // A missing or non-positive rate falls back to adaptiveDefaultRate, so secondsFor never
    // divides by zero. For example, 20 points at 0.5 per minute take 40 min × 1.5 = 3600 s.
    const double rate = ratePerMinute && *ratePerMinute > 0 ? *ratePerMinute : adaptiveDefaultRate;
    auto secondsFor = [&](std::int64_t points) {
        return static_cast<double>(std::max<std::int64_t>(points, 0)) / rate * 60.0 * taperFactor;
    };
    AdaptivePlan plan;
    plan.forecast = forecast;
    plan.fullBy = forecast - adaptiveFullLeadSeconds;
    plan.holdUntil = forecast + adaptiveHoldSeconds;
    // Below the limit the battery charges to the limit anyway; only the part
    // above it waits. Without time for all of it, charging goes straight on.
    if (now + secondsFor(100 - percent) >= plan.fullBy) {
        plan.start = std::min(now, plan.fullBy);
    } else {
        plan.start = plan.fullBy - secondsFor(100 - std::max(percent, limit));
    }
    return plan;
}

// When disabled, the active plan is dropped. Otherwise, without an active plan, the status is
// learning or waiting from the progress when there is no forecast. With a forecast, the status is
// waiting until the plan's start on the adapter, after which the plan becomes active and the limit
// is released until holdUntil.
AdaptiveStatus AdaptiveCharger::update(const AdaptiveInput& input,
                                       const std::vector<ChargePoint>& points,
                                       const Calendar& calendar) {
    AdaptiveStatus status;
    if (!input.enabled) {
        active_.reset();
        return status;
    }
    // A finished plan raises after_ to its forecast. forecastUnplug only returns times later than
    // its start, so the same unplug is not planned twice.
    if (active_ && (input.now >= active_->holdUntil || !input.onAdapter)) {
        // Unplugged, or the forecast missed: this forecast is done.
        after_ = std::max(after_, active_->forecast);
        active_.reset();
    }
    if (!active_) {
        auto forecast = forecastUnplug(points, std::max(input.now, after_), calendar);
        if (!forecast) {
            status.progress = routineProgress(points, input.now, calendar);
            status.state = status.progress.days >= adaptiveDaysNeeded ? AdaptiveState::waiting
                                                                      : AdaptiveState::learning;
            return status;
        }
        AdaptivePlan plan = planAdaptiveCharge(*forecast, input.now, input.percent, input.limit,
                                               chargeRate(points, input.limit));
        status.weekdays = routineWeekdays(points, input.now, *forecast, calendar);
        status.progress = {adaptiveDaysNeeded, localMoment(calendar, *forecast).secondOfDay};
        // Off the adapter, the plan is shown as waiting and never activated, whatever the time.
        if (input.now < plan.start || !input.onAdapter) {
            status.state = AdaptiveState::waiting;
            status.plan = plan;
            // Off the adapter past the start there is nothing to wake for.
            if (plan.start > input.now) {
                status.nextLook = plan.start;
            }
            return status;
        }
        active_ = plan;
    }
    status.plan = active_;
    status.releaseLimit = true;
    status.state = input.percent >= 100 ? AdaptiveState::full : AdaptiveState::charging;
    status.nextLook = active_->holdUntil;
    status.weekdays = routineWeekdays(points, input.now, active_->forecast, calendar);
    status.progress = {adaptiveDaysNeeded, localMoment(calendar, active_->forecast).secondOfDay};
    return status;
}

// Skips the next charge-to-full. It drops an active plan, or else sets after_ to the coming
// forecast so that the next search begins past it. It returns false when there is nothing to skip.
bool AdaptiveCharger::skipNext(Date now, const std::vector<ChargePoint>& points,
                               const Calendar& calendar) {
    if (active_) {
        after_ = std::max(after_, active_->forecast);
        active_.reset();
        return true;
    }
    if (auto forecast = forecastUnplug(points, std::max(now, after_), calendar)) {
        after_ = *forecast;
        return true;
    }
    return false;
}

// Weekday numbers run from 1 for Sunday to 7 for Saturday. Numbers outside that range are dropped,
// and "" results when none remain. For example, {2, 4, 6} gives "on Mondays, Wednesdays and
// Fridays".
std::string weekdayPhrase(const std::set<std::int64_t>& weekdays) {
    static constexpr const char* names[] = {"Sundays",   "Mondays", "Tuesdays", "Wednesdays",
                                            "Thursdays", "Fridays", "Saturdays"};
    if (weekdays.size() == 7) {
        return "every day";
    }
    if (weekdays == std::set<std::int64_t>{2, 3, 4, 5, 6}) {
        return "on weekdays";
    }
    if (weekdays == std::set<std::int64_t>{1, 7}) {
        return "at weekends";
    }
    std::vector<std::string> named;
    for (std::int64_t day : weekdays) {
        if (day >= 1 && day <= 7) {
            named.emplace_back(names[day - 1]);
        }
    }
    if (named.empty()) {
        return "";
    }
    std::string text = "on " + named.front();
    for (std::size_t index = 1; index < named.size(); ++index) {
        text += (index + 1 == named.size() ? " and " : ", ") + named[index];
    }
    return text;
}

// The "usually" suffix exists only with a plan. The charging and full cases read the plan, which
// update always sets for those states.
std::string adaptiveSentence(const AdaptiveStatus& status, std::int64_t limit,
                             const Calendar& calendar, bool wakeAlarm) {
    std::string usually;
    if (status.plan) {
        const std::string days = weekdayPhrase(status.weekdays);
        usually = " — you usually unplug around " + clockText(calendar, status.plan->forecast) +
                  (days.empty() ? "" : " " + days);
    }
    const std::string held = "Holding at " + std::to_string(limit) + " %";
    switch (status.state) {
        case AdaptiveState::off:
            return "";
        case AdaptiveState::learning: {
            // The word is "mornings" when the progress has no time or its time is before noon
            // (43200 s), for example "Learning your routine: 2 of N mornings so far". Otherwise
            // the word is "days".
            const bool morning =
                !status.progress.secondOfDay || *status.progress.secondOfDay < 12 * 3600;
            return "Learning your routine: " + std::to_string(status.progress.days) + " of " +
                   std::to_string(adaptiveDaysNeeded) + (morning ? " mornings" : " days") +
                   " so far";
        }
        case AdaptiveState::waiting: {
            if (!status.plan) {
                return held + " until the adapter stays connected";
            }
            // The start alone: the routine is told once charging begins.
            std::string text = held + " until " + clockText(calendar, status.plan->start);
            if (!wakeAlarm) {
                text += ". The battery may not be full by " +
                        clockText(calendar, status.plan->forecast) +
                        ": this computer cannot be woken to charge";
            }
            return text;
        }
        case AdaptiveState::charging:
            return "Charging to 100 % by " + clockText(calendar, status.plan->fullBy) + usually;
        case AdaptiveState::full:
            return "Full until " + clockText(calendar, status.plan->holdUntil) + usually;
    }
    return "";
}

}  // namespace orvano
