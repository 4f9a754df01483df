#include "OrvanoCore/Schedule.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "OrvanoCore/LocalTime.hpp"

namespace orvano {

Json toJson(const ScheduleRule& rule) {
    return JsonObjectWriter()
        .put("id", rule.id)
        .put("hour", rule.hour)
        .put("minute", rule.minute)
        .put("weekdays", rule.weekdays)
        .put("action", rule.action)
        .put("enabled", rule.enabled)
        .take();
}

ReadError readJson(const Json& json, ScheduleRule& out) {
    ScheduleRule rule;
    JsonObjectReader reader(json);
    reader.required("id", rule.id)
        .required("hour", rule.hour)
        .required("minute", rule.minute)
        .required("weekdays", rule.weekdays)
        .required("action", rule.action)
        .required("enabled", rule.enabled);
    if (!reader.error()) {
        out = std::move(rule);
    }
    return reader.error();
}

std::optional<Calendar> Calendar::named(std::string_view zoneName) {
    try {
        const date::time_zone* zone = date::locate_zone(zoneName);
        if (!zone) {
            return std::nullopt;
        }
        return Calendar(zone, std::string(zoneName));
    } catch (const std::exception&) {
        // An unknown name, or no readable time-zone database.
        return std::nullopt;
    }
}

Calendar Calendar::utc() {
    // "Etc/UTC" is in every database; should it not be, a zone without rules
    // is what UTC means anyway, and the date library supplies one.
    if (auto calendar = named("Etc/UTC")) {
        return *calendar;
    }
    return Calendar(nullptr, "UTC");
}

namespace {

using namespace wallclock;

bool inCalendarRange(LocalDays day) {
    const date::year year = date::year_month_day(day).year();
    return year >= date::year(1) && year <= date::year(9999);
}

// The rule's latest firing moment after `from` and not after `to`, seconds
// since 1970. Walks back from the day of `to`: firing moments grow from day to
// day, so the walk ends at the first day whose firing is not after `from`,
// and a rule firing on some weekday is found within eight days.
std::optional<double> latestFiring(const ScheduleRule& rule, double from, double to,
                                   const date::time_zone* zone) {
    if (!rule.enabled) {
        return std::nullopt;
    }
    // A rule without a real weekday or with a time outside the clock's range
    // never gets a firing moment.
    const bool firesOnSomeDay = std::any_of(rule.weekdays.begin(), rule.weekdays.end(),
                                            [](std::int64_t day) { return day >= 1 && day <= 7; });
    if (!firesOnSomeDay || rule.hour < 0 || rule.hour > 23 || rule.minute < 0 || rule.minute > 59) {
        return std::nullopt;
    }
    const Seconds timeOfDay = std::chrono::hours(rule.hour) + std::chrono::minutes(rule.minute);

    LocalDays day = date::floor<date::days>(toLocal(zone, toSysSeconds(to)));
    while (inCalendarRange(day)) {
        const SysSeconds firing = resolve(zone, LocalSeconds(day) + timeOfDay);
        const auto firingSeconds = static_cast<double>(firing.time_since_epoch().count());
        if (firingSeconds <= from) {
            return std::nullopt;
        }
        if (firingSeconds <= to && rule.weekdays.count(weekdayNumber(day)) != 0) {
            return firingSeconds;
        }
        day -= date::days(1);
    }
    return std::nullopt;
}

}  // namespace

std::vector<ScheduleRule> dueRules(const std::vector<ScheduleRule>& rules, Date from, Date to,
                                   const Calendar& calendar) {
    std::vector<ScheduleRule> due;
    const double start = from.secondsSince1970;
    const double end = to.secondsSince1970;
    // `!(end > start)` also turns away NaN.
    if (!(end > start)) {
        return due;
    }
    for (const auto& rule : rules) {
        if (latestFiring(rule, start, end, calendar.zone())) {
            due.push_back(rule);
        }
    }
    return due;
}

std::vector<ScheduleRule> dueRulesByLatestFiring(const std::vector<ScheduleRule>& rules, Date from,
                                                 Date to, const Calendar& calendar) {
    std::vector<std::pair<double, ScheduleRule>> firings;
    const double start = from.secondsSince1970;
    const double end = to.secondsSince1970;
    if (!(end > start)) {
        return {};
    }
    for (const auto& rule : rules) {
        if (auto firing = latestFiring(rule, start, end, calendar.zone())) {
            firings.emplace_back(*firing, rule);
        }
    }
    std::stable_sort(firings.begin(), firings.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ScheduleRule> due;
    for (auto& [firing, rule] : firings) {
        due.push_back(std::move(rule));
    }
    return due;
}

}  // namespace orvano
