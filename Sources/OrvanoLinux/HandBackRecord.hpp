#pragma once

// The charge settings a battery had when Orvano began to control it, kept in
// a file so that a crash, SIGKILL or power loss never leaves a battery limited
// for good: written (atomically) before the first change, read and handed
// back at the next start, removed after a successful hand-back. Many embedded
// controllers keep thresholds across reboots, so this is the only memory of
// the user's own choice. The charging light's trigger is kept alongside, so a
// light taken before a crash is given back its own trigger, not "none".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvano {

struct FoundSettings {
    std::string battery;  // the power_supply entry's name, e.g. "BAT0"
    std::int64_t end = 100;
    std::optional<std::int64_t> start;
    std::optional<std::string> type;  // charge_types' current value

    bool operator==(const FoundSettings&) const = default;
};

// Everything a record holds: the batteries' settings, the charging light's
// trigger from before Orvano took the light (absent when it has not), and the
// power profile from before Orvano switched to power-saver (likewise).
// Records written before these were recorded read as having neither.
struct HandBackState {
    std::vector<FoundSettings> batteries;
    std::optional<std::string> lightTrigger;
    std::optional<std::string> profile;

    bool operator==(const HandBackState&) const = default;
};

namespace HandBackRecord {

// Where the daemon keeps it (systemd's StateDirectory=orvano).
inline constexpr std::string_view defaultPath = "/var/lib/orvano/found-charge-settings.json";

std::string encode(const std::vector<FoundSettings>& found);
// Absent when the text is not a record this version wrote: malformed JSON, a
// battery name that is not a plain entry name, a threshold outside 0...100,
// a charge type that is not a plain word.
std::optional<std::vector<FoundSettings>> decode(std::string_view text);

// The same with the light's trigger, which must be a plain trigger name, and
// the profile, a plain word.
std::string encodeState(const HandBackState& state);
std::optional<HandBackState> decodeState(std::string_view text);

}  // namespace HandBackRecord

}  // namespace orvano
