/*
 * Loads and saves the set of enabled alert kinds as JSON in alerts.json under the given config
 * folder. A missing file reads as every kind enabled. A failed read returns the environment's
 * error, and a failed decode returns an error prefixed with the path. Saving first creates the
 * folder owner-only, then replaces the file with the encoded set plus a newline.
 */
#include "OrvanoApp/AlertChoice.hpp"

#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

std::string alertChoicePath(const std::string& configFolder) {
    return configFolder + "/alerts.json";
}

Result<std::set<AlertKind>> loadAlertChoice(Env& env, const std::string& configFolder) {
    const std::string path = alertChoicePath(configFolder);
    if (!env.fileExists(path)) {
        auto all = allCases<AlertKind>();
        return std::set<AlertKind>(all.begin(), all.end());
    }
    auto text = env.readFile(path);
    if (!text) {
        return text.error();
    }
    auto decoded = decodeJsonText<std::set<AlertKind>>(*text);
    if (!decoded) {
        return Error{path + ": " + decoded.error().description};
    }
    return *decoded;
}

std::optional<Error> saveAlertChoice(Env& env, const std::string& configFolder,
                                     const std::set<AlertKind>& enabled) {
    if (auto made = env.makeDirectories(configFolder, FolderAccess::ownerOnly); !made) {
        return made.error();
    }
    auto text = encodeJson(enabled);
    if (!text) {
        return text.error();
    }
    const std::string path = alertChoicePath(configFolder);
    if (auto written = env.replaceFile(path, *text + "\n"); !written) {
        return written.error();
    }
    return std::nullopt;
}

}  // namespace orvano
