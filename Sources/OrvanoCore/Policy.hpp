#pragma once

// The administrator's policy (/etc/orvano/policy.json) and how it meets the
// user's stored settings. Pure: text in, values out.
//
// The policy is a JSON object with any of the settings' keys as
// settings.json has them, "locked": [keys], and "metricsFolder": an absolute
// path. Its values are the defaults beneath the user's stored settings; a
// locked key always takes the policy's value (the built-in default when the
// policy names none). A wrong key is one problem and is left out; the rest
// still counts.
//
// The layers, lowest first: built-in defaults < policy values < the keys the
// user stored < locked keys.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/Models.hpp"

namespace orvano {

// The settings' keys, as settings.json names them, in its order.
const std::vector<std::string_view>& settingKeys();

struct Policy {
    // The built-in defaults with the policy's values put over them.
    ChargeSettings values;
    // The settings' keys the policy gives a value for.
    std::set<std::string> named;
    // The settings' keys only the policy decides.
    std::set<std::string> locked;
    // Where the agent writes its Prometheus metrics instead of node
    // exporter's default textfile folder.
    std::optional<std::string> metricsFolder;

    bool operator==(const Policy&) const = default;
};

// A policy file larger than this is not read: a policy is a dozen keys, and
// the agent, fenced at 128 MiB, must not parse an arbitrary file to learn so.
inline constexpr std::size_t policyMaximumBytes = 64 * 1024;

struct PolicyReading {
    // Problems kept as sentences; any beyond are only counted.
    static constexpr std::size_t listedProblems = 5;

    // Absent when the text is not a JSON object at all (nothing in it can
    // be trusted); otherwise the valid keys.
    std::optional<Policy> policy;
    // One sentence per problem, each naming the key: the first
    // listedProblems of them.
    std::vector<std::string> problems;
    // How many more problems there were.
    std::size_t unlisted = 0;

    // Keeps `problem` while fewer than listedProblems are, else counts it.
    void note(std::string problem);

    bool operator==(const PolicyReading&) const = default;
};

PolicyReading parsePolicy(std::string_view text);

// Settings as a settings file holds them: the keys it names, and their
// values (keys it does not name at their built-in defaults).
struct StoredSettings {
    ChargeSettings values;
    std::set<std::string> keys;

    // Every key stored.
    static StoredSettings whole(const ChargeSettings& settings);

    bool operator==(const StoredSettings&) const = default;
};

// Reads only the settings' keys; a wrong type fails the whole file, unknown
// members are ignored.
ReadError readJson(const Json& json, StoredSettings& out);
// Writes only the stored keys.
Json toJson(const StoredSettings& stored);

// The settings in force: policy values beneath the stored keys, locked keys
// from the policy. Not clamped.
ChargeSettings effectiveSettings(const Policy& policy, const std::optional<StoredSettings>& stored);

// What to store when the user asks for `wanted` while `inForce` applies:
// every key stored before, and every key whose value the user changed.
StoredSettings storeChange(const std::optional<StoredSettings>& before,
                           const ChargeSettings& inForce, const ChargeSettings& wanted);

// The locked keys whose value differs between `inForce` and `wanted`.
std::vector<std::string> lockedChanges(const Policy& policy, const ChargeSettings& inForce,
                                       const ChargeSettings& wanted);

// `next` with each locked key as `before` stored it (or not stored): what
// the user stored under a lock stays theirs for when the lock goes.
StoredSettings keepLockedKeys(const Policy& policy, const std::optional<StoredSettings>& before,
                              StoredSettings next);

// One value in the words the journal and `settings` use: "65%", "3 points",
// "on", "40.5 degrees Celsius".
std::string describeSettingValue(std::string_view key, const ChargeSettings& settings);

// One sentence per value out of its range, "<key> <value> is out of range;
// using <clamped value>.", in the keys' order.
std::vector<std::string> outOfRange(const ChargeSettings& settings);

// One sentence per setting whose value differs, "<key> <old> to <new>.",
// in the keys' order.
std::vector<std::string> describeChanges(const ChargeSettings& before, const ChargeSettings& after);

}  // namespace orvano
