/*
 * Turns the battery entry's property dictionary and the SMC sensor bytes into one BatteryInfo. The
 * anonymous-namespace helpers pull typed values out of a dictionary, and each gives absent, false
 * or an empty list for a missing or mistyped key, so batteryInfoFromProperties can assign fields
 * without checks. Units are converted as they are read: millivolts and milliamps become volts and
 * amps, milliwatts become watts, and hundredths of a degree become degrees. The reader fetches the
 * properties from its source on every read, opens the SMC once on the first read that finds a
 * battery entry, and passes both inputs to the pure decoder.
 */
#include "OrvanoCore/BatteryInfoReader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/SMC.hpp"

namespace orvano {

namespace {

// Registry numbers are 64-bit patterns; a signed value may arrive as its
// unsigned two's-complement form, so both kinds are read as the same bits.
// A float counts only when it holds a whole number in range.
std::optional<std::int64_t> integerOf(const PropertyValue* value) {
    if (!value) {
        return std::nullopt;
    }
    if (const auto* signedValue = std::get_if<std::int64_t>(&value->storage)) {
        return *signedValue;
    }
    if (const auto* unsignedValue = std::get_if<std::uint64_t>(&value->storage)) {
        // bit_cast only reinterprets the bits, so an unsigned 18446744073709551615 (all ones)
        // becomes -1.
        return std::bit_cast<std::int64_t>(*unsignedValue);
    }
    if (const auto* floatValue = std::get_if<double>(&value->storage)) {
        // The bounds are -2^63 inclusive and 2^63 exclusive, so the cast stays defined. For
        // example, 2.5 fails the trunc test and gives absent, while 42.0 gives 42.
        if (std::isfinite(*floatValue) && std::trunc(*floatValue) == *floatValue &&
            *floatValue >= -9223372036854775808.0 && *floatValue < 9223372036854775808.0) {
            return static_cast<std::int64_t>(*floatValue);
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerOf(const PropertyDictionary& dictionary, std::string_view key) {
    return integerOf(findProperty(dictionary, key));
}

std::optional<double> floatOf(const PropertyDictionary& dictionary, std::string_view key) {
    const auto* value = findProperty(dictionary, key);
    // The result is absent when the key is missing or when asDouble yields nothing for the stored
    // value.
    return value ? value->asDouble() : std::nullopt;
}

bool boolOf(const PropertyDictionary& dictionary, std::string_view key) {
    const auto* value = findProperty(dictionary, key);
    // A missing key and a value asBool cannot read both count as false, so "unknown" and "no" look
    // the same to callers.
    return value && value->asBool().value_or(false);
}

const PropertyDictionary* dictionaryOf(const PropertyDictionary& dictionary, std::string_view key) {
    const auto* value = findProperty(dictionary, key);
    return value ? value->asDictionary() : nullptr;
}

// A list of whole numbers; anything else (missing, not a list, a non-number
// element) gives an empty list.
std::vector<std::int64_t> integerListOf(const PropertyDictionary& dictionary,
                                        std::string_view key) {
    const auto* value = findProperty(dictionary, key);
    const auto* list = value ? value->asList() : nullptr;
    if (!list) {
        return {};
    }
    std::vector<std::int64_t> result;
    result.reserve(list->size());
    for (const auto& element : *list) {
        auto number = integerOf(&element);
        if (!number) {
            // A single bad element discards the whole list instead of dropping that element,
            // because a shorter list would pair values with the wrong cells.
            return {};
        }
        result.push_back(*number);
    }
    return result;
}

// The gauge's average times use 65535 for "not applicable".
std::optional<std::int64_t> minutesOf(const PropertyDictionary& dictionary, std::string_view key) {
    auto minutes = integerOf(dictionary, key);
    // 65535 and anything larger become absent. For example, 65535 gives nothing, while 120 stays
    // 120 minutes.
    if (minutes && *minutes >= 65535) {
        return std::nullopt;
    }
    return minutes;
}

std::optional<double> hundredthsOf(const PropertyDictionary& dictionary, std::string_view key) {
    auto value = integerOf(dictionary, key);
    // For example, 3125 becomes 31.25 degrees.
    return value ? std::optional<double>(static_cast<double>(*value) / 100.0) : std::nullopt;
}

bool plausible(double celsius) {
    // Both bounds are exclusive, so exactly 1.0 or 90.0 is rejected. NaN is rejected too, because
    // every comparison with NaN is false.
    return celsius > 1.0 && celsius < 90.0;
}

}  // namespace

std::optional<double> smcTemperature(std::span<const std::uint8_t> bytes) {
    if (bytes.size() == 2) {
        // The bytes are promoted to int before the shift, and the int16 cast turns a set top bit
        // negative. For example, 0x1F 0x40 gives 8000, which is 31.25 after ÷256, and 0xFF 0x00
        // gives -1.0.
        auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]));
        return static_cast<double>(raw) / 256.0;
    }
    if (bytes.size() == 4) {
        // bytes[0] is the lowest byte. Building the value by shifts, then bit_cast to float, gives
        // the same result on any host byte order.
        std::uint32_t bits =
            static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
            static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        return static_cast<double>(std::bit_cast<float>(bits));
    }
    return std::nullopt;
}

std::optional<double> batteryTemperature(std::span<const double> sensors,
                                         std::optional<double> virtualC,
                                         std::optional<double> gaugeC) {
    // Any plausible sensor outranks both gauge figures. Implausible sensors are skipped, not
    // averaged; for example, sensors 0.0, 33.5 and 31.0 give 33.5.
    std::optional<double> hottest;
    for (double sensor : sensors) {
        if (plausible(sensor) && (!hottest || sensor > *hottest)) {
            hottest = sensor;
        }
    }
    if (hottest) {
        return hottest;
    }
    // The fallbacks are used only when no sensor qualified: the virtual temperature first, then
    // the gauge's own, each checked on its own.
    if (virtualC && plausible(*virtualC)) {
        return virtualC;
    }
    if (gaugeC && plausible(*gaugeC)) {
        return gaugeC;
    }
    return std::nullopt;
}

double systemLoadWatts(std::uint64_t rawMilliwatts) {
    auto signedValue = std::bit_cast<std::int64_t>(rawMilliwatts);
    // Negating in unsigned arithmetic keeps the most negative value finite.
    std::uint64_t magnitude = signedValue < 0 ? 0 - rawMilliwatts : rawMilliwatts;
    // For example, the pattern of -12500 and a plain 12500 both give 12.5 W.
    return static_cast<double>(magnitude) / 1000.0;
}

BatteryInfo batteryInfoFromProperties(const PropertyDictionary& properties,
                                      std::span<const double> sensors) {
    BatteryInfo info;
    // CurrentCapacity is taken as the percent as it stands, with no scaling against a maximum
    // capacity.
    info.percent = integerOf(properties, "CurrentCapacity");
    info.temperatureC = batteryTemperature(sensors, hundredthsOf(properties, "VirtualTemperature"),
                                           hundredthsOf(properties, "Temperature"));
    info.pluggedIn = boolOf(properties, "ExternalConnected");
    info.isCharging = boolOf(properties, "IsCharging");
    info.cycleCount = integerOf(properties, "CycleCount");
    info.designCapacity = integerOf(properties, "DesignCapacity");
    info.rawMaxCapacity = integerOf(properties, "AppleRawMaxCapacity");
    // Voltage arrives in millivolts, so 12345 becomes 12.345 V.
    if (auto millivolts = integerOf(properties, "Voltage")) {
        info.voltageV = static_cast<double>(*millivolts) / 1000.0;
    }

    const auto* instant = findProperty(properties, "InstantAmperage");
    // InstantAmperage wins only when it holds a number; if it is present with another type,
    // Amperage is used instead. For example, -1500 mA becomes -1.5 A.
    auto milliamperes =
        integerOf(instant && instant->isNumber() ? instant : findProperty(properties, "Amperage"));
    if (milliamperes) {
        info.amperageA = static_cast<double>(*milliamperes) / 1000.0;
    }

    // adapterWatts stays absent unless AdapterDetails exists and is a dictionary.
    if (const auto* adapter = dictionaryOf(properties, "AdapterDetails")) {
        info.adapterWatts = floatOf(*adapter, "Watts");
    }
    if (const auto* telemetry = dictionaryOf(properties, "PowerTelemetryData")) {
        if (auto load = integerOf(*telemetry, "SystemLoad")) {
            // integerOf has already read the bits as signed, and bit_cast back hands
            // systemLoadWatts the original pattern unchanged.
            info.systemLoadW = systemLoadWatts(std::bit_cast<std::uint64_t>(*load));
        }
    }
    info.nominalCapacity = integerOf(properties, "NominalChargeCapacity");
    info.avgTimeToFull = minutesOf(properties, "AvgTimeToFull");
    info.avgTimeToEmpty = minutesOf(properties, "AvgTimeToEmpty");

    // Without BatteryData, both cell lists stay empty and both lifetime limits stay absent.
    if (const auto* data = dictionaryOf(properties, "BatteryData")) {
        info.cellVoltagesMV = integerListOf(*data, "CellVoltage");
        info.cellCapacitiesMAh = integerListOf(*data, "Qmax");
        if (const auto* lifetime = dictionaryOf(*data, "LifetimeData")) {
            if (auto low = floatOf(*lifetime, "MinimumPackVoltage")) {
                // The lifetime extremes are millivolts read as floats, so 13100 gives 13.1 V.
                info.lifetimeMinVoltageV = *low / 1000.0;
            }
            if (auto high = floatOf(*lifetime, "MaximumPackVoltage")) {
                info.lifetimeMaxVoltageV = *high / 1000.0;
            }
        }
    }
    return info;
}

BatteryInfoReader::BatteryInfoReader(Env& env, BatteryPropertySource& source)
    : env_(env), source_(source) {}

BatteryInfoReader::~BatteryInfoReader() = default;

std::vector<double> BatteryInfoReader::readSensors() {
    if (!smcOpened_) {
        // A failed open is final: smc_ stays null, and later calls return no sensors without
        // trying again.
        smcOpened_ = true;  // one try for the reader's life
        smc_ = SMC::open(env_);
    }
    std::vector<double> sensors;
    if (!smc_) {
        return sensors;
    }
    // Readings follow batterySensorKeys order. A key that fails to read, or has an unsupported
    // length, is skipped, so fewer than four values may come back.
    for (auto key : batterySensorKeys) {
        if (auto bytes = smc_->read(key)) {
            if (auto celsius = smcTemperature(*bytes)) {
                sensors.push_back(*celsius);
            }
        }
    }
    return sensors;
}

BatteryInfo BatteryInfoReader::read() {
    auto properties = source_.properties("AppleSmartBattery");
    if (!properties) {
        // Returning here means readSensors never runs, so the SMC is not opened until a battery
        // entry exists.
        return BatteryInfo{};
    }
    auto sensors = readSensors();
    return batteryInfoFromProperties(*properties, sensors);
}

bool BatteryInfoReader::lidClosed() {
    auto properties = source_.properties("IOPMrootDomain");
    // A missing IOPMrootDomain entry and a missing clamshell key both read as an open lid.
    return properties && boolOf(*properties, "AppleClamshellState");
}

}  // namespace orvano
