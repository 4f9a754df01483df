// The battery's registry properties and the SMC's temperature bytes are what
// the gauge and the platform report, unchecked. Decoding them, and every figure
// the application derives from the result, must hold for any dictionary.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoCore/BatteryInfoReader.hpp"
#include "PropertyFromBytes.hpp"

// Bytes are consumed in a fixed order: sensor count and bytes, target, lid flag, then the
// dictionary. Changing that order changes the meaning of every existing seed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvano;
    fuzz::ByteReader in(data, size);

    // Up to four sensors, each as the SMC hands it over: 2 or 4 bytes, or a
    // length no sensor has.
    std::vector<double> sensors;
    // From zero sensors up to batterySensorKeys.size() of them.
    const unsigned sensorCount = in.byte() % (batterySensorKeys.size() + 1);
    for (unsigned i = 0; i < sensorCount; ++i) {
        // Lengths 0–5 cover the 2- and 4-byte forms and lengths no sensor has; when smcTemperature
        // gives nothing the sensor is dropped, so sensors can be shorter than sensorCount.
        std::vector<std::uint8_t> bytes(in.byte() % 6);
        for (auto& b : bytes) {
            b = in.byte();
        }
        if (auto celsius = smcTemperature(bytes)) {
            sensors.push_back(*celsius);
        }
    }
    // Read as signed, -128 to 127, so negative targets reach timeEstimate too.
    const std::int64_t target = static_cast<std::int8_t>(in.byte());
    const bool lidClosed = (in.byte() & 1) != 0;

    // Keys are drawn from these names for most choice bytes, and the rest are arbitrary text.
    fuzz::PropertyBuilder builder(in, {"CurrentCapacity",
                                       "VirtualTemperature",
                                       "Temperature",
                                       "ExternalConnected",
                                       "IsCharging",
                                       "CycleCount",
                                       "DesignCapacity",
                                       "AppleRawMaxCapacity",
                                       "Voltage",
                                       "InstantAmperage",
                                       "Amperage",
                                       "AdapterDetails",
                                       "Watts",
                                       "PowerTelemetryData",
                                       "SystemLoad",
                                       "NominalChargeCapacity",
                                       "AvgTimeToFull",
                                       "AvgTimeToEmpty",
                                       "BatteryData",
                                       "CellVoltage",
                                       "Qmax",
                                       "LifetimeData",
                                       "MinimumPackVoltage",
                                       "MaximumPackVoltage"});
    const PropertyDictionary properties = builder.dictionary();

    const BatteryInfo info = batteryInfoFromProperties(properties, sensors);
    // A reported temperature must lie strictly between 1 and 90; the range is negated so that NaN
    // also aborts.
    if (info.temperatureC && !(*info.temperatureC > 1.0 && *info.temperatureC < 90.0)) {
        std::abort();  // only a plausible temperature is reported
    }
    // Negated for the same reason, so a NaN load aborts.
    if (info.systemLoadW && !(*info.systemLoadW >= 0)) {
        std::abort();
    }
    // Health may be absent, but a present value above 100 or NaN aborts.
    if (auto health = info.healthPercent(); health && !(*health <= 100)) {
        std::abort();
    }
    (void)info.batteryWatts();
    (void)info.reading(lidClosed);
    if (auto estimate = timeEstimate(info, target)) {
        // A present estimate must lie from 1 to 2879 minutes, just under 48 hours.
        if (estimate->minutes < 1 || estimate->minutes > 2879) {
            std::abort();
        }
        (void)estimate->text();
    }
    // Each present value is formatted, cycleCount included; the results are discarded, so only a
    // crash counts.
    for (auto minutes : {info.avgTimeToFull, info.avgTimeToEmpty, info.cycleCount}) {
        if (minutes) {
            (void)durationText(*minutes);
        }
    }
    for (const auto& balance : {cellWear(info), cellVoltageBalance(info)}) {
        if (balance) {
            (void)balance->spread();
            (void)text(balance->verdict());
        }
    }
    if (auto range = voltageRange(info)) {
        const double position = range->position();
        // position must lie in [0, 1], and NaN fails both comparisons.
        if (!(position >= 0 && position <= 1)) {
            std::abort();
        }
    }
    (void)text(TemperatureUnit::fahrenheit, info.temperatureC);
    return 0;
}
