#pragma once

// power-profiles-daemon on the system bus, through sd-bus.

#include <optional>
#include <string>

#include "OrvanoCore/PowerProfiles.hpp"

namespace orvano {

// The daemon on the system bus: the name Debian 12 ships
// (net.hadess.PowerProfiles), else the newer one
// (org.freedesktop.UPower.PowerProfiles). Every call opens its own bus
// connection and waits at most `callTimeoutSeconds`; without a bus or a daemon
// every read is absent and every switch false.
class LinuxPowerProfiles final : public PowerProfiles {
  public:
    static constexpr double callTimeoutSeconds = 2.0;

    std::optional<std::string> activeProfile() override;
    bool setActiveProfile(const std::string& profile) override;
};

}  // namespace orvano
