#pragma once

// Schedule rules: at a time of day, on some days of the week, switch mode or
// start a calibration. The application stores and acts on them; this unit
// tells which rules fell due between two moments, in a given calendar.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/UUID.hpp"

namespace date {
class time_zone;
}

namespace orvano {

enum class ScheduleAction { desk, normal, travel, calibrate };

template <>
struct EnumStrings<ScheduleAction> {
    static constexpr std::array cases{
        std::pair{ScheduleAction::desk, std::string_view("desk")},
        std::pair{ScheduleAction::normal, std::string_view("normal")},
        std::pair{ScheduleAction::travel, std::string_view("travel")},
        std::pair{ScheduleAction::calibrate, std::string_view("calibrate")},
    };
};

struct ScheduleRule {
    UUID id;
    std::int64_t hour = 0;    // 0…23 in the calendar's time zone
    std::int64_t minute = 0;  // 0…59
    // Weekday numbers: 1 Sunday, 2 Monday … 7 Saturday.
    std::set<std::int64_t> weekdays;
    ScheduleAction action = ScheduleAction::normal;
    bool enabled = false;  // a disabled rule never falls due

    bool operator==(const ScheduleRule&) const = default;
};

Json toJson(const ScheduleRule& rule);
ReadError readJson(const Json& json, ScheduleRule& out);

// A Gregorian calendar in one time zone of the system's time-zone database.
// It is a value the caller passes; nothing here reads a process-wide zone.
class Calendar {
  public:
    // The calendar of the named zone ("Europe/Berlin"); absent when the
    // database does not know the name.
    static std::optional<Calendar> named(std::string_view zoneName);
    static Calendar utc();

    const std::string& zoneName() const { return name_; }
    const date::time_zone* zone() const { return zone_; }

    bool operator==(const Calendar& other) const { return zone_ == other.zone_; }

  private:
    Calendar(const date::time_zone* zone, std::string name) : zone_(zone), name_(std::move(name)) {}

    const date::time_zone* zone_;  // owned by the time-zone database, lives for ever
    std::string name_;
};

// The rules, in their given order, with a firing moment after `from` and not
// after `to`. A firing time skipped by a clock change moves to the first
// existing time after it; one repeated by a clock change is taken the first
// time. Each rule is returned at most once; consecutive spans (each `from` the
// previous `to`) never report one firing twice.
std::vector<ScheduleRule> dueRules(const std::vector<ScheduleRule>& rules, Date from, Date to,
                                   const Calendar& calendar);

// The same rules ordered by their latest firing moment in the span, earliest
// first (equal moments keep the given order): acted on in turn, the rule that
// fell due last has the last word, however long the span.
std::vector<ScheduleRule> dueRulesByLatestFiring(const std::vector<ScheduleRule>& rules, Date from,
                                                 Date to, const Calendar& calendar);

}  // namespace orvano
