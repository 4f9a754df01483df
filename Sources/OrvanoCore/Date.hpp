#pragma once

#include <compare>

namespace orvano {

// A point in wall-clock time: seconds since 1970-01-01 00:00:00 UTC, fraction
// kept. This is also its JSON form in protocol messages and stored records.
struct Date {
    double secondsSince1970 = 0;

    Date operator+(double seconds) const { return Date{secondsSince1970 + seconds}; }
    Date operator-(double seconds) const { return Date{secondsSince1970 - seconds}; }
    double operator-(Date other) const { return secondsSince1970 - other.secondsSince1970; }
    auto operator<=>(const Date&) const = default;
};

}  // namespace orvano
