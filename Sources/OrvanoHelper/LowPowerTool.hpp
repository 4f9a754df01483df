#pragma once

// The battery low-power mode, read and switched through the system's
// power-management tool, and the bounded way that tool is run.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvano {

class Env;

namespace LowPowerTool {

inline constexpr std::string_view pmsetPath = "/usr/bin/pmset";
// Longest a tool run may take; the child is killed after it.
inline constexpr double runTimeoutSeconds = 3.0;

// Runs the program at a fixed `path` (never taken from input) directly, with
// the bounded wait. Its standard output, or absent when it could not start,
// timed out, exited with a non-zero status or printed something that is not
// UTF-8.
std::optional<std::string> run(Env& env, const std::string& path,
                               const std::vector<std::string>& arguments);

// Whether the low-power mode for battery power is on; absent when unknown.
std::optional<bool> lowPowerBatteryProfile(Env& env);

// Switches it and reports whether the listing afterwards shows the wanted
// setting.
bool setLowPowerBatteryProfile(Env& env, bool on);

}  // namespace LowPowerTool

}  // namespace orvano
