/*
 * Reads a charger's description from an adapter property dictionary, judges whether it charges at
 * full speed, and keeps a history of the chargers seen. ChargerInfo::parse produces the record
 * that verdict and recordCharger consume. recordCharger takes the stored list by value and returns
 * it updated and sorted newest first. toJson and readJson write and read the same seven keys of
 * each history record.
 */
#include "OrvanoCore/Charger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "OrvanoCore/Formatting.hpp"

namespace orvano {

namespace {

std::optional<double> number(const PropertyDictionary& details, std::string_view key) {
    const PropertyValue* entry = findProperty(details, key);
    return entry ? entry->asDouble() : std::nullopt;
}

std::optional<std::string> stringEntry(const PropertyDictionary& details, std::string_view key) {
    const PropertyValue* entry = findProperty(details, key);
    const std::string* value = entry ? entry->asString() : nullptr;
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// "UsbHvcMenu": a list of dictionaries, or no offers at all.
std::vector<PowerOffer> offerMenu(const PropertyDictionary& details) {
    const PropertyValue* entry = findProperty(details, "UsbHvcMenu");
    const PropertyList* menu = entry ? entry->asList() : nullptr;
    if (!menu) {
        return {};
    }
    std::vector<PowerOffer> result;
    for (const auto& element : *menu) {
        const PropertyDictionary* level = element.asDictionary();
        if (!level) {
            // One element that is not a dictionary discards the whole menu, but a dictionary
            // lacking either limit is only skipped. For example, 20000 mV and 5000 mA give an
            // offer of 20 V and 5 A.
            return {};
        }
        const auto millivolts = number(*level, "MaxVoltage");
        const auto milliamps = number(*level, "MaxCurrent");
        if (millivolts && milliamps) {
            result.push_back(PowerOffer{*millivolts / 1000, *milliamps / 1000});
        }
    }
    return result;
}

// Newest first; a NaN date counts as the oldest so the ordering stays strict.
double sortKey(Date date) {
    // NaN would fail the comparison both ways and break the strict weak ordering that stable_sort
    // needs.
    return std::isnan(date.secondsSince1970) ? -std::numeric_limits<double>::infinity()
                                             : date.secondsSince1970;
}

}  // namespace

const ChargerInfo ChargerInfo::unreadable{};

std::optional<ChargerInfo> ChargerInfo::parse(const PropertyDictionary& details) {
    const auto rating = number(details, "Watts");
    // Without a Watts entry there is no charger at all. A zero, negative or non-finite rating
    // still yields a record, but with watts absent.
    if (!rating) {
        return std::nullopt;
    }
    ChargerInfo info;
    if (std::isfinite(*rating) && *rating > 0) {
        info.watts = *rating;
    }
    info.offers = offerMenu(details);
    info.serial = stringEntry(details, "SerialString");
    // An empty serial counts as missing, so recordCharger falls back to the name-based id.
    if (info.serial && info.serial->empty()) {
        info.serial.reset();
    }
    info.name = stringEntry(details, "Name");
    info.manufacturer = stringEntry(details, "Manufacturer");
    if (auto millivolts = number(details, "Voltage")) {
        info.volts = *millivolts / 1000;
    }
    if (auto milliamps = number(details, "Current")) {
        info.amps = *milliamps / 1000;
    }
    return info;
}

std::optional<double> ChargerInfo::maxOfferWatts() const {
    std::optional<double> largest;
    for (const auto& offer : offers) {
        const double watts = offer.watts();
        if (std::isfinite(watts) && (!largest || watts > *largest)) {
            largest = watts;
        }
    }
    if (!largest) {
        return std::nullopt;
    }
    // For example, a largest offer of 64.5 W gives 65.
    return std::round(*largest);  // halves away from zero
}

std::string ChargerInfo::displayName() const {
    if (name) {
        return *name;
    }
    if (manufacturer) {
        return *manufacturer;
    }
    return "Charger";
}

ChargerVerdict verdict(const ChargerInfo& info) {
    if (!info.watts) {
        return ChargerVerdict::unknown();
    }
    // Below 30 W the verdict is slow, whatever the volts, amps or offers; beyond that, missing
    // volts or amps mean full speed.
    if (*info.watts < 30) {
        return ChargerVerdict::slow();
    }
    if (!info.volts || !info.amps) {
        return ChargerVerdict::fullSpeed();
    }
    const double volts = *info.volts;
    const double amps = *info.amps;
    // Only a current pinned near 3 A points at a 3 A cable.
    if (!(amps >= 2.9 && amps <= 3.1)) {
        return ChargerVerdict::fullSpeed();
    }
    const bool offersMore = std::any_of(info.offers.begin(), info.offers.end(), [&](const auto& o) {
        // For example, drawing 20 V at 3 A with a 20 V, 5 A offer gives cableLimited(60). An offer
        // at 9 V would not count.
        return std::fabs(o.volts - volts) <= 0.5 && o.amps > 3.1;
    });
    if (offersMore) {
        return ChargerVerdict::cableLimited(roundHalfAwayFromZero(volts * amps));
    }
    return ChargerVerdict::fullSpeed();
}

Json toJson(const ChargerRecord& record) {
    return JsonObjectWriter()
        .put("id", record.id)
        .put("name", record.name)
        .put("bestWatts", record.bestWatts)
        .put("maxOfferWatts", record.maxOfferWatts)
        .put("firstSeen", record.firstSeen)
        .put("lastSeen", record.lastSeen)
        .put("timesConnected", record.timesConnected)
        .take();
}

ReadError readJson(const Json& json, ChargerRecord& out) {
    ChargerRecord record;
    JsonObjectReader reader(json);
    reader.required("id", record.id)
        .required("name", record.name)
        .required("bestWatts", record.bestWatts)
        .optional("maxOfferWatts", record.maxOfferWatts)
        .required("firstSeen", record.firstSeen)
        .required("lastSeen", record.lastSeen)
        .required("timesConnected", record.timesConnected);
    // On any error out is left untouched, so the caller's previous value survives a bad record.
    if (!reader.error()) {
        out = std::move(record);
    }
    return reader.error();
}

std::vector<ChargerRecord> recordCharger(const ChargerInfo& info,
                                         std::vector<ChargerRecord> records, Date now,
                                         bool newConnection) {
    // Only a finite positive rating is recorded; the negated comparison also rejects NaN.
    if (!info.watts || !std::isfinite(*info.watts) || !(*info.watts > 0)) {
        return records;
    }
    std::optional<std::int64_t> offer;
    if (auto largest = info.maxOfferWatts(); largest && std::isfinite(*largest)) {
        offer = roundHalfAwayFromZero(*largest);
    }
    // Without a serial the id is the display name plus the rounded offer, such as "Charger|96", or
    // "Charger|?" with no offers. Two chargers with the same name and offer therefore share one
    // record.
    const std::string id = info.serial ? *info.serial
                                       : info.displayName() + "|" +
                                             (offer ? std::to_string(*offer) : std::string("?"));
    const std::int64_t watts = roundHalfAwayFromZero(*info.watts);

    auto found = std::find_if(records.begin(), records.end(),
                              [&](const ChargerRecord& record) { return record.id == id; });
    if (found != records.end()) {
        found->lastSeen = now;
        // bestWatts keeps the highest rating ever seen, while lastSeen and maxOfferWatts take the
        // latest values. An absent offer keeps the stored one.
        found->bestWatts = std::max(found->bestWatts, watts);
        if (offer) {
            found->maxOfferWatts = offer;
        }
        // A stored count at the top of the range stays there rather than wrapping.
        if (newConnection && found->timesConnected < std::numeric_limits<std::int64_t>::max()) {
            found->timesConnected += 1;
        }
    } else {
        // A new charger starts with firstSeen and lastSeen both set to now and a count of 1, even
        // when newConnection is false.
        records.push_back(ChargerRecord{id, info.displayName(), watts, offer, now, now, 1});
    }
    // stable_sort keeps records with equal lastSeen in their earlier relative order.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return sortKey(a.lastSeen) > sortKey(b.lastSeen);
    });
    return records;
}

}  // namespace orvano
