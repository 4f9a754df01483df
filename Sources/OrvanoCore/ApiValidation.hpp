#pragma once

// What a caller of the agent's D-Bus API (org.orvano.Agent1) may change,
// checked before anything is stored. The bus layer reduces each variant to an
// ApiValue and stops reading a dictionary past its bound; everything else is
// decided here, so the checks are tested without a bus. Pure.
//
// A change is checked whole: the first unknown key, wrong type or value out
// of range refuses all of it, with a sentence that names the range.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Schedule.hpp"
#include "OrvanoCore/Session.hpp"
#include "OrvanoCore/UUID.hpp"

namespace orvano {

// The API's named errors; apiErrorName gives the D-Bus error name.
enum class ApiErrorKind {
    invalidSetting,   // a value out of range or of the wrong type
    unknownSetting,   // a key that is not a setting
    notAuthorized,    // polkit refused the caller
    managedByPolicy,  // the administrator's policy locks the setting
    notFound,         // no schedule rule with that id
    unavailable,      // the helper cannot do it now
    failed,           // anything else
    // Added after the above; their names are the bus's own.
    invalidArguments,  // a call too large or malformed to read
    limitsExceeded,    // the caller's user has as many requests waiting as it may
};

// The D-Bus error name of a kind, the one place these names are written: the
// agent answers with them and the clients compare against them.
constexpr std::string_view apiErrorName(ApiErrorKind kind) {
    switch (kind) {
        case ApiErrorKind::invalidSetting:
            return "org.orvano.Error.InvalidSetting";
        case ApiErrorKind::unknownSetting:
            return "org.orvano.Error.UnknownSetting";
        case ApiErrorKind::notAuthorized:
            return "org.orvano.Error.NotAuthorized";
        case ApiErrorKind::managedByPolicy:
            return "org.orvano.Error.ManagedByPolicy";
        case ApiErrorKind::notFound:
            return "org.orvano.Error.NotFound";
        case ApiErrorKind::unavailable:
            return "org.orvano.Error.Unavailable";
        case ApiErrorKind::invalidArguments:
            return "org.freedesktop.DBus.Error.InvalidArgs";
        case ApiErrorKind::limitsExceeded:
            return "org.freedesktop.DBus.Error.LimitsExceeded";
        case ApiErrorKind::failed:
            break;
    }
    return "org.orvano.Error.Failed";
}

struct ApiError {
    ApiErrorKind kind = ApiErrorKind::failed;
    std::string message;  // one sentence for the person who asked

    bool operator==(const ApiError&) const = default;
};

template <class T>
using ApiResult = std::variant<T, ApiError>;

// Bounds on everything a caller sizes.
struct ApiLimits {
    static constexpr std::size_t maximumEntries = 16;    // entries of one dictionary
    static constexpr std::size_t maximumTextBytes = 64;  // a key, a mode, an id, an action
    static constexpr std::size_t maximumRules = 64;      // schedule rules kept
    static constexpr std::size_t maximumWeekdays = 7;    // entries of a rule's weekdays

    // The largest valid call's arguments, in the bytes the agent's reader
    // counts (each string's length word and NUL, each variant's signature,
    // each dictionary entry's 8-byte alignment, an array's length word and
    // its padding): a dictionary of maximumEntries entries, each a key of
    // maximumTextBytes and the larger of a text of maximumTextBytes and
    // maximumWeekdays 8-byte numbers. A call with more is refused unread.
    static constexpr std::size_t textBytes = 4 + maximumTextBytes + 1;
    static constexpr std::size_t largestValueBytes =
        textBytes > 8 + 8 * maximumWeekdays ? textBytes : 8 + 8 * maximumWeekdays;
    static constexpr std::size_t maximumEntryBytes = 8 + textBytes + 4 + largestValueBytes;
    static constexpr std::size_t maximumCallBytes = 8 + maximumEntries * maximumEntryBytes;
};

// A variant of any other D-Bus type: its signature, for the message.
struct OtherValue {
    std::string signature;
    bool operator==(const OtherValue&) const = default;
};

// A variant's value as the checks see it. Every D-Bus integer type is an
// int64 (an unsigned one above its range saturates, and is refused as out of
// range); an array of integers is a list.
using ApiValue =
    std::variant<OtherValue, bool, std::int64_t, double, std::string, std::vector<std::int64_t>>;
using ApiEntries = std::vector<std::pair<std::string, ApiValue>>;

// The refusal of a dictionary with more than maximumEntries entries.
ApiError tooManyEntries();

// A partial change of the stored settings; keys as in settings.json. The
// command line builds one from its flags; the agent's API takes one as its
// `Set` dictionary.
struct SettingsChange {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> sailing;
    std::optional<bool> heatProtection;
    std::optional<double> heatThreshold;
    std::optional<bool> discharge;
    std::optional<bool> magsafeLED;
    std::optional<bool> autoLowPower;
    std::optional<std::int64_t> lowPowerThreshold;
    std::optional<bool> adaptive;

    bool empty() const { return *this == SettingsChange{}; }
    // The settings.json keys this change sets, in the settings' order.
    std::vector<std::string> keys() const;
    ChargeSettings appliedTo(ChargeSettings settings) const;

    bool operator==(const SettingsChange&) const = default;
};

// The settings' keys, in settings.json's order.
const std::vector<std::string>& changeableKeys();

// A Set dictionary checked: unknown keys, repeated keys, wrong types and
// values out of range are refused.
ApiResult<SettingsChange> parseSettingsChange(const ApiEntries& entries);

// "desk" (limit 60), "normal" (80), "travel" (100) as a change of the limit.
ApiResult<SettingsChange> modeChange(std::string_view mode);

// A refusal when any of `keys` is locked by the administrator's policy.
std::optional<ApiError> refuseManaged(const std::vector<std::string>& keys,
                                      const std::set<std::string>& locked);

// An AddSchedule dictionary: hour (0…23), minute (0…59), weekdays (1 Sunday
// … 7 Saturday, at least one), action (desk, normal, travel, calibrate),
// enabled (optional, true when absent). The agent chooses the rule's id,
// given here; an "id" entry (a listed rule sent back) is taken only when it
// is a rule's id text, and its value is not used.
ApiResult<ScheduleRule> parseScheduleRule(const ApiEntries& entries, UUID id);

// A rule's id: its 36-character text, in either case.
ApiResult<UUID> parseRuleId(std::string_view text);

// The text shown for a caller's key or word: itself in quotes when it is
// short printable ASCII, else a description that echoes none of it.
std::string quotedForCaller(std::string_view text);

}  // namespace orvano
