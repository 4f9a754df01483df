/*
 * Reads and writes the window's temperature unit in window.json under the given config folder.
 * Reading falls back to Celsius whenever the file is missing or unparsable, lacks a string
 * temperatureUnit, or names an unknown unit.
 */
#include "OrvanoApp/WindowPreferences.hpp"

#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

std::string windowPreferencesPath(const std::string& configFolder) {
    return configFolder + "/window.json";
}

TemperatureUnit loadTemperatureUnit(Env& env, const std::string& configFolder) {
    auto text = env.readFile(windowPreferencesPath(configFolder));
    if (!text) {
        return TemperatureUnit::celsius;
    }
    // The text is parsed without exceptions, so text that fails to parse is caught by the object
    // check below.
    const auto json = Json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("temperatureUnit") ||
        !json["temperatureUnit"].is_string()) {
        return TemperatureUnit::celsius;
    }
    return fromString<TemperatureUnit>(json["temperatureUnit"].get<std::string>())
        .value_or(TemperatureUnit::celsius);
}

std::optional<Error> saveTemperatureUnit(Env& env, const std::string& configFolder,
                                         TemperatureUnit unit) {
    // The folder is created owner-only before the write; if that fails, its error is returned and
    // nothing is written.
    if (auto made = env.makeDirectories(configFolder, FolderAccess::ownerOnly); !made) {
        return made.error();
    }
    // A fresh object is built, so the file holds only this key after a save.
    Json json = Json::object();
    json["temperatureUnit"] = std::string(toString(unit));
    if (auto written = env.replaceFile(windowPreferencesPath(configFolder), json.dump() + "\n");
        !written) {
        return written.error();
    }
    return std::nullopt;
}

}  // namespace orvano
