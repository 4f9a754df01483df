#include "OrvanoCore/LinuxEnv.hpp"

namespace orvano {

// Placeholders until peer admission lands: nobody is at the console and no
// peer can be identified, so only the fail-closed answers are given.
std::optional<uid_t> LinuxEnv::consoleUser() {
    return std::nullopt;
}

std::optional<PeerIdentity> LinuxEnv::peerIdentity(int) {
    return std::nullopt;
}

}  // namespace orvano
