/*
 * Checks name–value entries from a D-Bus caller and turns them into a SettingsChange, a mode's
 * limit, a schedule rule or a rule id, or else into an ApiError with a sentence for the caller.
 * The keyRules table drives both the key lookup in parseSettingsChange and the type and range
 * checks in take, and changeableKeys lists its names. Each parser stops at the first fault, so a
 * change comes back whole or not at all. Text from the caller reaches a message only through
 * quotedForCaller.
 */
#include "OrvanoCore/ApiValidation.hpp"

#include <algorithm>
#include <array>

namespace orvano {

namespace {

using Bounds = SettingBounds;

// What a key takes, and the sentence that says so.
enum class KeyType { whole, decimal, boolean };

// minimum and maximum are inclusive and stay 0 for boolean keys. unit is read only by rangeError,
// to phrase the allowed range.
struct KeyRule {
    std::string_view key;
    KeyType type;
    double minimum = 0;
    double maximum = 0;
    std::string_view unit;  // "percent", "percentage points", "degrees Celsius"
};

// The one list of settable keys. parseSettingsChange finds rules here by key, and changeableKeys
// returns the names in this order. take maps each key to its SettingsChange field by ternary
// chains that send any boolean key they don't name to autoLowPower and any whole key to
// lowPowerThreshold, so a new key needs a branch there too.
constexpr std::array keyRules{
    KeyRule{"limit", KeyType::whole, Bounds::minimumLimit, Bounds::maximumLimit, "percent"},
    KeyRule{"sailing", KeyType::whole, Bounds::minimumSailing, Bounds::maximumSailing,
            "percentage points"},
    KeyRule{"heatProtection", KeyType::boolean, 0, 0, ""},
    KeyRule{"heatThreshold", KeyType::decimal, Bounds::minimumHeatThreshold,
            Bounds::maximumHeatThreshold, "degrees Celsius"},
    KeyRule{"discharge", KeyType::boolean, 0, 0, ""},
    KeyRule{"magsafeLED", KeyType::boolean, 0, 0, ""},
    KeyRule{"autoLowPower", KeyType::boolean, 0, 0, ""},
    KeyRule{"lowPowerThreshold", KeyType::whole, Bounds::minimumLowPowerThreshold,
            Bounds::maximumLowPowerThreshold, "percent"},
    KeyRule{"adaptive", KeyType::boolean, 0, 0, ""},
};

// Prints a bound without a fraction when it is whole: 40.0 gives "40", while 37.5 gives
// std::to_string's six decimals, "37.500000".
std::string boundText(double value) {
    auto whole = static_cast<std::int64_t>(value);
    return static_cast<double>(whole) == value ? std::to_string(whole) : std::to_string(value);
}

ApiError invalid(std::string message) {
    return ApiError{ApiErrorKind::invalidSetting, std::move(message)};
}

// Builds a sentence such as "limit must be a whole number of percent from … to …". It serves both
// a wrongly typed value and an out-of-range one, so a numeric refusal always states the allowed
// range.
ApiError rangeError(const KeyRule& rule) {
    std::string what = rule.type == KeyType::whole ? "a whole number of " : "a number of ";
    return invalid(std::string(rule.key) + " must be " + what + std::string(rule.unit) + " from " +
                   boundText(rule.minimum) + " to " + boundText(rule.maximum) + ".");
}

// Names the kind of value actually received, for the refusal of a boolean key. A D-Bus type
// outside the known alternatives is named by its signature, passed through quotedForCaller.
std::string wrongType(const ApiValue& value) {
    struct Namer {
        std::string operator()(const OtherValue& other) const {
            return "a value of D-Bus type " + quotedForCaller(other.signature);
        }
        std::string operator()(bool) const { return "true or false"; }
        std::string operator()(std::int64_t) const { return "a whole number"; }
        std::string operator()(double) const { return "a number"; }
        std::string operator()(const std::string&) const { return "a text"; }
        std::string operator()(const std::vector<std::int64_t>&) const {
            return "a list of numbers";
        }
    };
    return std::visit(Namer{}, value);
}

// A whole number is accepted for either numeric type, so heatThreshold given 45 reads 45.0. A
// double is accepted only for decimal keys, so limit given 80.0 yields nullopt and is refused with
// the range sentence.
std::optional<double> numeric(const ApiValue& value, KeyType type) {
    if (const auto* whole = std::get_if<std::int64_t>(&value)) {
        return static_cast<double>(*whole);
    }
    if (const auto* decimal = std::get_if<double>(&value); decimal && type == KeyType::decimal) {
        return *decimal;
    }
    return std::nullopt;
}

// One checked entry written into `change`; a refusal otherwise.
std::optional<ApiError> take(const KeyRule& rule, const ApiValue& value, SettingsChange& change) {
    // A std::string copy so that the ternary chains below compare against literals by content.
    const std::string key(rule.key);
    if (rule.type == KeyType::boolean) {
        const auto* flag = std::get_if<bool>(&value);
        if (flag == nullptr) {
            return invalid(key + " must be true or false, not " + wrongType(value) + ".");
        }
        (key == "heatProtection" ? change.heatProtection
         : key == "discharge"    ? change.discharge
         : key == "magsafeLED"   ? change.magsafeLED
         : key == "adaptive"     ? change.adaptive
                                 : change.autoLowPower) = *flag;
        return std::nullopt;
    }
    // A wrong type and an out-of-range number both end in the same rangeError.
    auto given = numeric(value, rule.type);
    // Written so that a NaN fails too.
    if (!given || !(*given >= rule.minimum && *given <= rule.maximum)) {
        return rangeError(rule);
    }
    if (rule.type == KeyType::decimal) {
        change.heatThreshold = *given;
    } else {
        // For a whole key, numeric returned a value only when the variant holds std::int64_t, so
        // the integer itself is stored, not its double.
        auto whole = std::get<std::int64_t>(value);
        (key == "limit"     ? change.limit
         : key == "sailing" ? change.sailing
                            : change.lowPowerThreshold) = whole;
    }
    return std::nullopt;
}

// Printable ASCII only, 0x20 to 0x7e; tabs, newlines, DEL and every byte above 0x7f fail.
bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Both bounds are inclusive; a double or any other type gives nullopt, even 5.0.
std::optional<std::int64_t> wholeIn(const ApiValue& value, std::int64_t minimum,
                                    std::int64_t maximum) {
    const auto* whole = std::get_if<std::int64_t>(&value);
    if (whole == nullptr || *whole < minimum || *whole > maximum) {
        return std::nullopt;
    }
    return *whole;
}

}  // namespace

// Quotes caller text only when it fits ApiLimits::maximumTextBytes and is all printable. Otherwise
// only its length is told: a 5-byte text holding a tab becomes "a text of 5 bytes", so no control
// byte or oversized text is echoed in a message.
std::string quotedForCaller(std::string_view text) {
    if (text.size() <= ApiLimits::maximumTextBytes && printable(text)) {
        return "\"" + std::string(text) + "\"";
    }
    return "a text of " + std::to_string(text.size()) + " bytes";
}

// Shared by both entry parsers, which check the count before reading any entry.
ApiError tooManyEntries() {
    return invalid("A change holds at most " + std::to_string(ApiLimits::maximumEntries) +
                   " entries.");
}

// Built once, on the first call, from keyRules in table order; every caller gets the same static
// vector.
const std::vector<std::string>& changeableKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> all;
        for (const auto& rule : keyRules) {
            all.emplace_back(rule.key);
        }
        return all;
    }();
    return keys;
}

