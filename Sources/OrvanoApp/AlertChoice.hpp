#pragma once

// Which desktop alerts the user wants: alerts.json in the user's Orvano
// config folder, a JSON array of alert kinds. Without the file every kind is
// enabled. orvanoctl writes it; the session service reads it on each check.

#include <set>
#include <string>

#include "OrvanoCore/Alerts.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Result.hpp"

namespace orvano {

std::string alertChoicePath(const std::string& configFolder);

// An error when the file exists but is not the array of kinds.
Result<std::set<AlertKind>> loadAlertChoice(Env& env, const std::string& configFolder);
std::optional<Error> saveAlertChoice(Env& env, const std::string& configFolder,
                                     const std::set<AlertKind>& enabled);
}  // namespace orvano
