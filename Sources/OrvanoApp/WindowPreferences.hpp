#pragma once

// The window's own choices: the temperature unit, in window.json in the
// user's Orvano config folder ({"temperatureUnit":"celsius"}). Without the
// file, or with one that cannot be read, degrees Celsius. Which alerts the
// user gets is AlertChoice's (alerts.json), shared with the session service.

#include <optional>
#include <string>

#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoCore/Env.hpp"

namespace orvano {

std::string windowPreferencesPath(const std::string& configFolder);
TemperatureUnit loadTemperatureUnit(Env& env, const std::string& configFolder);
std::optional<Error> saveTemperatureUnit(Env& env, const std::string& configFolder,
                                         TemperatureUnit unit);

}  // namespace orvano
