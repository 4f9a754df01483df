// The adapter details dictionary comes from the platform registry, whatever a
// charger reports. ChargerInfo::parse and everything the application derives
// from its result must hold their promises for any dictionary.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "OrvanoCore/Charger.hpp"
#include "PropertyFromBytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvano;
    fuzz::ByteReader in(data, size);
    fuzz::PropertyBuilder builder(
        in, {"Watts", "UsbHvcMenu", "MaxVoltage", "MaxCurrent", "SerialString", "Name",
             "Manufacturer", "Voltage", "Current"});
    const PropertyDictionary details = builder.dictionary();

    const auto info = ChargerInfo::parse(details);
    const PropertyValue* watts = findProperty(details, "Watts");
    if (info.has_value() != (watts && watts->isNumber())) {
        std::abort();  // absent exactly when "Watts" is missing or not a number
    }
    if (!info) {
        return 0;
    }
    if (info->serial && info->serial->empty()) {
        std::abort();
    }
    if (info->watts && !(std::isfinite(*info->watts) && *info->watts > 0)) {
        std::abort();
    }
    if (auto largest = info->maxOfferWatts(); largest && !std::isfinite(*largest)) {
        std::abort();
    }
    (void)info->displayName();
    (void)verdict(*info);

    auto records = recordCharger(*info, {}, Date{1.8e9}, true);
    records = recordCharger(*info, records, Date{1.8e9 + 60}, true);
    if (info->watts) {
        if (records.size() != 1 || records[0].timesConnected != 2) {
            std::abort();
        }
        auto encoded = encodeJson(records[0]);
        if (!encoded) {
            return 0;  // a name or serial that is not UTF-8 has no JSON form
        }
        auto decoded = decodeJsonText<ChargerRecord>(*encoded);
        if (!decoded || !(*decoded == records[0])) {
            std::abort();
        }
    } else if (!records.empty()) {
        std::abort();  // an adapter without a usable rating is not listed
    }
    return 0;
}
