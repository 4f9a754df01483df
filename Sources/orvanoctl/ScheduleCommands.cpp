/*
 * Parses and prints the words of the schedule command: times of day, weekday sets and the rule
 * table, plus finding a rule by id prefix. Weekday names map to numbers 1..7 by their position in
 * two name tables, and the short table turns numbers back into capitalised names. parseWeekdays
 * reads keywords, lists and ranges, and describeWeekdays folds a set back into a short list in the
 * same forms. Ids and words are lowered before comparing, so case never matters.
 */
#include "orvanoctl/ScheduleCommands.hpp"

#include <array>
#include <cctype>
#include <cstdio>

#include "OrvanoCore/Text.hpp"

namespace orvano {

namespace {

constexpr std::array<std::string_view, 7> shortNames = {"sun", "mon", "tue", "wed",
                                                        "thu", "fri", "sat"};
constexpr std::array<std::string_view, 7> fullNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};
// How a week is read in lists: Monday first.
constexpr std::array<std::int64_t, 7> weekOrder = {2, 3, 4, 5, 6, 7, 1};

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Matches either table after trimming and lowering. Index 0 is Sunday, so "MON" or " Monday" give
// 2.
std::optional<std::int64_t> weekdayNumber(std::string_view name) {
    std::string word = lowered(trimmed(name));
    for (std::size_t index = 0; index < 7; ++index) {
        if (word == shortNames[index] || word == fullNames[index]) {
            return static_cast<std::int64_t>(index) + 1;
        }
    }
    return std::nullopt;
}

// Callers here pass only values from weekOrder, 1..7, which index the name table directly.
std::string shownName(std::int64_t number) {
    std::string name(shortNames[static_cast<std::size_t>(number - 1)]);
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> parseTimeOfDay(std::string_view text) {
    auto colon = text.find(':');
    // The colon must follow one or two hour digits and leave exactly two minute digits: "8:30" and
    // "08:30" pass, while "830", "8:3" and "123:00" fail.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 ||
        text.size() - colon - 1 != 2) {
        return std::nullopt;
    }
    auto hour = wholeNumber(text.substr(0, colon));
    auto minute = wholeNumber(text.substr(colon + 1));
    // Every character of both parts must be an ASCII digit, so "+8:30" or " 8:30" are refused
    // whatever the number parser makes of them.
    auto digits = [](std::string_view part) {
        for (char c : part) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
        return true;
    };
    if (!hour || !minute || !digits(text.substr(0, colon)) || !digits(text.substr(colon + 1)) ||
        *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) {
        return std::nullopt;
    }
    return std::pair{*hour, *minute};
}

std::optional<std::set<std::int64_t>> parseWeekdays(std::string_view text) {
    std::string word = lowered(trimmed(text));
    if (word == "daily" || word == "every-day") {
        return std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7};
    }
    if (word == "weekdays") {
        return std::set<std::int64_t>{2, 3, 4, 5, 6};
    }
    if (word == "weekends") {
        return std::set<std::int64_t>{1, 7};
    }
    std::set<std::int64_t> days;
    std::string_view rest = word;
    // Each comma-separated part is one day or a first-last range. A missing or unknown name
    // anywhere rejects the whole text.
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (comma != std::string_view::npos && rest.empty()) {
            return std::nullopt;  // a trailing comma
        }
        auto dash = part.find('-');
        if (dash == std::string_view::npos) {
            auto day = weekdayNumber(part);
            if (!day) {
                return std::nullopt;
            }
            days.insert(*day);
            continue;
        }
        auto first = weekdayNumber(part.substr(0, dash));
        auto last = weekdayNumber(part.substr(dash + 1));
        if (!first || !last) {
            return std::nullopt;
        }
        // Walk in calendar order from first to last, wrapping after Saturday.
        for (std::int64_t day = *first;; day = day % 7 + 1) {
            // For example, "fri-mon" inserts 6, 7, 1, 2, and "mon-mon" inserts only 2.
            days.insert(day);
            if (day == *last) {
                break;
            }
        }
    }
    // Reached only for empty or blank text, since every accepted part adds at least one day.
    if (days.empty()) {
        return std::nullopt;
    }
    return days;
}

