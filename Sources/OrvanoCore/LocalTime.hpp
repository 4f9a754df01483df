#pragma once

// Wall-clock time in a time zone, for the calendar walks of schedules and of
// adaptive charging: instants to local times and back across clock changes,
// and weekdays. Instants outside years 1…9999 are clamped before they become
// days, so a walk over days never leaves the calendar.

#include <date/date.h>
#include <date/tz.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace orvano::wallclock {

using Seconds = std::chrono::seconds;
using SysSeconds = std::chrono::time_point<std::chrono::system_clock, Seconds>;
using LocalSeconds = date::local_time<Seconds>;
using LocalDays = date::local_days;

inline constexpr double earliestSeconds = -62135596800.0;  // 0001-01-01T00:00:00Z
inline constexpr double latestSeconds = 253402300799.0;    // 9999-12-31T23:59:59Z

// Seconds since 1970 as an instant, clamped to years 1…9999.
inline SysSeconds toSysSeconds(double secondsSince1970) {
    const double clamped = std::fmin(std::fmax(secondsSince1970, earliestSeconds), latestSeconds);
    return SysSeconds(Seconds(static_cast<std::int64_t>(std::floor(clamped))));
}

// The wall-clock time of `instant` in `zone`; UTC without one.
inline LocalSeconds toLocal(const date::time_zone* zone, SysSeconds instant) {
    if (!zone) {
        return LocalSeconds(instant.time_since_epoch());
    }
    return zone->to_local(instant);
}

// The moment a local wall-clock time names: the first one when a clock change
// repeats it, the first existing moment after it when a clock change skips it.
inline SysSeconds resolve(const date::time_zone* zone, LocalSeconds local) {
    if (!zone) {
        return SysSeconds(local.time_since_epoch());
    }
    const date::local_info info = zone->get_info(local);
    switch (info.result) {
        case date::local_info::unique:
        case date::local_info::ambiguous:
            return SysSeconds(local.time_since_epoch() - info.first.offset);
        case date::local_info::nonexistent:
        default:
            // The skipped stretch ends at the transition; that is the next
            // moment the clock shows.
            return info.second.begin;
    }
}

// 1 Sunday … 7 Saturday.
inline std::int64_t weekdayNumber(LocalDays day) {
    return static_cast<std::int64_t>(date::weekday(day).c_encoding()) + 1;
}

}  // namespace orvano::wallclock
