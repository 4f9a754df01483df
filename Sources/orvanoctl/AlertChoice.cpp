/*
 * Keeps the set of enabled alert kinds in alerts.json inside the config folder and runs the
 * orvanoctl alerts command on it. The command loads the set, applies one enable or disable request
 * if given, saves after any valid request, then prints every kind as on or off. Files are reached
 * only through Env, and failures come back as Error values that the command turns into a message
 * and exit code.
 */
#include "orvanoctl/AlertChoice.hpp"

#include "OrvanoCore/JsonCoding.hpp"
#include "orvanoctl/Arguments.hpp"

namespace orvano {

std::string alertChoicePath(const std::string& configFolder) {
    return configFolder + "/alerts.json";
}

Result<std::set<AlertKind>> loadAlertChoice(Env& env, const std::string& configFolder) {
    const std::string path = alertChoicePath(configFolder);
    // No file yet means every alert kind is enabled.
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
        // Decode errors are prefixed with the file's path.
        return Error{path + ": " + decoded.error().description};
    }
    return *decoded;
}

std::optional<Error> saveAlertChoice(Env& env, const std::string& configFolder,
                                     const std::set<AlertKind>& enabled) {
    // The folder is created first so the replace can succeed on a fresh account.
    if (auto made = env.makeDirectories(configFolder); !made) {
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

int runAlertsCommand(Env& env, const std::string& configFolder,
                     const std::vector<std::string>& words, std::string& out, std::string& err) {
    auto enabled = loadAlertChoice(env, configFolder);
    if (!enabled) {
        err = "orvanoctl: " + enabled.error().description + "\n";
        return exitErrorResponse;
    }
    std::set<AlertKind> choice = *enabled;
    if (!words.empty()) {
        std::optional<AlertKind> kind;
        if (words.size() == 2) {
            kind = fromString<AlertKind>(words[1]);
        }
        // Exactly two words are accepted: "enable tooHot" works, while "enable" alone or "toggle
        // tooHot" gives the usage message and exitUsage.
        if (words.size() != 2 || (words[0] != "enable" && words[0] != "disable") || !kind) {
            err =
                "orvanoctl: use \"alerts\", \"alerts enable KIND\" or \"alerts disable KIND\" "
                "(KIND: slowCharger, tooHot, lowBattery).\n";
            return exitUsage;
        }
        // Enabling a kind already on leaves the set unchanged, yet the file is still rewritten.
        if (words[0] == "enable") {
            choice.insert(*kind);
        } else {
            choice.erase(*kind);
        }
        if (auto error = saveAlertChoice(env, configFolder, choice)) {
            err = "orvanoctl: " + error->description + "\n";
            return exitErrorResponse;
        }
    }
    // Printed in allCases order, not set order, with disabled kinds included.
    for (AlertKind kind : allCases<AlertKind>()) {
        out += std::string(toString(kind)) + (choice.count(kind) ? ": on\n" : ": off\n");
    }
    return exitOk;
}

}  // namespace orvano
