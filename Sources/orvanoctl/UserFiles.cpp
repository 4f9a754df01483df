/*
 * Locates the per-user configuration folder and loads and saves the settings and schedule files in
 * it through Env. I/O errors become sentences that name the path and the system's reason. A
 * missing file is not an error: loading then gives no settings or an empty rule list.
 * applyScheduleRules does no I/O: it folds the due rules into copies of the settings and session
 * and records one line for each rule.
 */
#include "orvanoctl/UserFiles.hpp"

#include <cstring>

namespace orvano {

namespace {

std::optional<std::string> absolute(const char* path) {
    // A relative or empty value is refused, so a relative config home falls back to HOME.
    if (path == nullptr || path[0] != '/') {
        return std::nullopt;
    }
    return std::string(path);
}

// "Couldn't <what> <path>: <cause>." from a seam Error's errno.
Error couldNot(std::string_view what, const std::string& path, const Error& cause) {
    // The cause's errno is kept in the new error, so callers can still tell causes apart.
    return Error{
        "Couldn't " + std::string(what) + " " + path + ": " + std::strerror(cause.code) + ".",
        cause.code};
}

}  // namespace

std::optional<std::string> userConfigFolder(const char* xdgConfigHome, const char* home) {
    if (auto base = absolute(xdgConfigHome)) {
        return *base + "/orvano";
    }
    if (auto base = absolute(home)) {
        // For example, HOME "/root" with no usable config home gives "/root/.config/orvano".
        return *base + "/.config/orvano";
    }
    return std::nullopt;
}

Result<std::optional<ChargeSettings>> UserFiles::loadSettings() {
    const std::string path = settingsPath();
    // An absent file means nothing has been saved yet, but a file that exists and can't be read is
    // reported.
    if (!env_.fileExists(path)) {
        return std::optional<ChargeSettings>{};
    }
    auto text = env_.readFile(path);
    if (!text) {
        return couldNot("read", path, text.error());
    }
    auto settings = decodeJsonText<ChargeSettings>(*text);
    if (!settings) {
        // The path leads and the decoder's own text follows, the form ownWords shortens to a plain
        // sentence.
        return Error{path + " is not valid settings: " + settings.error().description};
    }
    return std::optional<ChargeSettings>{*settings};
}

std::optional<Error> UserFiles::saveSettings(const ChargeSettings& settings) {
    // Encoding comes first, so a failure here leaves the folder and the file untouched.
    auto text = encodeJson(settings);
    if (!text) {
        return text.error();
    }
    if (auto made = env_.makeDirectories(folder_); !made) {
        return couldNot("create", folder_, made.error());
    }
    // The folder must exist before the file is written, and a line feed ends the saved text.
    if (auto saved = env_.replaceFile(settingsPath(), *text + "\n"); !saved) {
        return couldNot("save", settingsPath(), saved.error());
    }
    return std::nullopt;
}

Result<std::vector<ScheduleRule>> UserFiles::loadSchedules() {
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
    // Rules apply in the order given, so a later mode rule's limit replaces an earlier one's, and
    // each rule adds its own change line.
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
