/*
 * Reads and writes the machine's settings and schedule files and the administrator's policy
 * through Env, with helpers for the time zone and the user's configuration folder. read reports a
 * missing file as an empty optional and a failed read as an Error. loadStored and loadSchedules
 * decode that text and, when the caller passes a SetAside slot, move an undecodable file aside and
 * carry on as if it were missing. save creates the folder readable by all before replacing a file.
 * applyScheduleRules folds due rules into settings and the session state without touching any
 * file.
 */
#include "OrvanoApp/SettingsFiles.hpp"

#include <date/tz.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "OrvanoApp/OwnWords.hpp"

namespace orvano {

namespace {

std::optional<std::string> absolute(const char* path) {
    // Null is tested first; a relative or empty value is treated like an unset one.
    if (path == nullptr || path[0] != '/') {
        return std::nullopt;
    }
    return std::string(path);
}

// "Couldn't <what> <path>: <cause>." from a seam Error's errno.
Error couldNot(std::string_view what, const std::string& path, const Error& cause) {
    // The cause's errno becomes its strerror text, and the code is kept on the new Error.
    return Error{
        "Couldn't " + std::string(what) + " " + path + ": " + std::strerror(cause.code) + ".",
        cause.code};
}

}  // namespace

// The system's time zone: TZ when it names a known zone, else /etc/localtime,
// else UTC.
Calendar systemCalendar() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && tz[0] != '\0') {
        // A leading ':' in TZ is skipped; a name Calendar does not know falls through to the
        // system zone.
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
    // XDG_CONFIG_HOME wins over HOME: a HOME of "/home/a" alone gives "/home/a/.config/orvano";
    // neither absolute gives no folder.
    if (auto base = absolute(xdgConfigHome)) {
        return *base + "/orvano";
    }
    if (auto base = absolute(home)) {
        return *base + "/.config/orvano";
    }
    return std::nullopt;
}

std::string SetAside::sentence() const {
    // An empty `aside` means the copy or the removal failed.
    return path + " could not be read (" + ownWords(Error{why}) + "); " +
           (aside.empty() ? std::string("it could not be set aside either.")
                          : "set aside as " + aside + ".");
}

PolicyReading readPolicyFile(Env& env, const std::string& path) {
    PolicyReading reading;
    // A missing policy is a usable empty Policy with no problems; the failures below leave
    // `policy` unset.
    if (!env.fileExists(path)) {
        reading.policy = Policy{};
        return reading;
    }
    // One byte past the cap tells a file over it; no more of it is read.
    auto text = env.readFilePrefix(path, policyMaximumBytes + 1);
    if (!text) {
        reading.problems.push_back(couldNot("read", path, text.error()).description);
        return reading;
    }
    // Reading cap plus one bytes means a file of exactly the cap passes, while any longer one
    // reads back cap plus one bytes and is refused whole.
    if (text->size() > policyMaximumBytes) {
        reading.problems.push_back(path + " is larger than " + std::to_string(policyMaximumBytes) +
                                   " bytes; none of it applies.");
        return reading;
    }
    reading = parsePolicy(*text);
    // Each problem from parsing is prefixed with the path, so the journal shows which file it
    // concerns.
    for (auto& problem : reading.problems) {
        problem = path + ": " + problem;
    }
    return reading;
}

