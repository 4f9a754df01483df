#pragma once

// Energy is reported per application: a process whose executable lies inside an
// application bundle is booked under the outermost bundle's name. Also the two
// small records shared by the energy and charge-history code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

// One application's average power over a reported interval.
struct AppEnergy {
    std::string name;
    double watts = 0;  // watts

    bool operator==(const AppEnergy&) const = default;
};

// One point of the battery charge history chart.
struct ChargePoint {
    Date date;
    std::int64_t percent = 0;
    std::optional<double> temperatureC;  // degrees Celsius
    std::optional<double> adapterWatts;  // adapter rating, watts

    bool operator==(const ChargePoint&) const = default;
};

// The application an executable belongs to: the outermost path piece ending in
// ".app" without that suffix, otherwise the file name. Absent for an empty path
// or one made only of slashes.
std::optional<std::string> appName(std::string_view executablePath);

// The outermost bundle directory (no trailing slash) containing the executable,
// or absent when the path has no ".app/" in it.
std::optional<std::string> appBundlePath(std::string_view executablePath);

Json toJson(const AppEnergy& energy);
ReadError readJson(const Json& json, AppEnergy& out);

Json toJson(const ChargePoint& point);
ReadError readJson(const Json& json, ChargePoint& out);

}  // namespace orvano
