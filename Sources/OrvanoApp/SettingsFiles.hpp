#pragma once

// The settings and schedule rules a driver of the helper keeps: the machine's
// in /var/lib/orvano/ (written by root through `orvanoctl set` and `schedule`,
// followed by the agent), or one user's in $XDG_CONFIG_HOME/orvano/ (default
// ~/.config/orvano/, for `orvanoctl apply` and `watch`). settings.json is the
// settings' own JSON form; schedules.json a JSON array of rules in their own
// JSON form. Files are replaced whole and atomically, so a crash never leaves
// half a file.

#include <optional>
#include <string>
#include <vector>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Policy.hpp"
#include "OrvanoCore/Result.hpp"
#include "OrvanoCore/Schedule.hpp"
#include "OrvanoCore/Session.hpp"

namespace orvano {

// `$XDG_CONFIG_HOME/orvano` when that variable is an absolute path (the
// base-directory rule: a relative one is ignored), else `$HOME/.config/orvano`;
// absent when neither gives an absolute path. Null means unset.
std::optional<std::string> userConfigFolder(const char* xdgConfigHome, const char* home);

// The system's time zone, which schedule rules are read in: TZ when it names
// a known zone, else /etc/localtime, else UTC. Read afresh at each call (a
// few readlink calls), so a zone changed with timedatectl counts at once.
Calendar systemCalendar();

// The administrator's policy file.
inline constexpr std::string_view defaultPolicyPath = "/etc/orvano/policy.json";

// A settings or schedules file that was not in its JSON form, moved out of
// the way as NAME.unreadable-<seconds since 1970> so that a new one can be
// written; the old one stays for whoever wants to look.
struct SetAside {
    std::string path;
    // Empty when it could not be moved (it was left where it was).
    std::string aside;
    // The decoder's own words.
    std::string why;

    // "<path> could not be read (<why>); set aside as <aside>.", the
    // decoder's words as ownWords gives them ("not well-formed JSON at line
    // 1, column 12").
    std::string sentence() const;
};

// The administrator's policy at `path`, with a sentence per problem, each
// naming the file. No file: an empty policy. A file that cannot be read at
// all, is larger than policyMaximumBytes or is not a JSON object: no policy,
// one problem.
PolicyReading readPolicyFile(Env& env, const std::string& path);

class SettingsFiles {
  public:
    SettingsFiles(Env& env, std::string folder) : env_(env), folder_(std::move(folder)) {}

    std::string settingsPath() const { return folder_ + "/settings.json"; }
    std::string schedulesPath() const { return folder_ + "/schedules.json"; }

    // The saved settings; absent when none were saved yet; an error when the
    // file cannot be read or is not the settings' JSON form.
    Result<std::optional<ChargeSettings>> loadSettings();
    // The saved settings with the keys the file names. With `setAside`, a
    // file that is not the settings' JSON form is set aside, reported there,
    // and counts as none; without, it is an error.
    Result<std::optional<StoredSettings>> loadStored(std::optional<SetAside>* setAside = nullptr);
    // Creates the folder when needed; the old file stays whole on failure.
    std::optional<Error> saveSettings(const ChargeSettings& settings);
    // Writes only the stored keys.
    std::optional<Error> saveStored(const StoredSettings& stored);

    // The schedule rules; none without a file. `setAside` as for loadStored.
    Result<std::vector<ScheduleRule>> loadSchedules(std::optional<SetAside>* setAside = nullptr);
    // Creates the folder when needed; the old file stays whole on failure.
    std::optional<Error> saveSchedules(const std::vector<ScheduleRule>& rules);

  private:
    // The file's text; absent when there is none.
    Result<std::optional<std::string>> read(const std::string& path);
    SetAside moveAside(const std::string& path, const std::string& contents,
                       const std::string& why);
    std::optional<Error> save(const std::string& path, const Result<std::string>& text);

    Env& env_;
    std::string folder_;
};

// What the rules that fell due do, in their order: a mode rule sets the limit
// (desk 60, normal 80, travel 100: no limit), a calibration rule starts a
// calibration at `now` unless one is already under way. `changes` names each
// rule's effect for the user, in order.
struct ScheduleOutcome {
    ChargeSettings settings;
    SessionState session;
    std::vector<std::string> changes;

    bool operator==(const ScheduleOutcome&) const = default;
};

ScheduleOutcome applyScheduleRules(const std::vector<ScheduleRule>& due, ChargeSettings settings,
                                   SessionState session, Date now);

}  // namespace orvano
