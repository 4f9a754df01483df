#pragma once

// `orvanoctl alerts`: lists and changes the user's alert choice.

#include <string>
#include <vector>

#include "OrvanoCore/Env.hpp"

namespace orvano {

// `words` after "alerts": none (list), "enable KIND" or "disable KIND".
// Prints the resulting list to `out`; a usage or file error goes to `err`.
int runAlertsCommand(Env& env, const std::string& configFolder,
                     const std::vector<std::string>& words, std::string& out, std::string& err);

}  // namespace orvano
