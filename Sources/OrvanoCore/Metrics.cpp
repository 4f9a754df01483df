/*
 * Builds the metrics text by appending each family's # HELP and # TYPE header, followed by its
 * sample line, to one string. An optional gauge is left out entirely when its figure is absent.
 * The two info families and the two counters are always written. Each info family carries its
 * state in an escaped label with the constant value 1. The JSON coding of the persisted counters
 * is also defined here.
 */
#include "OrvanoCore/Metrics.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvano {

namespace {

// A sample value: shortest round-trip form, as Go's strconv writes floats.
std::string number(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    char buffer[40];
    // Tries 6 to 17 significant digits and keeps the first form that reads back to the same
    // double. For example, 0.1 stops at 6 digits as "0.1". If no earlier precision matches, the
    // loop ends with the 17-digit form in the buffer.
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) {
            break;
        }
    }
    return buffer;
}

void family(std::string& text, std::string_view name, std::string_view type,
            std::string_view help) {
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
}

void sample(std::string& text, std::string_view name, double value) {
    text += name;
    text += ' ';
    text += number(value);
    text += '\n';
}

void gauge(std::string& text, std::string_view name, std::string_view help,
           std::optional<double> value) {
    // An absent value writes neither the header nor a sample, so the family disappears from the
    // file.
    if (value) {
        family(text, name, "gauge", help);
        sample(text, name, *value);
    }
}

// Typed as a gauge with value 1. The state itself travels in the label.
void info(std::string& text, std::string_view name, std::string_view help, std::string_view label,
          std::string_view value) {
    family(text, name, "gauge", help);
    text += name;
    text += '{';
    text += label;
    text += "=\"";
    text += escapeLabelValue(value);
    text += "\"} 1\n";
}

}  // namespace

// Example: the text a"b becomes a\"b, and a line feed becomes a backslash followed by n.
std::string escapeLabelValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '\n':
                escaped += "\\n";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string formatMetrics(const MetricsFigures& figures) {
    std::string text;
    gauge(text, "orvano_battery_charge_ratio", "The battery's charge, 0 to 1.",
          figures.chargeRatio);
    gauge(text, "orvano_battery_health_ratio",
          "The battery's full-charge capacity over its design capacity.", figures.healthRatio);
    gauge(text, "orvano_battery_cycles", "The battery's charge cycles, as its gauge counts them.",
          figures.cycleCount ? std::optional<double>(static_cast<double>(*figures.cycleCount))
                             : std::nullopt);
    gauge(text, "orvano_charge_limit_ratio", "The charge limit the helper holds, 0 to 1.",
          figures.limitRatio);
    gauge(text, "orvano_adaptive_full_by_timestamp_seconds",
          "When adaptive charging means the battery to be full, seconds since 1970; 0 when it "
          "plans no charge.",
          figures.adaptiveFullBy);
    // Always written as 0 or 1, unlike the optional gauges above.
    gauge(text, "orvano_control_held",
          "Whether the helper holds the agent's charge settings (1) or not (0).",
          figures.controlHeld ? 1.0 : 0.0);
    info(text, "orvano_control_method_info", "How this machine's charging is controlled.", "method",
         figures.method);
    info(text, "orvano_helper_status_info", "The helper's status as it last answered.", "status",
         figures.helperStatus);
    // The counters are written unconditionally, so they read 0 before anything has been counted.
    family(text, "orvano_held_at_limit_seconds_total", "counter",
           "Time the helper spent holding the charge at the limit.");
    sample(text, "orvano_held_at_limit_seconds_total", figures.heldAtLimitSeconds);
    family(text, "orvano_hand_backs_total", "counter",
           "Times charging control went back to the system after being held.");
    sample(text, "orvano_hand_backs_total", static_cast<double>(figures.handBacks));
    return text;
}

namespace {

// Both members are defaulted, so a stored record missing one keeps that member's zero.
constexpr auto countersMembers = [](auto& io, auto& counters) {
    io.defaulted("heldAtLimitSeconds", counters.heldAtLimitSeconds)
        .defaulted("handBacks", counters.handBacks);
};

}  // namespace

ORVANO_JSON_RECORD(MetricsCounters, countersMembers)

}  // namespace orvano