Result<std::optional<std::string>> SettingsFiles::read(const std::string& path) {
    // Checked first so a missing file is no error; a read that fails after this is one.
    if (!env_.fileExists(path)) {
        return std::optional<std::string>{};
    }
    auto text = env_.readFile(path);
    if (!text) {
        return couldNot("read", path, text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

SetAside SettingsFiles::moveAside(const std::string& path, const std::string& contents,
                                  const std::string& why) {
    // Named for the moment it was found, so a second damaged file never
    // overwrites the first.
    const auto stamp = static_cast<std::int64_t>(std::floor(env_.now().secondsSince1970));
    SetAside result{path, path + ".unreadable-" + std::to_string(stamp), why};
    // The copy is written before the original is removed; if either step fails, `aside` is
    // cleared, and a copy already written stays.
    if (!env_.replaceFile(result.aside, contents) || !env_.removeFile(path)) {
        result.aside.clear();
    }
    return result;
}

Result<std::optional<StoredSettings>> SettingsFiles::loadStored(std::optional<SetAside>* setAside) {
    const std::string path = settingsPath();
    auto text = read(path);
    if (!text) {
        return text.error();
    }
    // No file means no stored settings, not an error.
    if (!*text) {
        return std::optional<StoredSettings>{};
    }
    auto stored = decodeJsonText<StoredSettings>(**text);
    if (!stored) {
        // Without a slot, a damaged file is reported and left in place.
        if (setAside == nullptr) {
            return Error{path + " is not valid settings: " + stored.error().description};
        }
        *setAside = moveAside(path, **text, stored.error().description);
        return std::optional<StoredSettings>{};
    }
    return std::optional<StoredSettings>{std::move(*stored)};
}

Result<std::optional<ChargeSettings>> SettingsFiles::loadSettings() {
    auto stored = loadStored();
    if (!stored) {
        return stored.error();
    }
    if (!*stored) {
        return std::optional<ChargeSettings>{};
    }
    // Only the values are returned, not which keys were stored.
    return std::optional<ChargeSettings>{(*stored)->values};
}

std::optional<Error> SettingsFiles::save(const std::string& path, const Result<std::string>& text) {
    if (!text) {
        return text.error();
    }
    // Readable by all: every user's client shows the machine's settings.
    if (auto made = env_.makeDirectories(folder_, FolderAccess::readableByAll); !made) {
        return couldNot("create", folder_, made.error());
    }
    if (auto saved = env_.replaceFile(path, *text + "\n"); !saved) {
        // EPERM is reported as the folder belonging to another user; other failures keep their
        // errno text.
        if (saved.error().code == EPERM) {
            return Error{"Couldn't save " + path + ": " + folder_ + " belongs to another user.",
                         EPERM};
        }
        return couldNot("save", path, saved.error());
    }
    return std::nullopt;
}

std::optional<Error> SettingsFiles::saveSettings(const ChargeSettings& settings) {
    // Stores every value of the settings, while saveStored writes the stored keys as given.
    return save(settingsPath(), encodeJson(StoredSettings::whole(settings)));
}

std::optional<Error> SettingsFiles::saveStored(const StoredSettings& stored) {
    return save(settingsPath(), encodeJson(stored));
}

std::optional<Error> SettingsFiles::saveSchedules(const std::vector<ScheduleRule>& rules) {
    return save(schedulesPath(), encodeJson(rules));
}

Result<std::vector<ScheduleRule>> SettingsFiles::loadSchedules(std::optional<SetAside>* setAside) {
    const std::string path = schedulesPath();
    auto text = read(path);
    if (!text) {
        return text.error();
    }
    if (!*text) {
        return std::vector<ScheduleRule>{};
    }
    auto rules = decodeJsonText<std::vector<ScheduleRule>>(**text);
    if (!rules) {
        if (setAside == nullptr) {
            return Error{path + " is not a list of schedule rules: " + rules.error().description};
        }
        *setAside = moveAside(path, **text, rules.error().description);
        return std::vector<ScheduleRule>{};
    }
    return *rules;
}

ScheduleOutcome applyScheduleRules(const std::vector<ScheduleRule>& due, ChargeSettings settings,
                                   SessionState session, Date now) {
    // Rules apply in order, so the last mode rule's limit wins and each rule adds one line to
    // changes.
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
            // Calibrate leaves mode empty and is handled by the calibration branch below.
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
            // A calibration starts at chargeFull, timed from `now`, only when none is under way or
            // the last one is done.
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
