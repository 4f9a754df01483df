#pragma once

// The one way every surface (the window, the tray, notifications and
// orvanoctl's human output) writes a number with its unit: a narrow no-break
// space (U+202F) between the number and "%", "°C" or "Wh"; durations in hours
// and minutes; times and dates in the reader's locale (LC_TIME), in a zone
// given as seconds east of UTC so the pure views stay testable. Pure apart
// from reading the process locale.

#include <cstdint>
#include <optional>
#include <string>

#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoCore/Models.hpp"

namespace orvano {

// Between a number and its unit: U+202F, so "78 %" never breaks apart.
inline constexpr const char* unitSpace = "\u202F";

// "78 %".
std::string percentText(std::int64_t percent);
// "91.8 %": `decimals` places, '.' as the separator whatever the locale.
std::string percentText(double percent, int decimals);
// "31 °C" or "88 °F", whole degrees; "—" when unknown.
std::string temperatureText(std::optional<double> celsius, TemperatureUnit unit);
// "12.3 Wh": three significant figures up to 100 Wh, whole above.
std::string energyText(double wattHours);
// "45 min", "2 h 5 min", "3 days 4 h" (translated; the core's durationText
// takes whole minutes and stays English); under a minute is "under a minute".
std::string durationWords(double seconds);

// How the reader's clock shows the time of day: as the locale does, or as
// the desktop says (GNOME's clock-format) when it says.
enum class ClockStyle { locale, twentyFourHour, twelveHour };

// The strftime form of a time of day without seconds for `style`: "%H:%M",
// "%l:%M %p", or the locale's own time form with its seconds taken out.
std::string clockFormat(ClockStyle style);

// Sets the style every time below is written in (the window reads the
// desktop's choice once at start); the locale's by default.
void setClockStyle(ClockStyle style);

// The time of day at `date` in the zone `offsetSeconds` east of UTC: "14:05"
// or "2:05 PM".
std::string clockText(Date date, double offsetSeconds);
// The day: "Sat 12 Dec" (the locale's abbreviated names).
std::string dayText(Date date, double offsetSeconds);
// "Sat 12 Dec, 14:05".
std::string dayAndClockText(Date date, double offsetSeconds);
// `format` (strftime) at `date` in the zone; runs of spaces (from %e, %l)
// become one and leading ones go.
std::string localDateText(Date date, double offsetSeconds, const char* format);

}  // namespace orvano
