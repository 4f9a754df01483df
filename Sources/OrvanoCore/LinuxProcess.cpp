#include "OrvanoCore/LinuxEnv.hpp"

namespace orvano {

// Placeholder until the bounded child runner lands.
std::optional<ChildResult> LinuxEnv::runProgram(const std::string&, const std::vector<std::string>&,
                                                std::optional<double>) {
    return std::nullopt;
}

}  // namespace orvano
