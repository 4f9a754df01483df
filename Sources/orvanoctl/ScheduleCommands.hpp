#pragma once

// The words of `orvanoctl schedule`: times of day, weekdays by name, the rule
// list, and finding a rule by the start of its id. Pure: no I/O. Weekday
// numbers are the rules' own: 1 Sunday, 2 Monday … 7 Saturday.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvanoCore/Result.hpp"
#include "OrvanoCore/Schedule.hpp"

namespace orvano {

// "08:30" or "8:30" → hour and minute; absent for anything that is not a time
// of day (hours 0 to 23, minutes 0 to 59, two minute digits).
std::optional<std::pair<std::int64_t, std::int64_t>> parseTimeOfDay(std::string_view text);

// "mon-fri", "sat,sun", "mon,wed-fri", "fri-mon" (a range may wrap round the
// week), "daily", "weekdays", "weekends"; names of three letters or in full,
// any case. Absent for anything else or an empty set.
std::optional<std::set<std::int64_t>> parseWeekdays(std::string_view text);

// The shortest of those forms: "daily", "Mon-Fri", "Sat,Sun", "Mon,Wed-Fri".
std::string describeWeekdays(const std::set<std::int64_t>& weekdays);

// The rules as a table, one line each, a header first; a sentence when there
// are none.
std::string describeRules(const std::vector<ScheduleRule>& rules);

// The index of the rule whose id starts with `prefix` (any case, at least
// four characters unless it is the whole id); an error naming the cause when
// none or several match.
Result<std::size_t> findRule(const std::vector<ScheduleRule>& rules, std::string_view prefix);

}  // namespace orvano
