#include "orvanoctl/AlertsCommand.hpp"

#include "OrvanoApp/AlertChoice.hpp"
#include "orvanoctl/Arguments.hpp"

namespace orvano {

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
        if (auto error = saveAlertChoice(env, configFolder, choice)) {
            err = "orvanoctl: " + error->description + "\n";
            return exitErrorResponse;
        }
    }
    for (AlertKind kind : allCases<AlertKind>()) {
        out += std::string(toString(kind)) + (choice.count(kind) ? ": on\n" : ": off\n");
    }
    return exitOk;
}

}  // namespace orvano
