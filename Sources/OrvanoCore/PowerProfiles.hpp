#pragma once

// The system's power profile (power-saver, balanced, performance) as kept by
// power-profiles-daemon, reached over the system bus. An interface so the
// hardware that switches it can be tested without a bus.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvano {

class PowerProfiles {
  public:
    virtual ~PowerProfiles() = default;
    // The profile in force; absent when no daemon answers.
    virtual std::optional<std::string> activeProfile() = 0;
    // Asks for `profile`; true when the daemon took the request (the caller
    // reads back to know whether it is in force).
    virtual bool setActiveProfile(const std::string& profile) = 0;
};

namespace PowerProfileNames {
inline constexpr std::string_view powerSaver = "power-saver";
inline constexpr std::string_view balanced = "balanced";
}  // namespace PowerProfileNames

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
