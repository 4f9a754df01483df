/*
 * Runs the alerts subcommand. It loads the user's set of enabled alert kinds from the config
 * folder and, when given "enable KIND" or "disable KIND", adds or removes that kind and saves the
 * set back. It then prints one on/off line for every kind. A load or save failure returns
 * exitLocalFile with its sentence in err. A malformed request returns exitUsage and leaves the
 * file untouched.
 */
#include "orvanoctl/AlertsCommand.hpp"

#include "OrvanoApp/AlertChoice.hpp"
#include "OrvanoApp/OwnWords.hpp"
#include "orvanoctl/Arguments.hpp"

namespace orvano {

namespace {

// An alert's name in any case: "tooHot", "toohot", "TOOHOT".
std::optional<AlertKind> alertNamed(std::string_view word) {
    // Lowers ASCII letters only, so "TooHot" and "toohot" both become "toohot" before the
    // comparison; the first kind whose lowered name matches is returned.
    auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    };
    for (AlertKind kind : allCases<AlertKind>()) {
        if (lower(toString(kind)) == lower(word)) {
            return kind;
        }
    }
    return std::nullopt;
}

}  // namespace

int runAlertsCommand(Env& env, const std::string& configFolder,
                     const std::vector<std::string>& words, std::string& out, std::string& err) {
    auto enabled = loadAlertChoice(env, configFolder);
    if (!enabled) {
        err = "orvanoctl: " + ownWords(enabled.error()) + "\n";
        return exitLocalFile;
    }
    std::set<AlertKind> choice = *enabled;
    if (!words.empty()) {
        std::optional<AlertKind> kind;
        // The name is looked up only when there are exactly two words, so a lone "enable" leaves
        // kind empty and falls into the usage error below.
        if (words.size() == 2) {
            kind = alertNamed(words[1]);
        }
        if (words.size() != 2 || (words[0] != "enable" && words[0] != "disable") || !kind) {
            err =
                "orvanoctl: use \"alerts\", \"alerts enable KIND\" or \"alerts disable KIND\" "
                "(KIND: slowCharger, tooHot, lowBattery).\n";
            return exitUsage;
        }
        if (words[0] == "enable") {
            choice.insert(*kind);
        } else {
            choice.erase(*kind);
        }
        // Saved even when enabling a kind already on or disabling one already off, since set
        // insert and erase leave the set unchanged then.
        if (auto error = saveAlertChoice(env, configFolder, choice)) {
            err = "orvanoctl: " + error->description + "\n";
            return exitLocalFile;
        }
    }
    // Lists every kind, not just the enabled ones, so the output after a change shows the whole
    // resulting choice.
    for (AlertKind kind : allCases<AlertKind>()) {
        out += std::string(toString(kind)) + (choice.count(kind) ? ": on\n" : ": off\n");
    }
    return exitOk;
}

}  // namespace orvano
