#include "OrvanoApp/SettingsFiles.hpp"

#include <date/tz.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvano {

namespace {

std::optional<std::string> absolute(const char* path) {
    if (path == nullptr || path[0] != '/') {
        return std::nullopt;
    }
    return std::string(path);
}

// "Couldn't <what> <path>: <cause>." from a seam Error's errno.
Error couldNot(std::string_view what, const std::string& path, const Error& cause) {
    return Error{
        "Couldn't " + std::string(what) + " " + path + ": " + std::strerror(cause.code) + ".",
        cause.code};
}

}  // namespace

// The system's time zone: TZ when it names a known zone, else /etc/localtime,
// else UTC.
Calendar systemCalendar() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && tz[0] != '\0') {
        if (auto calendar = Calendar::named(tz[0] == ':' ? tz + 1 : tz)) {
            return *calendar;
        }
    }
    try {
        if (auto calendar = Calendar::named(date::current_zone()->name())) {
            return *calendar;
        }
    } catch (const std::exception&) {
        // No readable /etc/localtime or zone database: UTC below.
    }
    return Calendar::utc();
}

std::optional<std::string> userConfigFolder(const char* xdgConfigHome, const char* home) {
    if (auto base = absolute(xdgConfigHome)) {
        return *base + "/orvano";
    }
    if (auto base = absolute(home)) {
        return *base + "/.config/orvano";
    }
    return std::nullopt;
}

Result<std::optional<ChargeSettings>> SettingsFiles::loadSettings() {
    const std::string path = settingsPath();
    if (!env_.fileExists(path)) {
        return std::optional<ChargeSettings>{};
    }
    auto text = env_.readFile(path);
    if (!text) {
        return couldNot("read", path, text.error());
    }
    auto settings = decodeJsonText<ChargeSettings>(*text);
    if (!settings) {
        return Error{path + " is not valid settings: " + settings.error().description};
    }
    return std::optional<ChargeSettings>{*settings};
}

std::optional<Error> SettingsFiles::save(const std::string& path, const Result<std::string>& text) {
    if (!text) {
        return text.error();
    }
    if (auto made = env_.makeDirectories(folder_); !made) {
        return couldNot("create", folder_, made.error());
    }
    if (auto saved = env_.replaceFile(path, *text + "\n"); !saved) {
        if (saved.error().code == EPERM) {
            return Error{"Couldn't save " + path + ": " + folder_ + " belongs to another user.",
                         EPERM};
        }
        return couldNot("save", path, saved.error());
    }
    return std::nullopt;
}

std::optional<Error> SettingsFiles::saveSettings(const ChargeSettings& settings) {
    return save(settingsPath(), encodeJson(settings));
}

std::optional<Error> SettingsFiles::saveSchedules(const std::vector<ScheduleRule>& rules) {
    return save(schedulesPath(), encodeJson(rules));
}

Result<std::vector<ScheduleRule>> SettingsFiles::loadSchedules() {
    const std::string path = schedulesPath();
    if (!env_.fileExists(path)) {
        return std::vector<ScheduleRule>{};
    }
    auto text = env_.readFile(path);
    if (!text) {
        return couldNot("read", path, text.error());
    }
    auto rules = decodeJsonText<std::vector<ScheduleRule>>(*text);
    if (!rules) {
        return Error{path + " is not a list of schedule rules: " + rules.error().description};
    }
    return *rules;
}

ScheduleOutcome applyScheduleRules(const std::vector<ScheduleRule>& due, ChargeSettings settings,
                                   SessionState session, Date now) {
    ScheduleOutcome outcome{settings, session, {}};
    for (const auto& rule : due) {
        std::optional<Mode> mode;
        switch (rule.action) {
            case ScheduleAction::desk:
                mode = Mode::desk;
                break;
            case ScheduleAction::normal:
                mode = Mode::normal;
                break;
            case ScheduleAction::travel:
                mode = Mode::travel;
                break;
            case ScheduleAction::calibrate:
                break;
        }
        if (mode) {
            // Travel has no limit of its own: charge to full.
            outcome.settings.limit = limit(*mode).value_or(100);
            outcome.changes.push_back("Schedule: " + std::string(toString(*mode)) +
                                      " mode, limit " + std::to_string(outcome.settings.limit) +
                                      "%.");
        } else if (!outcome.session.calibration ||
                   *outcome.session.calibration == CalibrationPhase::done) {
            outcome.session.calibration = CalibrationPhase::chargeFull;
            outcome.session.phaseStarted = now;
            outcome.changes.push_back("Schedule: calibration started.");
        } else {
            outcome.changes.push_back("Schedule: calibration already under way; left as it is.");
        }
    }
    return outcome;
}

}  // namespace orvano
