#pragma once

// The operating system's own charge limit, kept by its power daemon in a
// property list. When it is below the user's chosen limit the battery stops
// early for a reason Orvano does not control; the application says so.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/Env.hpp"

namespace orvano {

struct MacChargeLimit {
    static constexpr std::string_view path = "/Library/Preferences/com.apple.powerd.charging.plist";

    // The limit in force on the running system, in percent; absent when the
    // file is missing or unreadable, belongs to an earlier boot, or holds no
    // limit from 1 to 99.
    static std::optional<std::int64_t> read(Env& env);

    // The lookup on given file contents. `bootSession` is the current boot's
    // identifier; when it and the file's are both known and differ (ignoring
    // case) the file is stale and the result absent.
    static std::optional<std::int64_t> parse(std::string_view data,
                                             const std::optional<std::string>& bootSession);
};

// `macLimit` when it is what holds the battery back now: on the adapter, not
// charging, below `target`, and the charge has reached it (within 1 percent).
std::optional<std::int64_t> macLimitBlocking(std::optional<std::int64_t> macLimit,
                                             std::int64_t target,
                                             std::optional<std::int64_t> percent, bool pluggedIn,
                                             bool isCharging);

}  // namespace orvano