// Lists only the fields present, in keyRules order, so refuseManaged can test exactly the keys a
// change touches.
std::vector<std::string> SettingsChange::keys() const {
    std::vector<std::string> keys;
    auto add = [&](bool present, const char* key) {
        if (present) {
            keys.emplace_back(key);
        }
    };
    add(limit.has_value(), "limit");
    add(sailing.has_value(), "sailing");
    add(heatProtection.has_value(), "heatProtection");
    add(heatThreshold.has_value(), "heatThreshold");
    add(discharge.has_value(), "discharge");
    add(magsafeLED.has_value(), "magsafeLED");
    add(autoLowPower.has_value(), "autoLowPower");
    add(lowPowerThreshold.has_value(), "lowPowerThreshold");
    add(adaptive.has_value(), "adaptive");
    return keys;
}

// Takes the settings by value and overlays the present fields; absent fields keep the current
// values.
ChargeSettings SettingsChange::appliedTo(ChargeSettings settings) const {
    settings.limit = limit.value_or(settings.limit);
    settings.sailing = sailing.value_or(settings.sailing);
    settings.heatProtection = heatProtection.value_or(settings.heatProtection);
    settings.heatThreshold = heatThreshold.value_or(settings.heatThreshold);
    settings.discharge = discharge.value_or(settings.discharge);
    settings.magsafeLED = magsafeLED.value_or(settings.magsafeLED);
    settings.autoLowPower = autoLowPower.value_or(settings.autoLowPower);
    settings.lowPowerThreshold = lowPowerThreshold.value_or(settings.lowPowerThreshold);
    settings.adaptive = adaptive.value_or(settings.adaptive);
    return settings;
}

