/*
 * Reads one insight sample from kernel attribute files through Env and passes it to a recorder.
 * readAdapterDetails scans the power-supply folders for online adapters and keeps the one with the
 * highest rated watts. It then attaches the fixed supplies that a USB PD partner offers, in the
 * property dictionary that ChargerInfo::parse reads. InsightAgent owns the battery and process
 * readers, the store and the recorder. Each of its three hooks reads a fresh sample and passes it
 * to the recorder's matching call.
 */
#include "OrvanoApp/InsightSampler.hpp"

#include <sys/stat.h>

#include <cmath>

#include "OrvanoCore/Charger.hpp"
#include "OrvanoCore/Text.hpp"
#include "OrvanoLinux/PowerSupplyClass.hpp"

namespace orvano {

namespace {

// A missing file and a blank one both give nullopt, so callers treat them alike as absent.
std::optional<std::string> attribute(Env& env, const std::string& path) {
    auto text = env.readFile(path);
    if (!text) {
        return std::nullopt;
    }
    auto value = std::string(trimmed(*text));
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> number(Env& env, const std::string& path) {
    auto text = attribute(env, path);
    return text ? wholeNumber(*text) : std::nullopt;
}

// "20000mV" or "3250mA" as its number.
std::optional<std::int64_t> withUnit(Env& env, const std::string& path) {
    auto text = attribute(env, path);
    if (!text) {
        return std::nullopt;
    }
    // Only the leading digits are kept, so "20000mV" parses as 20000. When the text is all digits,
    // npos makes substr keep the whole of it.
    auto digits = text->find_first_not_of("0123456789");
    return wholeNumber(std::string_view(*text).substr(0, digits));
}

// Fixed supplies offered by the USB PD source plugged into a Type-C port: the
// port partner's source capabilities, in the order the source lists them.
// (The port's own capabilities are what the laptop offers, not the charger.)
PropertyList powerOffers(Env& env, const std::string& typecRoot) {
    PropertyList offers;
    auto ports = env.listDirectory(typecRoot);
    if (!ports) {
        return offers;
    }
    for (const auto& port : *ports) {
        // Only port-partner folders are read, because the partner's source capabilities describe
        // the charger.
        if (!port.ends_with("-partner")) {
            continue;
        }
        const std::string capabilities =
            typecRoot + "/" + port + "/usb_power_delivery/source-capabilities";
        auto entries = env.listDirectory(capabilities);
        if (!entries) {
            continue;
        }
        for (const auto& entry : *entries) {
            // Only entries whose name contains "fixed_supply" are read, and an offer is kept only
            // when both its voltage and current parse.
            if (entry.find("fixed_supply") == std::string::npos) {
                continue;
            }
            auto volts = withUnit(env, capabilities + "/" + entry + "/voltage");
            auto amps = withUnit(env, capabilities + "/" + entry + "/maximum_current");
            if (volts && amps) {
                PropertyDictionary offer;
                offer["MaxVoltage"] = PropertyValue(*volts);
                offer["MaxCurrent"] = PropertyValue(*amps);
                offers.emplace_back(std::move(offer));
            }
        }
        // The scan stops at the first partner with at least one offer. A partner with none lets
        // the next one be tried.
        if (!offers.empty()) {
            break;  // the first partner that offers power
        }
    }
    return offers;
}

}  // namespace

std::optional<PropertyDictionary> readAdapterDetails(Env& env, const std::string& powerSupplyRoot,
                                                     const std::string& typecRoot) {
    auto names = env.listDirectory(powerSupplyRoot);
    if (!names) {
        return std::nullopt;
    }
    std::optional<PropertyDictionary> best;
    double bestWatts = -1;
    for (const auto& name : *names) {
        // folder ends in a slash so that attribute names can be appended directly.
        const std::string folder = powerSupplyRoot + "/" + name + "/";
        const SupplyFolder supply(env, powerSupplyRoot + "/" + name);
        if (!isAdapter(supply) || !adapterOnline(supply)) {
            continue;
        }
        PropertyDictionary details;
        auto microvolts = number(env, folder + "voltage_max");
        auto microamps = number(env, folder + "current_max");
        double watts = 0;
        // Microvolts times microamps over 1e12 gives watts. 20 000 000 µV × 3 250 000 µA / 1e12 =
        // 65 W.
        if (microvolts && microamps && *microvolts > 0 && *microamps > 0) {
            watts = static_cast<double>(*microvolts) * static_cast<double>(*microamps) / 1e12;
        }
        // An adapter that states no rating is still an adapter; parse() then
        // leaves its watts absent.
        details["Watts"] = watts;
        // The folder's own name stands in when model_name is missing or blank.
        details["Name"] = attribute(env, folder + "model_name").value_or(name);
        if (auto maker = attribute(env, folder + "manufacturer")) {
            details["Manufacturer"] = *maker;
        }
        if (auto serial = attribute(env, folder + "serial_number")) {
            details["SerialString"] = *serial;
        }
        if (auto now = number(env, folder + "voltage_now")) {
            // Microvolts become millivolts, rounded to the nearest, so 20 012 345 gives 20012.
            // Current is converted the same way.
            details["Voltage"] = static_cast<std::int64_t>(std::llround(*now / 1000.0));
        }
        if (auto now = number(env, folder + "current_now")) {
            details["Current"] = static_cast<std::int64_t>(std::llround(*now / 1000.0));
        }
        // Comparing strictly keeps the first of adapters with equal watts. bestWatts starts at −1,
        // so an adapter with no rating (0 W) can still be chosen.
        if (watts > bestWatts) {
            bestWatts = watts;
            best = std::move(details);
        }
    }
    // Offers are looked up only once an adapter was chosen, and are attached to that adapter
    // alone.
    if (best) {
        auto offers = powerOffers(env, typecRoot);
        if (!offers.empty()) {
            (*best)["UsbHvcMenu"] = std::move(offers);
        }
    }
    return best;
}

InsightAgent::InsightAgent(Env& env, InsightPaths paths)
    : env_(env),
      paths_(std::move(paths)),
      source_(env, paths_.powerSupply, paths_.lid),
      battery_(env, source_),
      processes_(env, paths_.proc),
      store_(env, paths_.stateFolder, true),
      recorder_(store_) {
    // The records are the user's to read (orvanoctl runs unprivileged);
    // replaced files are created private, so each is opened up after it is
    // written.
    if (paths_.shareRecords) {
        // After each save the file is made readable by everyone and writable only by its owner.
        store_.onSaved = [](const std::string& path) { ::chmod(path.c_str(), 0644); };
    }
}

InsightSample InsightAgent::readSample() {
    InsightSample sample;
    sample.date = env_.now();
    const BatteryInfo info = battery_.read();
    sample.percent = info.percent;
    sample.pluggedIn = info.pluggedIn;
    sample.temperatureC = info.temperatureC;
    sample.adapterWatts = info.adapterWatts;
    // A negative battery power means it is discharging, and is stored as a positive discharge
    // rate. While charging the rate is left absent.
    if (auto watts = info.batteryWatts(); watts && *watts < 0) {
        sample.dischargeWatts = -*watts;
    }
    sample.healthPercent = info.healthPercent();
    sample.cycles = info.cycleCount;
    if (info.pluggedIn) {
        // Adapter details are read only while plugged in, so an unplugged sample carries no
        // charger.
        if (auto details = readAdapterDetails(env_, paths_.powerSupply, paths_.typec)) {
            sample.charger = ChargerInfo::parse(*details);
        }
    }
    sample.cpu = processes_.read();
    return sample;
}

// The three hooks differ only in which recorder call receives the freshly read sample.
void InsightAgent::onSample() {
    recorder_.onSample(readSample());
}

void InsightAgent::onWillSleep() {
    recorder_.onWillSleep(readSample());
}

void InsightAgent::onWake() {
    recorder_.onWake(readSample());
}

}  // namespace orvano
