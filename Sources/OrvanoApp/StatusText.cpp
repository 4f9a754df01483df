/*
 * Gives the helper's replies as plain ASCII text. Labelled views are built by appending aligned
 * lines with addLine. The plain describeStatus and the context-rich status view both end with
 * addStateLines, which reuses describeOutput and describeSession. statusLine packs the same pieces
 * into one line for watch, and describeDate turns times into local calendar text.
 */
#include "OrvanoApp/StatusText.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace orvano {

// The window's words for each state, lower-case to follow a label.
std::string_view statusMeaning(ChargeStatus status) {
    switch (status) {
        case ChargeStatus::charging:
            return "charging to the limit";
        case ChargeStatus::holding:
            return "held at the limit, charging paused";
        case ChargeStatus::heatPaused:
            return "charging paused, the battery is too hot";
        case ChargeStatus::discharging:
            return "running on battery down to the limit while plugged in";
        case ChargeStatus::dischargePausedLid:
            return "discharge paused while the lid is closed";
        case ChargeStatus::onBattery:
            return "on battery";
        case ChargeStatus::normal:
            return "charging normally, no limit held";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

std::string_view statusMeaning(ChargeStatus status, bool batteryFound) {
    // Only onBattery is reworded; every other status reads the same with or without a battery.
    if (status == ChargeStatus::onBattery && !batteryFound) {
        return "no battery";
    }
    return statusMeaning(status);
}

std::string describeOutput(const ControlOutput& output) {
    std::string text;
    text += output.inhibitCharging ? "charging inhibited" : "charging allowed";
    if (output.adapterOff) {
        text += ", running on battery while plugged in";
    }
    if (output.heatPaused) {
        text += ", heat pause";
    }
    if (output.preventIdleSleep) {
        text += ", idle sleep prevented";
    }
    // Any light state other than system is named through toString after ", charge light ".
    text += output.led == LEDState::system ? ", charge light left to the system"
                                           : ", charge light " + std::string(toString(output.led));
    return text;
}

void addLine(std::string& text, std::string_view label, std::string_view value) {
    text += label;
    // Labels shorter than 18 characters are padded to 18 so the values line up, and a longer label
    // gets one space: "Status:" (7) gets 11 spaces and "Charging control:" (17) gets one.
    text.append(label.size() < 18 ? 18 - label.size() : 1, ' ');
    text += value;
    text += '\n';
}

std::string describeDate(Date date) {
    double seconds = date.secondsSince1970;
    // time_t and the calendar hold years up to 9999 comfortably; beyond that
    // (or for a non-finite value) show the raw number.
    constexpr double latestShown = 253402300799.0;    // 9999-12-31 23:59:59 UTC
    constexpr double earliestShown = -62135596800.0;  // 0001-01-01 00:00:00 UTC
    // A value outside these bounds, NaN or infinite, is printed through %g: 1e12 gives "1e+12
    // seconds since 1970".
    if (!std::isfinite(seconds) || seconds < earliestShown || seconds > latestShown) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g seconds since 1970", seconds);
        return buffer;
    }
    // floor goes to the earlier whole second, so -0.5 becomes -1, not 0; the fraction is dropped.
    std::time_t whole = static_cast<std::time_t>(std::floor(seconds));
    std::tm parts{};
    // localtime_r uses the process's local time zone; when it fails, to_string prints the seconds
    // with six decimals.
    if (localtime_r(&whole, &parts) == nullptr) {
        return std::to_string(seconds) + " seconds since 1970";
    }
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %Z", &parts);
    return buffer;
}

std::string_view describePhase(CalibrationPhase phase) {
    switch (phase) {
        case CalibrationPhase::chargeFull:
            return "charging to full";
        case CalibrationPhase::holdFull:
            return "holding at full";
        case CalibrationPhase::drainToFloor:
            return "running down";
        case CalibrationPhase::rechargeFull:
            return "charging back to full";
        case CalibrationPhase::done:
            return "done";
    }
    return "";
}

std::string describeSession(const SessionState& session) {
    std::string text;
    // A top-up reads as plugged in only when topUpPlugged says true; an unknown plug state counts
    // as waiting.
    if (session.topUp) {
        text = session.topUpPlugged.value_or(false) ? "top-up (plugged in)"
                                                    : "top-up (waiting to be plugged in)";
    }
    if (session.calibration) {
        // When both sessions are present they are joined with "; ", the top-up first.
        if (!text.empty()) {
            text += "; ";
        }
        text += "calibration: ";
        text += describePhase(*session.calibration);
        if (session.phaseStarted) {
            text += " since " + describeDate(*session.phaseStarted);
        }
    }
    // With neither session the result is "none".
    return text.empty() ? "none" : text;
}

void addStateLines(std::string& text, const HelperStatus& status) {
    addLine(text, "Outputs:", describeOutput(status.output));
    addLine(text, "Session:", describeSession(status.session));
    addLine(text, "Low-power mode:",
            status.lowPowerByOrvano ? "on, turned on by Orvano" : "not turned on by Orvano");
    if (status.message) {
        addLine(text, "Message:", *status.message);
    }
}

std::string describeStatus(const HelperStatus& status) {
    std::string text;
    addLine(text, "Helper version:", status.version);
    addLine(text, "Charging control:", status.controlAvailable ? "available" : "not available");
    addLine(text, "Status:",
            std::string(toString(status.status)) + " (" +
                std::string(statusMeaning(status.status)) + ")");
    addStateLines(text, status);
    return text;
}

std::string describeSelfTest(const SelfTestResult& result) {
    auto verdict = [](bool works) { return works ? "works" : "not confirmed"; };
    std::string text;
    addLine(text, "Charge inhibit:", verdict(result.chargingInhibit));
    addLine(text, "Forced discharge:", verdict(result.adapterOff));
    addLine(text, "Charge light:", verdict(result.led));
    // Each note takes its own labelled line after the three verdicts.
    for (const auto& note : result.notes) {
        addLine(text, "Note:", note);
    }
    return text;
}

std::string statusLine(const HelperStatus& status, bool batteryFound) {
    std::string line(toString(status.status));
    // The optional parts follow the session only when they are set, each after "; "; no line feed
    // is added.
    line += " (" + std::string(statusMeaning(status.status, batteryFound)) + "); ";
    line += describeOutput(status.output);
    line += "; session " + describeSession(status.session);
    if (!status.controlAvailable) {
        line += "; control not available";
    }
    if (status.lowPowerByOrvano) {
        line += "; low-power mode on by Orvano";
    }
    if (status.message) {
        line += "; " + *status.message;
    }
    return line;
}

}  // namespace orvano