// Entries are checked in the order given. The first fault ends the parse and no partial change is
// returned; an empty list gives an empty change.
ApiResult<SettingsChange> parseSettingsChange(const ApiEntries& entries) {
    if (entries.size() > ApiLimits::maximumEntries) {
        return tooManyEntries();
    }
    SettingsChange change;
    std::set<std::string_view> seen;
    for (const auto& [key, value] : entries) {
        // A named copy: clang 14 does not let a lambda capture a structured binding.
        const auto& name = key;
        const auto* rule = std::find_if(keyRules.begin(), keyRules.end(),
                                        [&](const KeyRule& r) { return r.key == name; });
        if (rule == keyRules.end()) {
            return ApiError{ApiErrorKind::unknownSetting,
                            quotedForCaller(key) +
                                " is not a setting; the settings are limit, sailing, "
                                "heatProtection, heatThreshold, discharge, magsafeLED, "
                                "autoLowPower and lowPowerThreshold."};
        }
        // seen holds views into keyRules' static strings, so they outlive the loop. A repeated key
        // is refused even when both values agree.
        if (!seen.insert(rule->key).second) {
            return invalid(key + " is given twice.");
        }
        // take leaves change untouched for a refused entry, but the whole parse fails anyway.
        if (auto refused = take(*rule, value, change)) {
            return *refused;
        }
    }
    return change;
}

// Looks the text up in Mode's string table by exact, case-sensitive match.
ApiResult<SettingsChange> modeChange(std::string_view mode) {
    for (const auto& [value, name] : EnumStrings<Mode>::cases) {
        if (name == mode) {
            SettingsChange change;
            // Travel has no limit of its own: charge to full.
            change.limit = limit(value).value_or(Bounds::maximumLimit);
            return change;
        }
    }
    return invalid("The mode must be desk (60%), normal (80%) or travel (100%), not " +
                   quotedForCaller(mode) + ".");
}

// Returns the refusal for the first key in `keys`, in its order, that appears in `locked`; nullopt
// when none does, as with either list empty.
std::optional<ApiError> refuseManaged(const std::vector<std::string>& keys,
                                      const std::set<std::string>& locked) {
    for (const auto& key : keys) {
        if (locked.contains(key)) {
            return ApiError{ApiErrorKind::managedByPolicy,
                            key +
                                " is set by the administrator's policy "
                                "(/etc/orvano/policy.json) and cannot be changed here."};
        }
    }
    return std::nullopt;
}

