/*
 * Turns the settings found on each battery, with an optional light trigger and power profile, into
 * one line of JSON, and reads that line back. decodeState refuses the whole record when any field
 * has the wrong type, range or characters, so a damaged or altered file yields nothing instead of
 * partial settings. encode and decode are the battery-only forms of encodeState and decodeState.
 */
#include "OrvanoLinux/HandBackRecord.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace orvano {

namespace {

using Json = nlohmann::json;

// The record names the folder to write back to, so only a plain entry name
// under the power_supply class is accepted (and a trigger name, likewise).
bool plainName(const std::string& name) {
    // Allows up to 64 bytes of letters, digits and '-', '_', '.', ':'. Since '/' is never allowed,
    // the name stays a single path component, and "." and ".." are refused because they name the
    // folder itself or its parent.
    return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
           });
}

// Allows up to 32 bytes of letters, digits, spaces and hyphens; an empty word is refused.
bool plainWord(const std::string& word) {
    return !word.empty() && word.size() <= 32 &&
           std::all_of(word.begin(), word.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == ' ' || c == '-'; });
}

// Only a JSON integer from 0 to 100 passes. The number 80.0, the string "80" and the number 101
// are all refused.
std::optional<std::int64_t> percentOf(const Json& json) {
    if (!json.is_number_integer()) {
        return std::nullopt;
    }
    auto value = json.get<std::int64_t>();
    if (value < 0 || value > 100) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string HandBackRecord::encode(const std::vector<FoundSettings>& found) {
    // Writes no lightTrigger or profile.
    return encodeState(HandBackState{found, std::nullopt, std::nullopt});
}

std::optional<std::vector<FoundSettings>> HandBackRecord::decode(std::string_view text) {
    auto state = decodeState(text);
    if (!state) {
        return std::nullopt;
    }
    // Drops lightTrigger and profile even when the record has them.
    return std::move(state->batteries);
}

std::string HandBackRecord::encodeState(const HandBackState& state) {
    Json batteries = Json::array();
    for (const auto& settings : state.batteries) {
        Json entry{{"battery", settings.battery}, {"end", settings.end}};
        if (settings.start) {
            entry["start"] = *settings.start;
        }
        if (settings.type) {
            entry["type"] = *settings.type;
        }
        batteries.push_back(std::move(entry));
    }
    Json record{{"batteries", std::move(batteries)}};
    if (state.lightTrigger) {
        record["lightTrigger"] = *state.lightTrigger;
    }
    if (state.profile) {
        record["profile"] = *state.profile;
    }
    // dump() writes compact JSON on a single line, and the trailing line feed ends it.
    return record.dump() + "\n";
}

std::optional<HandBackState> HandBackRecord::decodeState(std::string_view text) {
    // With exceptions turned off, malformed text parses to a discarded value. That value is not an
    // object, so the check below refuses it.
    Json json = Json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("batteries") || !json["batteries"].is_array()) {
        return std::nullopt;
    }
    // An empty "batteries" array is accepted and gives an empty list.
    std::vector<FoundSettings> found;
    for (const auto& entry : json["batteries"]) {
        // "battery" and "end" are required, while "start" and "type" are optional.
        if (!entry.is_object() || !entry.contains("battery") || !entry["battery"].is_string() ||
            !entry.contains("end")) {
            return std::nullopt;
        }
        FoundSettings settings;
        settings.battery = entry["battery"].get<std::string>();
        auto end = percentOf(entry["end"]);
        if (!plainName(settings.battery) || !end) {
            return std::nullopt;
        }
        settings.end = *end;
        if (entry.contains("start")) {
            // A "start" that is present but invalid refuses the whole record; it is not merely
            // dropped.
            settings.start = percentOf(entry["start"]);
            if (!settings.start) {
                return std::nullopt;
            }
        }
        if (entry.contains("type")) {
            if (!entry["type"].is_string() || !plainWord(entry["type"].get<std::string>())) {
                return std::nullopt;
            }
            settings.type = entry["type"].get<std::string>();
        }
        found.push_back(std::move(settings));
    }
    HandBackState state{std::move(found), std::nullopt, std::nullopt};
    if (json.contains("lightTrigger")) {
        // Written back to the light's trigger file: a trigger name only.
        const auto& trigger = json["lightTrigger"];
        if (!trigger.is_string() || !plainName(trigger.get<std::string>())) {
            return std::nullopt;
        }
        state.lightTrigger = trigger.get<std::string>();
    }
    if (json.contains("profile")) {
        const auto& profile = json["profile"];
        if (!profile.is_string() || !plainWord(profile.get<std::string>())) {
            return std::nullopt;
        }
        state.profile = profile.get<std::string>();
    }
    return state;
}

}  // namespace orvano
