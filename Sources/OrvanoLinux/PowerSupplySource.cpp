#include "OrvanoLinux/PowerSupplySource.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Text.hpp"

namespace orvano {

namespace {

std::int64_t rounded(double value) {
    return static_cast<std::int64_t>(std::llround(value));
}

std::int64_t clampedPercent(std::int64_t percent) {
    return std::clamp<std::int64_t>(percent, 0, 100);
}

// One system battery's figures in the kernel's units, each absent when the
// driver does not report it.
struct BatteryFigures {
    std::string status;
    std::optional<std::int64_t> microvolts;  // voltage_now
    // Energies, µWh: energy_* or charge_* (µAh) at the design voltage.
    std::optional<double> energyNow, energyFull, energyDesign;
    // Capacities, mAh: charge_* or energy_* at the design voltage.
    std::optional<std::int64_t> designMAh, fullMAh;
    std::optional<std::int64_t> percent;
    // Signed rate, + charging, − discharging: mA and W.
    std::optional<std::int64_t> milliamps;
    std::optional<double> watts;
    std::optional<std::int64_t> tenthsC, cycles;
    std::optional<std::int64_t> secondsToFull, secondsToEmpty;

    bool charging() const { return status == "Charging"; }
    bool discharging() const { return status == "Discharging"; }
};

// Drivers disagree on the sign of current and power, so a charging or
// discharging status decides it; other statuses keep the driver's sign.
template <class Number>
Number signedByStatus(Number value, const BatteryFigures& figures) {
    if (figures.charging()) {
        return value < 0 ? -value : value;
    }
    if (figures.discharging()) {
        return value > 0 ? -value : value;
    }
    return value;
}

BatteryFigures readFigures(const SupplyFolder& battery) {
    BatteryFigures f;
    f.status = battery.text("status").value_or("Unknown");
    f.microvolts = battery.number("voltage_now");
    auto designVolts = battery.number("voltage_min_design");
    if (!designVolts) {
        designVolts = f.microvolts;
    }
    // Now and full are read as one pair in one unit: energy_now/energy_full
    // (µWh) when both exist, else charge_now/charge_full (µAh) when both
    // exist. Some drivers report charge_* and a lone energy_now; picking the
    // unit from that one file would leave a pair that can't be completed, and
    // mixing it with a µAh·V estimate would compare two different gauges.
    const auto energyNowFile = battery.number("energy_now");
    const auto energyFullFile = battery.number("energy_full");
    const auto chargeNowFile = battery.number("charge_now");
    const auto chargeFullFile = battery.number("charge_full");
    const bool energyPair = energyNowFile && energyFullFile;
    const bool chargePair = chargeNowFile && chargeFullFile;
    // Whether the driver counts in energy: decides the units above and the
    // rate below.
    const bool energyUnits = energyPair || (!chargePair && (energyNowFile || energyFullFile));

    auto fromCharge = [&](std::optional<std::int64_t> microampHours) -> std::optional<double> {
        if (microampHours && designVolts && *designVolts > 0) {
            return static_cast<double>(*microampHours) * static_cast<double>(*designVolts) / 1e6;
        }
        return std::nullopt;
    };
    // One attribute in energy, µWh: the energy file in energy units, the
    // charge file at the design voltage otherwise. A lone energy file stands
    // in only when no charge pair exists, so a driver counting in charge
    // never has its now and full in two different gauges.
    auto energy = [&](const char* charge, const char* energyName) -> std::optional<double> {
        auto microwattHours = battery.number(energyName);
        if (microwattHours && energyUnits) {
            return static_cast<double>(*microwattHours);
        }
        if (auto estimate = fromCharge(battery.number(charge))) {
            return estimate;
        }
        if (microwattHours && !chargePair) {
            return static_cast<double>(*microwattHours);
        }
        return std::nullopt;
    };
    auto milliampHours = [&](const char* charge, const char* energyName) {
        if (auto microampHours = battery.number(charge)) {
            return std::optional<std::int64_t>(
                rounded(static_cast<double>(*microampHours) / 1000.0));
        }
        auto microwattHours = battery.number(energyName);
        if (microwattHours && designVolts && *designVolts > 0) {
            // µWh / µV = Ah
            return std::optional<std::int64_t>(rounded(static_cast<double>(*microwattHours) /
                                                       static_cast<double>(*designVolts) * 1000.0));
        }
        return std::optional<std::int64_t>();
    };
    f.energyNow = energy("charge_now", "energy_now");
    f.energyFull = energy("charge_full", "energy_full");
    f.energyDesign = energy("charge_full_design", "energy_full_design");
    f.designMAh = milliampHours("charge_full_design", "energy_full_design");
    f.fullMAh = milliampHours("charge_full", "energy_full");

    // Percent: the driver's own, else now over full from the complete pair
    // (no voltage needed).
    if (auto percent = battery.number("capacity")) {
        f.percent = clampedPercent(*percent);
    } else {
        auto now = energyPair ? energyNowFile : chargePair ? chargeNowFile : std::nullopt;
        auto full = energyPair ? energyFullFile : chargePair ? chargeFullFile : std::nullopt;
        if (now && full && *full > 0) {
            f.percent = clampedPercent(
                rounded(static_cast<double>(*now) / static_cast<double>(*full) * 100.0));
        }
    }

    // The rate. Energy-unit drivers report power_now as the rate they keep;
    // their current_now may be stale (a full battery at power 0 showing the
    // last charging current), so power decides there.
    auto microamps = battery.number("current_now");
    auto microwatts = battery.number("power_now");
    if (microwatts && (energyUnits || !microamps)) {
        if (f.microvolts && *f.microvolts > 0) {
            f.milliamps = rounded(static_cast<double>(*microwatts) /
                                  static_cast<double>(*f.microvolts) * 1000.0);
        }
        f.watts = static_cast<double>(*microwatts) / 1e6;
    } else if (microamps) {
        f.milliamps = rounded(static_cast<double>(*microamps) / 1000.0);
        if (f.microvolts && *f.microvolts > 0) {
            f.watts = static_cast<double>(*microamps) * static_cast<double>(*f.microvolts) / 1e12;
        }
    }
    if (f.milliamps) {
        f.milliamps = signedByStatus(*f.milliamps, f);
    }
    if (f.watts) {
        f.watts = signedByStatus(*f.watts, f);
    }

    f.tenthsC = battery.number("temp");
    f.cycles = battery.number("cycle_count");
    f.secondsToFull = battery.number("time_to_full_avg");
    if (!f.secondsToFull) {
        f.secondsToFull = battery.number("time_to_full_now");
    }
    f.secondsToEmpty = battery.number("time_to_empty_avg");
    if (!f.secondsToEmpty) {
        f.secondsToEmpty = battery.number("time_to_empty_now");
    }
    return f;
}

// The sum of a figure over every battery that reports it; absent when none does.
template <class Number, class Get>
std::optional<Number> total(const std::vector<BatteryFigures>& batteries, Get get) {
    std::optional<Number> sum;
    for (const auto& battery : batteries) {
        if (auto value = get(battery)) {
            sum = sum.value_or(Number{}) + *value;
        }
    }
    return sum;
}

// The sum over every battery, absent unless every battery reports it.
std::optional<double> totalOfAll(const std::vector<BatteryFigures>& batteries,
                                 std::optional<double> BatteryFigures::*field) {
    double sum = 0;
    for (const auto& battery : batteries) {
        if (!(battery.*field)) {
            return std::nullopt;
        }
        sum += *(battery.*field);
    }
    return sum;
}

}  // namespace

PowerSupplySource::PowerSupplySource(Env& env, std::string root, std::string lidRoot)
    : env_(env), root_(std::move(root)), lidRoot_(std::move(lidRoot)) {}

std::optional<PropertyDictionary> PowerSupplySource::properties(std::string_view entry) {
    if (entry == "AppleSmartBattery") {
        return battery();
    }
    if (entry == "IOPMrootDomain") {
        return rootDomain();
    }
    return std::nullopt;
}

std::optional<PropertyDictionary> PowerSupplySource::battery() {
    auto supplies = scanPowerSupplies(env_, root_);
    if (!supplies || supplies->batteries.empty()) {
        return std::nullopt;
    }
    return combinedBattery(*supplies);
}

std::optional<std::int64_t> PowerSupplySource::batteryPercent(const SupplyFolder& battery) {
    return readFigures(battery).percent;
}

PropertyDictionary PowerSupplySource::combinedBattery(const PowerSupplies& supplies) {
    std::vector<BatteryFigures> batteries;
    for (const auto& folder : supplies.batteries) {
        batteries.push_back(readFigures(folder));
    }
    const BatteryFigures& first = batteries.front();

    PropertyDictionary properties;
    bool charging = false;
    bool connectedByStatus = false;
    for (const auto& battery : batteries) {
        charging = charging || battery.charging();
        connectedByStatus = connectedByStatus || battery.charging() || battery.status == "Full" ||
                            battery.status == "Not charging";
    }
    properties["IsCharging"] = charging;
    // Without any adapter in the folder, the batteries' status is all there is.
    properties["ExternalConnected"] =
        supplies.adapterListed ? supplies.adapterOnline : connectedByStatus;
    if (supplies.adapterWatts) {
        properties["AdapterDetails"] = PropertyDictionary{{"Watts", *supplies.adapterWatts}};
    }
    if (first.microvolts) {
        properties["Voltage"] = rounded(static_cast<double>(*first.microvolts) / 1000.0);  // mV
    }
    if (auto design = total<std::int64_t>(batteries, [](auto& b) { return b.designMAh; })) {
        properties["DesignCapacity"] = *design;
    }
    if (auto full = total<std::int64_t>(batteries, [](auto& b) { return b.fullMAh; })) {
        properties["AppleRawMaxCapacity"] = *full;
    }

    // One battery: its own percent. Several: the combined battery's, total
    // energy now over total full, else the mean of their percents.
    auto energyNow = totalOfAll(batteries, &BatteryFigures::energyNow);
    auto energyFull = totalOfAll(batteries, &BatteryFigures::energyFull);
    if (batteries.size() == 1) {
        if (first.percent) {
            properties["CurrentCapacity"] = *first.percent;
        }
    } else if (energyNow && energyFull && *energyFull > 0) {
        properties["CurrentCapacity"] = clampedPercent(rounded(*energyNow / *energyFull * 100.0));
    } else if (auto sum = total<std::int64_t>(batteries, [](auto& b) { return b.percent; })) {
        auto counted = std::count_if(batteries.begin(), batteries.end(),
                                     [](auto& b) { return b.percent.has_value(); });
        properties["CurrentCapacity"] =
            rounded(static_cast<double>(*sum) / static_cast<double>(counted));
    }

    if (auto milliamps = total<std::int64_t>(batteries, [](auto& b) { return b.milliamps; })) {
        properties["Amperage"] = *milliamps;
    }
    for (const auto& battery : batteries) {
        if (battery.tenthsC) {
            properties["Temperature"] = *battery.tenthsC * 10;  // hundredths of a degree
            break;
        }
    }
    if (first.cycles) {
        properties["CycleCount"] = *first.cycles;
    }

    // Times, minutes: the driver's own for a single battery; otherwise (and
    // for several) energy over power: to empty now/power, to full
    // (full − now)/power.
    std::optional<std::int64_t> toFull, toEmpty;
    if (batteries.size() == 1) {
        toFull = first.secondsToFull;
        toEmpty = first.secondsToEmpty;
    }
    auto watts = total<double>(batteries, [](auto& b) { return b.watts; });
    if (watts && energyNow && std::abs(*watts) > 0) {
        if (!toEmpty && *watts < 0) {
            toEmpty = rounded(*energyNow / 1e6 / -*watts * 3600.0);
        }
        if (!toFull && *watts > 0 && energyFull && *energyFull >= *energyNow) {
            toFull = rounded((*energyFull - *energyNow) / 1e6 / *watts * 3600.0);
        }
    }
    if (toFull) {
        properties["AvgTimeToFull"] = *toFull / 60;
    }
    if (toEmpty) {
        properties["AvgTimeToEmpty"] = *toEmpty / 60;
    }
    return properties;
}

std::optional<PropertyDictionary> PowerSupplySource::rootDomain() {
    auto lids = env_.listDirectory(lidRoot_);
    if (!lids) {
        return std::nullopt;
    }
    for (const auto& lid : *lids) {
        auto state = env_.readFile(lidRoot_ + "/" + lid + "/state");
        if (!state) {
            continue;
        }
        // "state:      closed"
        auto value = trimmed(*state);
        auto colon = value.find(':');
        if (colon != std::string_view::npos) {
            value = trimmed(value.substr(colon + 1));
        }
        if (value == "closed" || value == "open") {
            return PropertyDictionary{{"AppleClamshellState", value == "closed"}};
        }
    }
    return PropertyDictionary{};
}

}  // namespace orvano
