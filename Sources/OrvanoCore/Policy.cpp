/*
 * Reads the administrator's policy JSON into a Policy plus a capped list of problems, and merges
 * that policy with the user's stored settings. Every per-setting step goes through forEachSetting,
 * which visits the nine ChargeSettings members in one fixed order. Because of that, settingKeys,
 * the merge functions and the sentence builders all agree on keys and order. Storing is done in
 * two steps: storeChange records which keys the user touched, and keepLockedKeys restores whatever
 * the user had under each locked key.
 */
#include "OrvanoCore/Policy.hpp"

#include <algorithm>
#include <cstdio>
#include <type_traits>

namespace orvano {

namespace {

// Calls f(key, a's member, b's member) for every setting, in settings.json's
// order. `a` and `b` may differ in constness.
template <class A, class B, class F>
void forEachSetting(A& a, B& b, F&& f) {
    // A member added to ChargeSettings needs a line here too: settingKeys, reading, merging and
    // describing see only what is listed.
    f("limit", a.limit, b.limit);
    f("sailing", a.sailing, b.sailing);
    f("heatProtection", a.heatProtection, b.heatProtection);
    f("heatThreshold", a.heatThreshold, b.heatThreshold);
    f("discharge", a.discharge, b.discharge);
    f("magsafeLED", a.magsafeLED, b.magsafeLED);
    f("autoLowPower", a.autoLowPower, b.autoLowPower);
    f("lowPowerThreshold", a.lowPowerThreshold, b.lowPowerThreshold);
    f("adaptive", a.adaptive, b.adaptive);
}

bool isSettingKey(std::string_view key) {
    const auto& keys = settingKeys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// An absolute path with no "." or ".." component: the agent writes there as
// root, so it must say plainly where.
bool plainAbsolutePath(const std::string& path) {
    // A JSON string can carry an embedded NUL, at which a C-string path would silently end.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) {
        return false;
    }
    std::size_t start = 1;
    // Each component between slashes is checked: "/var/./x" and "/var/../x" fail, while the empty
    // components of "/var//x" or a trailing "/" pass.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// What the user can name in a problem: a key from the file is shown only up
// to a modest length, as JSON text.
std::string shownKey(const std::string& key) {
    // With the replace handler, invalid UTF-8 in the key becomes a replacement character instead
    // of throwing. A 100-character key dumps to 102 characters and is shown as its first 64
    // (opening quote included) plus ...".
    std::string text = Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
    return text.size() > 66 ? text.substr(0, 64) + "...\"" : text;
}

void readLocked(const Json& list, Policy& policy, PolicyReading& reading) {
    if (!list.is_array()) {
        reading.note("\"locked\" is not a list of setting names; nothing is locked.");
        return;
    }
    // Each bad entry is its own problem and is skipped while the good ones still lock; duplicate
    // names collapse in the set.
    for (const auto& entry : list) {
        if (!entry.is_string()) {
            reading.note("\"locked\" holds " + jsonTypeName(entry) +
                         ", not a setting name; ignored.");
        } else if (const auto& key = entry.get_ref<const std::string&>(); !isSettingKey(key)) {
            reading.note("\"locked\" names " + shownKey(key) +
                         ", which is not a setting; ignored.");
        } else {
            policy.locked.insert(key);
        }
    }
}

}  // namespace

const std::vector<std::string_view>& settingKeys() {
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> names;
        ChargeSettings settings;
        forEachSetting(settings, settings,
                       [&](std::string_view key, auto&, auto&) { names.push_back(key); });
        return names;
    }();
    return keys;
}

void PolicyReading::note(std::string problem) {
    // With listedProblems at 5, the sixth and later problems only raise unlisted, so problems
    // never holds more than five sentences.
    if (problems.size() < listedProblems) {
        problems.push_back(std::move(problem));
    } else {
        ++unlisted;
    }
}

PolicyReading parsePolicy(std::string_view text) {
    PolicyReading reading;
    auto parsed = parseJson(text);
    // Only invalid JSON or a non-object leaves reading.policy empty; every other outcome sets it,
    // even when some keys were refused.
    if (!parsed) {
        reading.note("not valid JSON (" + parsed.error().description + "); none of it applies.");
        return reading;
    }
    if (!parsed->is_object()) {
        reading.note(jsonTypeName(*parsed) + ", not a JSON object; none of it applies.");
        return reading;
    }
    Policy policy;
    const Json& object = *parsed;
    // This pass reads the two non-setting keys and reports unknown ones; setting values are read
    // in the pass below.
    for (const auto& [key, value] : object.items()) {
        if (key == "locked") {
            readLocked(value, policy, reading);
        } else if (key == "metricsFolder") {
            if (!value.is_string() || !plainAbsolutePath(value.get<std::string>())) {
                reading.note(
                    "\"metricsFolder\" is not an absolute path without \".\" or \"..\"; "
                    "ignored.");
            } else {
                policy.metricsFolder = value.get<std::string>();
            }
        } else if (!isSettingKey(key)) {
            reading.note(shownKey(key) + " is not a setting; ignored.");
        }
    }
    // Adaptive charging lifts the limit to 100 %: a locked limit locks it
    // too, at the policy's value (off unless the policy sets it).
    if (policy.locked.contains("limit")) {
        policy.locked.insert("adaptive");
    }
    ChargeSettings defaults;
    // Each value present is read into a fresh temporary. A wrongly typed value therefore leaves
    // the member at its built-in default and keeps the key out of named.
    forEachSetting(policy.values, defaults, [&](std::string_view key, auto& member, auto&) {
        auto found = object.find(std::string(key));
        if (found == object.end()) {
            return;
        }
        std::remove_reference_t<decltype(member)> value{};
        if (auto error = readJson(*found, value)) {
            reading.note(quoted(key) + ": " + error->description + "; ignored.");
            return;
        }
        member = value;
        policy.named.insert(std::string(key));
    });
    // Out of range: the nearest value in range, said once here.
    for (auto& problem : outOfRange(policy.values)) {
        // Inserts a quote before the first space, and the leading "\"" opens it: "limit 150% is
        // out of range; using 100%." becomes "\"limit\" 150% is out of range; using 100%.".
        reading.note("\"" + problem.replace(problem.find(' '), 0, "\""));
    }
    // Clamped after the sentences so they can show the values as written; named keeps a key even
    // when clamping moved its value.
    policy.values = policy.values.clamped();
    reading.policy = std::move(policy);
    return reading;
}

StoredSettings StoredSettings::whole(const ChargeSettings& settings) {
    StoredSettings stored{settings, {}};
    for (auto key : settingKeys()) {
        stored.keys.insert(std::string(key));
    }
    return stored;
}

ReadError readJson(const Json& json, StoredSettings& out) {
    StoredSettings stored;
    // This read fills missing members from the defaults, so which keys were stored is worked out
    // separately from which members are present.
    if (auto error = readJson(json, stored.values)) {
        return error;
    }
    // Not in the settings' own JSON form, which is also the helper's.
    if (auto found = json.find("adaptive"); found != json.end() && !found->is_null()) {
        if (auto error = readJson(*found, stored.values.adaptive)) {
            return Error{"adaptive: " + error->description};
        }
    }
    for (auto key : settingKeys()) {
        if (auto found = json.find(std::string(key)); found != json.end() && !found->is_null()) {
            stored.keys.insert(std::string(key));
        }
    }
    // out is assigned only after every read succeeded, so on error it keeps its old contents.
    out = std::move(stored);
    return std::nullopt;
}

Json toJson(const StoredSettings& stored) {
    Json all = toJson(stored.values);
    // Added because the settings' JSON form leaves adaptive out; without it a stored adaptive key
    // would have no value to copy.
    all["adaptive"] = stored.values.adaptive;
    Json object = Json::object();
    for (auto key : settingKeys()) {
        if (stored.keys.contains(std::string(key))) {
            object[std::string(key)] = all[std::string(key)];
        }
    }
    return object;
}

ChargeSettings effectiveSettings(const Policy& policy,
                                 const std::optional<StoredSettings>& stored) {
    // Example: policy limit 70 and stored limit 90 gives 90, or 70 when limit is locked. A key the
    // user never stored keeps the policy's value, whatever stored->values holds.
    ChargeSettings settings = policy.values;
    if (stored) {
        forEachSetting(settings, stored->values, [&](std::string_view key, auto& out, auto& in) {
            if (stored->keys.contains(std::string(key)) &&
                !policy.locked.contains(std::string(key))) {
                out = in;
            }
        });
    }
    return settings;
}

StoredSettings storeChange(const std::optional<StoredSettings>& before,
                           const ChargeSettings& inForce, const ChargeSettings& wanted) {
    // Values are wanted in full, but keys only grow, so a key stored before stays stored even when
    // set back to the policy value. Example: with limit 70 in force from the policy, wanted 70
    // adds nothing, while wanted 75 adds limit.
    StoredSettings next{wanted, before ? before->keys : std::set<std::string>{}};
    forEachSetting(inForce, wanted, [&](std::string_view key, auto& old, auto& now) {
        if (old != now) {
            next.keys.insert(std::string(key));
        }
    });
    return next;
}

std::vector<std::string> lockedChanges(const Policy& policy, const ChargeSettings& inForce,
                                       const ChargeSettings& wanted) {
    std::vector<std::string> keys;
    forEachSetting(inForce, wanted, [&](std::string_view key, auto& old, auto& now) {
        // Compared against what is in force, so asking again for a locked key's current value is
        // not reported.
        if (old != now && policy.locked.contains(std::string(key))) {
            keys.emplace_back(key);
        }
    });
    return keys;
}

StoredSettings keepLockedKeys(const Policy& policy, const std::optional<StoredSettings>& before,
                              StoredSettings next) {
    // With nothing stored before, each locked key falls back to its built-in default and is
    // dropped from keys.
    const StoredSettings old = before.value_or(StoredSettings{});
    forEachSetting(next.values, old.values, [&](std::string_view key, auto& out, auto& kept) {
        const std::string name(key);
        if (!policy.locked.contains(name)) {
            return;
        }
        // Example: limit is locked, the user had stored 90 and next asks for 60, so next keeps 90
        // and limit stays stored. Had the user never stored limit, it is erased from keys.
        out = kept;
        if (old.keys.contains(name)) {
            next.keys.insert(name);
        } else {
            next.keys.erase(name);
        }
    });
    return next;
}

std::string describeSettingValue(std::string_view key, const ChargeSettings& settings) {
    std::string text;
    ChargeSettings unused;
    // Walks every setting but formats only the named one; an unknown key leaves text empty.
    forEachSetting(settings, unused, [&](std::string_view name, auto& value, auto&) {
        if (name != key) {
            return;
        }
        using Value = std::decay_t<decltype(value)>;
        // Booleans print as on/off and heatThreshold through %g (40.5 gives "40.5 degrees
        // Celsius"). Sailing prints as percentage points and the other integers as percent, so
        // limit 65 gives "65%".
        if constexpr (std::is_same_v<Value, bool>) {
            text = value ? "on" : "off";
        } else if constexpr (std::is_same_v<Value, double>) {
            char buffer[48];
            std::snprintf(buffer, sizeof buffer, "%g degrees Celsius", value);
            text = buffer;
        } else if (name == "sailing") {
            text = std::to_string(value) + " percentage points";
        } else {
            text = std::to_string(value) + "%";
        }
    });
    return text;
}

std::vector<std::string> outOfRange(const ChargeSettings& settings) {
    std::vector<std::string> problems;
    const ChargeSettings clamped = settings.clamped();
    // A setting is reported only when clamping changed it: sailing 15 gives "sailing 15 percentage
    // points is out of range; using 10 percentage points.".
    forEachSetting(settings, clamped, [&](std::string_view key, auto& value, auto& bound) {
        if (value != bound) {
            problems.push_back(std::string(key) + " " + describeSettingValue(key, settings) +
                               " is out of range; using " + describeSettingValue(key, clamped) +
                               ".");
        }
    });
    return problems;
}

std::vector<std::string> describeChanges(const ChargeSettings& before,
                                         const ChargeSettings& after) {
    std::vector<std::string> changes;
    // Example: limit changing from 80 to 90 gives "limit 80% to 90%.".
    forEachSetting(before, after, [&](std::string_view key, auto& old, auto& now) {
        if (old != now) {
            changes.push_back(std::string(key) + " " + describeSettingValue(key, before) + " to " +
                              describeSettingValue(key, after) + ".");
        }
    });
    return changes;
}

}  // namespace orvano
