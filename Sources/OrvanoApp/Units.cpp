/*
 * Formats percentages, temperatures, energy, durations and times for display, with a unit space
 * before each unit. The clock style set by setClockStyle lives in an atomic that clockText reads.
 * clockFormat turns that style into a strftime pattern, taking the seconds out of the locale's own
 * form. localDateText renders a time moved by a given offset through UTC arithmetic and tidies the
 * spaces strftime leaves.
 */
#include "OrvanoApp/Units.hpp"

#include <langinfo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>

#include "OrvanoApp/Translate.hpp"
#include "OrvanoCore/Formatting.hpp"

namespace orvano {

namespace {

// Atomic so that setClockStyle and clockText may run on different threads; it starts at the
// locale's form.
std::atomic<ClockStyle> chosenStyle{ClockStyle::locale};

// The locale's time form (nl_langinfo(T_FMT)) with its composite
// conversions spelt out, so the seconds can be found and taken out.
std::string expandedLocaleTime() {
    std::string format = nl_langinfo(T_FMT);
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            // Composite conversions such as %T hide a %S, so they are spelt out before the seconds
            // are searched for; a lone % at the end is copied as it is.
            if (c == 'T') {
                out += "%H:%M:%S";
            } else if (c == 'r') {
                out += nl_langinfo(T_FMT_AMPM);
            } else if (c == 'R') {
                out += "%H:%M";
            } else {
                out += format.substr(i, 2);
            }
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

}  // namespace

std::string percentText(std::int64_t percent) {
    return std::to_string(percent) + unitSpace + "%";
}

std::string percentText(double percent, int decimals) {
    return fixedDecimals(percent, decimals) + unitSpace + "%";
}

std::string temperatureText(std::optional<double> celsius, TemperatureUnit unit) {
    if (!celsius || !std::isfinite(*celsius)) {
        return "—";
    }
    return std::to_string(roundHalfAwayFromZero(value(unit, *celsius))) + unitSpace +
           std::string(symbol(unit));
}

std::string energyText(double wattHours) {
    const double magnitude = std::abs(wattHours);
    // Fewer decimals as the magnitude grows: 123.4 Wh shows none, 12.34 Wh one and 1.234 Wh two.
    const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2;
    return fixedDecimals(wattHours, decimals) + unitSpace + "Wh";
}

std::string durationWords(double seconds) {
    if (!std::isfinite(seconds) || seconds < 60) {
        return _("under a minute");
    }
    // Minutes are rounded first, so 89.5 s gives 1 min, and 3570 s rounds to 60 minutes and so
    // reads "1 h".
    const std::int64_t minutes = roundHalfAwayFromZero(seconds / 60);
    if (minutes < 60) {
        return fill(_("{} min"), {std::to_string(minutes)});
    }
    const std::int64_t hours = minutes / 60;
    if (hours < 48) {
        if (minutes % 60 == 0) {
            return fill(_("{} h"), {std::to_string(hours)});
        }
        return fill(_("{} h {} min"), {std::to_string(hours), std::to_string(minutes % 60)});
    }
    // From 48 hours on, the text is whole days with the leftover hours and the minutes dropped: 50
    // h 30 min reads "2 days 2 h".
    if (hours % 24 == 0) {
        return fill(_("{} days"), {std::to_string(hours / 24)});
    }
    return fill(_("{} days {} h"), {std::to_string(hours / 24), std::to_string(hours % 24)});
}

std::string clockFormat(ClockStyle style) {
    switch (style) {
        case ClockStyle::twentyFourHour:
            return "%H:%M";
        case ClockStyle::twelveHour:
            return "%l:%M %p";
        case ClockStyle::locale:
            break;
    }
    std::string format = expandedLocaleTime();
    // Take the seconds out with the separator before them (":%S", ".%S").
    for (auto at = format.find("%S"); at != std::string::npos; at = format.find("%S")) {
        std::size_t from = at;
        // The character before %S goes with it unless it is a % (as in %%S) or a space, so
        // "%H:%M:%S" becomes "%H:%M", while "%H %S" keeps its space, which localDateText later
        // trims.
        if (from > 0 && format[from - 1] != '%' && format[from - 1] != ' ') {
            --from;
        }
        format.erase(from, at + 2 - from);
    }
    if (format.find("%I") != std::string::npos) {
        format.replace(format.find("%I"), 2, "%l");  // "2:05 PM", not "02:05 PM"
    }
    // A pattern left with no conversion at all falls back to 24-hour hours and minutes.
    if (format.find('%') == std::string::npos) {
        return "%H:%M";
    }
    return format;
}

void setClockStyle(ClockStyle style) {
    chosenStyle = style;
}

std::string localDateText(Date date, double offsetSeconds, const char* format) {
    const double seconds = date.secondsSince1970 + offsetSeconds;
    if (!std::isfinite(seconds)) {
        return "—";
    }
    // The offset is added before gmtime_r, so the broken-down time shows the wall clock for that
    // offset without using the process's time zone.
    const auto whole = static_cast<std::time_t>(std::floor(seconds));
    std::tm parts{};
    if (gmtime_r(&whole, &parts) == nullptr) {
        return "—";
    }
    char buffer[128];
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
    std::string text(buffer, length);
    // Runs of spaces, such as the padding from %l or %e, collapse to one, and leading and trailing
    // spaces are then removed, so " 2:05 PM" becomes "2:05 PM".
    text.erase(
        std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
        text.end());
    const auto first = text.find_first_not_of(' ');
    text.erase(0, first == std::string::npos ? text.size() : first);
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::string clockText(Date date, double offsetSeconds) {
    return localDateText(date, offsetSeconds, clockFormat(chosenStyle).c_str());
}

std::string dayText(Date date, double offsetSeconds) {
    return localDateText(date, offsetSeconds, "%a %e %b");
}

std::string dayAndClockText(Date date, double offsetSeconds) {
    return fill(_("{}, {}"), {dayText(date, offsetSeconds), clockText(date, offsetSeconds)});
}

}  // namespace orvano