std::string describeWeekdays(const std::set<std::int64_t>& weekdays) {
    // Numbers outside 1..7 are ignored, so they count toward neither "daily" nor any name.
    std::set<std::int64_t> valid;
    for (auto day : weekdays) {
        if (day >= 1 && day <= 7) {
            valid.insert(day);
        }
    }
    if (valid.size() == 7) {
        return "daily";
    }
    if (valid.empty()) {
        return "never";
    }
    // Runs of consecutive days in Monday-first order; three or more make a
    // range.
    std::string text;
    std::size_t index = 0;
    // Runs never wrap from Sunday to Monday: {1,2,3} prints "Mon,Tue,Sun", while {6,7,1} prints
    // "Fri-Sun".
    while (index < weekOrder.size()) {
        if (!valid.contains(weekOrder[index])) {
            ++index;
            continue;
        }
        std::size_t end = index;
        while (end + 1 < weekOrder.size() && valid.contains(weekOrder[end + 1])) {
            ++end;
        }
        auto add = [&](const std::string& piece) { text += (text.empty() ? "" : ",") + piece; };
        // A run of two stays as two names, for example "Sat,Sun".
        if (end - index >= 2) {
            add(shownName(weekOrder[index]) + "-" + shownName(weekOrder[end]));
        } else {
            for (std::size_t day = index; day <= end; ++day) {
                add(shownName(weekOrder[day]));
            }
        }
        index = end + 1;
    }
    return text;
}

std::string describeRules(const std::vector<ScheduleRule>& rules) {
    if (rules.empty()) {
        return "No schedule rules. Add one with: orvanoctl schedule add --at 08:30 "
               "--days mon-fri --mode desk\n";
    }
    // The header's widths match the padding below, and a day list longer than sixteen characters
    // pushes the later columns right.
    std::string text = "ID        TIME   DAYS             MODE       STATE\n";
    for (const auto& rule : rules) {
        char line[160];
        // Only the first eight characters of the id are shown, which is enough to type findRule's
        // four-character minimum. snprintf cuts a longer line to fit the buffer.
        std::snprintf(line, sizeof line, "%-9s %02lld:%02lld  %-16s %-10s %s\n",
                      rule.id.text().substr(0, 8).c_str(), static_cast<long long>(rule.hour),
                      static_cast<long long>(rule.minute), describeWeekdays(rule.weekdays).c_str(),
                      std::string(toString(rule.action)).c_str(),
                      rule.enabled ? "enabled" : "disabled");
        text += line;
    }
    return text;
}

Result<std::size_t> findRule(const std::vector<ScheduleRule>& rules, std::string_view prefix) {
    std::string wanted = lowered(trimmed(prefix));
    // The length is counted after trimming, so surrounding spaces don't help reach four.
    if (wanted.size() < 4) {
        return Error{
            "Give at least the first four characters of the rule's id (orvanoctl "
            "schedule list shows them)."};
    }
    std::optional<std::size_t> found;
    for (std::size_t index = 0; index < rules.size(); ++index) {
        // Every rule is scanned so that an ambiguous prefix is reported instead of taking the
        // first match.
        if (lowered(rules[index].id.text()).starts_with(wanted)) {
            if (found) {
                return Error{"Several rules have ids starting with \"" + std::string(prefix) +
                             "\"; give more of the id."};
            }
            found = index;
        }
    }
    if (!found) {
        return Error{"No schedule rule has an id starting with \"" + std::string(prefix) +
                     "\" (orvanoctl schedule list shows them)."};
    }
    return *found;
}

}  // namespace orvano
