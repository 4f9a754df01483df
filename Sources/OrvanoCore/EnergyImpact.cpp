#include "OrvanoCore/EnergyImpact.hpp"

#include "OrvanoCore/Formatting.hpp"

namespace orvano {

EnergyImpact energyImpact(double watts) {
    // NaN fails every < test and falls through to veryHigh.
    if (watts < 0.1) {
        return EnergyImpact::veryLow;
    }
    if (watts < 0.5) {
        return EnergyImpact::low;
    }
    if (watts < 1.5) {
        return EnergyImpact::moderate;
    }
    if (watts < 4) {
        return EnergyImpact::high;
    }
    return EnergyImpact::veryHigh;
}

std::optional<double> capacityWh(const BatteryInfo& info) {
    if (!info.rawMaxCapacity || *info.rawMaxCapacity < 1 || !info.voltageV ||
        !(*info.voltageV > 0)) {
        return std::nullopt;
    }
    // mAh times volts over 1000 is watt-hours, so 5000 mAh at 11.4 V gives 57 Wh.
    return *info.voltageV * static_cast<double>(*info.rawMaxCapacity) / 1000;
}

std::optional<double> batteryPercentPerHour(double watts, std::optional<double> capacityWh) {
    if (!capacityWh || !(*capacityWh > 0) || watts < 0) {
        return std::nullopt;
    }
    // 5.7 W drawn from a 57 Wh battery is 10% an hour.
    return watts / *capacityWh * 100;
}

std::optional<double> hoursLeft(std::int64_t percent, double capacityWh, double watts) {
    if (!(watts > 0) || !(capacityWh > 0)) {
        return std::nullopt;
    }
    // Half of 57 Wh at 5.7 W lasts 28.5 / 5.7 = 5 hours. A negative percent gives negative hours.
    return capacityWh * static_cast<double>(percent) / 100 / watts;
}

std::string percentPerHourText(double percentPerHour) {
    if (percentPerHour < 0.1) {
        return "under 0.1% battery per hour";
    }
    if (percentPerHour < 1) {
        return "\u2248 " + fixedDecimals(percentPerHour, 1) + "% battery per hour";
    }
    return "\u2248 " + std::to_string(roundHalfAwayFromZero(percentPerHour)) + "% battery per hour";
}

std::optional<std::string> batteryShareText(double wattHours, std::optional<double> capacityWh) {
    if (!capacityWh || !(*capacityWh > 0)) {
        return std::nullopt;
    }
    const double share = wattHours / *capacityWh;
    // From 0.995 on, the share is shown in charges rounded to one decimal. 1.04 rounds to 1.0 and
    // reads "about 1 full charge"; 1.46 reads "about 1.5 full charges".
    if (share >= 0.995) {
        const double charges = static_cast<double>(roundHalfAwayFromZero(share * 10)) / 10;
        if (charges == 1) {
            return std::string("about 1 full charge");
        }
        return "about " + fixedDecimals(charges, 1) + " full charges";
    }
    const double percent = share * 100;
    // Below 1% one decimal is kept, so a small amount does not show as "0%".
    if (percent < 1) {
        return fixedDecimals(percent, 1) + "% of a full battery";
    }
    return std::to_string(roundHalfAwayFromZero(percent)) + "% of a full battery";
}

std::string energyAmountText(double wattHours) {
    int decimals = 2;
    // Each bound takes the fewer decimals: exactly 10 Wh shows one decimal, and exactly 100 Wh
    // shows none.
    if (wattHours >= 100) {
        decimals = 0;
    } else if (wattHours >= 10) {
        decimals = 1;
    }
    return fixedDecimals(wattHours, decimals) + " Wh";
}

}  // namespace orvano
