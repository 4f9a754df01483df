#include "OrvanoCore/LinuxEnv.hpp"

namespace orvano {

// Placeholder until the logind inhibitor lands.
std::unique_ptr<HeldLock> LinuxEnv::preventIdleSleep(const std::string&) {
    return nullptr;
}

}  // namespace orvano
