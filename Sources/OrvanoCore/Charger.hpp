#pragma once

// The power adapter: what its details dictionary says, whether the adapter and
// cable deliver what the adapter can offer, and the list of adapters seen.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/PropertyDictionary.hpp"

namespace orvano {

// One power level the adapter offers.
struct PowerOffer {
    double volts = 0;
    double amps = 0;  // the offer's maximum current

    double watts() const { return volts * amps; }
    bool operator==(const PowerOffer&) const = default;
};

struct ChargerInfo {
    std::optional<std::string> name{};
    std::optional<std::string> manufacturer{};
    std::optional<std::string> serial{};  // never empty when present
    std::optional<double> watts{};        // the rating; finite and above 0 when present
    std::optional<double> volts{};        // negotiated now
    std::optional<double> amps{};         // negotiated now
    std::vector<PowerOffer> offers{};     // in the adapter's order

    // The adapter details dictionary ("Watts", "UsbHvcMenu", "SerialString",
    // "Name", "Manufacturer", "Voltage" in mV, "Current" in mA). Absent only
    // when "Watts" is missing or not a number; other unusable entries are left
    // out.
    static std::optional<ChargerInfo> parse(const PropertyDictionary& details);

    // An adapter whose details cannot be read.
    static const ChargerInfo unreadable;

    // The largest finite offer in watts, rounded to a whole number (halves
    // away from zero); absent without one.
    std::optional<double> maxOfferWatts() const;
    // name, else manufacturer, else "Charger".
    std::string displayName() const;

    bool operator==(const ChargerInfo&) const = default;
};

struct ChargerVerdict {
    // About 3 A flows although the adapter offers more near the voltage in
    // use: the cable is the bottleneck.
    struct CableLimited {
        std::int64_t watts = 0;  // flowing now
        bool operator==(const CableLimited&) const = default;
    };
    struct FullSpeed {
        bool operator==(const FullSpeed&) const = default;
    };
    struct Slow {
        bool operator==(const Slow&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    std::variant<CableLimited, FullSpeed, Slow, Unknown> value;

    static ChargerVerdict cableLimited(std::int64_t watts) { return {CableLimited{watts}}; }
    static ChargerVerdict fullSpeed() { return {FullSpeed{}}; }
    static ChargerVerdict slow() { return {Slow{}}; }
    static ChargerVerdict unknown() { return {Unknown{}}; }
    bool operator==(const ChargerVerdict&) const = default;
};

ChargerVerdict verdict(const ChargerInfo& info);

// One adapter in the history list the application keeps.
struct ChargerRecord {
    std::string id;  // serial, else "<displayName>|<largest offer or ?>"
    std::string name;
    std::int64_t bestWatts = 0;  // highest rounded rating seen
    std::optional<std::int64_t> maxOfferWatts;
    Date firstSeen;
    Date lastSeen;
    std::int64_t timesConnected = 0;

    bool operator==(const ChargerRecord&) const = default;
};

Json toJson(const ChargerRecord& record);
ReadError readJson(const Json& json, ChargerRecord& out);

// The list with `info` counted in, newest sighting first. An adapter without
// a usable rating leaves the list as it was. `newConnection` counts a fresh
// connection of an adapter already listed.
std::vector<ChargerRecord> recordCharger(const ChargerInfo& info,
                                         std::vector<ChargerRecord> records, Date now,
                                         bool newConnection);

}  // namespace orvano
