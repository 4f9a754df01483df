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

}  // namespace orvano
