#pragma once

// Decodes battery telemetry: the property dictionary of the battery's registry
// entry plus the SMC's battery temperature sensors become one BatteryInfo.
//
// The decoding is pure (batteryInfoFromProperties and the helpers below); the
// reader object only fetches its two inputs, the properties from a
// BatteryPropertySource and the sensors over an SMC connection of its own.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "OrvanoCore/BatteryInfo.hpp"
#include "OrvanoCore/PropertyDictionary.hpp"

namespace orvano {

class Env;
class SMC;

// Where registry entries' properties come from: the platform registry, or on
// Linux a translation of /sys/class/power_supply (PowerSupplySource).
class BatteryPropertySource {
  public:
    virtual ~BatteryPropertySource() = default;
    // The string-keyed properties of the entry named `entry` ("AppleSmartBattery",
    // "IOPMrootDomain"), or absent when there is no such entry.
    virtual std::optional<PropertyDictionary> properties(std::string_view entry) = 0;
};

// SMC sensors of the battery, in the order they are read.
inline constexpr std::array<std::string_view, 4> batterySensorKeys{"TB0T", "TB1T", "TB2T", "TB3T"};

// An SMC temperature value in degrees Celsius: 2 bytes are a signed big-endian
// 8.8 fixed-point number, 4 bytes a little-endian single-precision float; any
// other length is absent.
std::optional<double> smcTemperature(std::span<const std::uint8_t> bytes);

// The hottest plausible sensor (strictly between 1 and 90 degrees), else the
// gauge's virtual temperature, else its own, each only when plausible.
std::optional<double> batteryTemperature(std::span<const double> sensors,
                                         std::optional<double> virtualC,
                                         std::optional<double> gaugeC);

// The gauge's system load, a 64-bit pattern of signed milliwatts, as a
// magnitude in watts.
double systemLoadWatts(std::uint64_t rawMilliwatts);

// The battery entry's properties and the sensor readings (degrees Celsius)
// decoded into one record. Missing or mistyped properties leave fields absent.
BatteryInfo batteryInfoFromProperties(const PropertyDictionary& properties,
                                      std::span<const double> sensors);

class BatteryInfoReader {
  public:
    // `source` must outlive the reader. The SMC connection for the sensors is
    // opened through `env` on the first read that finds a battery, once.
    BatteryInfoReader(Env& env, BatteryPropertySource& source);
    ~BatteryInfoReader();
    BatteryInfoReader(const BatteryInfoReader&) = delete;
    BatteryInfoReader& operator=(const BatteryInfoReader&) = delete;

    // Fresh telemetry; without a battery entry every field is absent/false/empty
    // and no sensor is read.
    BatteryInfo read();
    // Whether the lid is closed; false when unknown.
    bool lidClosed();

  private:
    std::vector<double> readSensors();

    Env& env_;
    BatteryPropertySource& source_;
    bool smcOpened_ = false;
    std::unique_ptr<SMC> smc_;
};

}  // namespace orvano