// Starts from an enabled rule with the given id. The entries may turn it off, but hour, minute,
// weekdays and action must each appear, which the four flags record for the check after the loop.
ApiResult<ScheduleRule> parseScheduleRule(const ApiEntries& entries, UUID id) {
    if (entries.size() > ApiLimits::maximumEntries) {
        return tooManyEntries();
    }
    ScheduleRule rule;
    rule.id = id;
    rule.enabled = true;
    bool hour = false, minute = false, weekdays = false, action = false;
    std::set<std::string_view> seen;
    for (const auto& [key, value] : entries) {
        if (key != "id" && key != "hour" && key != "minute" && key != "weekdays" &&
            key != "action" && key != "enabled") {
            return ApiError{ApiErrorKind::unknownSetting,
                            quotedForCaller(key) +
                                " is not part of a schedule rule; a rule has hour, minute, "
                                "weekdays, action and enabled."};
        }
        // seen holds views into the caller's keys, which live through the whole call.
        if (!seen.insert(key).second) {
            return invalid(key + " is given twice.");
        }
        if (key == "id") {
            // Nothing of it is kept: the agent makes the new rule's id.
            const auto* text = std::get_if<std::string>(&value);
            // An id is only checked for form with UUID::parse; the rule keeps the `id` argument.
            if (text == nullptr || !UUID::parse(*text)) {
                return invalid(
                    "id, when given, must be a rule's 36-character id; the agent chooses the "
                    "new rule's own.");
            }
            continue;
        }
        if (key == "hour") {
            auto given = wholeIn(value, 0, 23);
            if (!given) {
                return invalid("hour must be a whole number from 0 to 23.");
            }
            rule.hour = *given;
            hour = true;
        } else if (key == "minute") {
            auto given = wholeIn(value, 0, 59);
            if (!given) {
                return invalid("minute must be a whole number from 0 to 59.");
            }
            rule.minute = *given;
            minute = true;
        } else if (key == "weekdays") {
            // A non-empty list of at most maximumWeekdays numbers, each from 1 to 7. Duplicates
            // pass and collapse in the set: {2, 2, 3} becomes {2, 3}.
            const auto* days = std::get_if<std::vector<std::int64_t>>(&value);
            bool valid = days != nullptr && !days->empty() &&
                         days->size() <= ApiLimits::maximumWeekdays &&
                         std::all_of(days->begin(), days->end(),
                                     [](std::int64_t day) { return day >= 1 && day <= 7; });
            if (!valid) {
                return invalid(
                    "weekdays must list from 1 to 7 day numbers, each from 1 (Sunday) to 7 "
                    "(Saturday).");
            }
            rule.weekdays = std::set<std::int64_t>(days->begin(), days->end());
            weekdays = true;
        } else if (key == "action") {
            const auto* text = std::get_if<std::string>(&value);
            // A value that is not text gives nullopt, which gets the same refusal as an unknown
            // action name.
            auto parsed = text ? fromString<ScheduleAction>(*text) : std::nullopt;
            if (!parsed) {
                return invalid("action must be desk, normal, travel or calibrate.");
            }
            rule.action = *parsed;
            action = true;
        } else {
            // Only enabled is left here, as the allowlist above admits no other key.
            const auto* flag = std::get_if<bool>(&value);
            if (flag == nullptr) {
                return invalid("enabled must be true or false.");
            }
            rule.enabled = *flag;
        }
    }
    // enabled is optional, as the rule already starts enabled.
    if (!hour || !minute || !weekdays || !action) {
        return invalid("A schedule rule needs hour, minute, weekdays and action.");
    }
    return rule;
}

// Refuses anything UUID::parse does not accept, echoing the text through quotedForCaller.
ApiResult<UUID> parseRuleId(std::string_view text) {
    auto id = UUID::parse(text);
    if (!id) {
        return invalid("A schedule rule's id is the 36-character text ListSchedules gives, not " +
                       quotedForCaller(text) + ".");
    }
    return *id;
}

}  // namespace orvano
