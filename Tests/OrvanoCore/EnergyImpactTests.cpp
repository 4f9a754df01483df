/*
 * Checks the EnergyImpact levels and their text forms, capacityWh, batteryPercentPerHour and
 * hoursLeft. It also checks the wording helpers for a drain rate, a share of a full battery, and
 * an energy amount.
 */
#include "OrvanoCore/EnergyImpact.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvano {
namespace {

TEST(EnergyImpact, EachBoundBelongsToTheHigherLevel) {
    // Each level starts at its bound: 0.1, 0.5, 1.5 and 4.0 W. Negative watts fall to veryLow, and
    // NaN lands in veryHigh.
    const std::pair<double, EnergyImpact> cases[] = {
        {-1.0, EnergyImpact::veryLow},
        {0.0, EnergyImpact::veryLow},
        {0.099, EnergyImpact::veryLow},
        {0.1, EnergyImpact::low},
        {0.499, EnergyImpact::low},
        {0.5, EnergyImpact::moderate},
        {1.49, EnergyImpact::moderate},
        {1.5, EnergyImpact::high},
        {3.99, EnergyImpact::high},
        {4.0, EnergyImpact::veryHigh},
        {std::nan(""), EnergyImpact::veryHigh},
    };
    for (const auto& [watts, level] : cases) {
        EXPECT_EQ(energyImpact(watts), level) << watts;
    }
}

TEST(EnergyImpact, TextValues) {
    // allCases lists the levels from lowest to highest. fromString matches the display text
    // exactly, so lower case fails.
    EXPECT_EQ(
        allCases<EnergyImpact>(),
        (std::vector<EnergyImpact>{EnergyImpact::veryLow, EnergyImpact::low, EnergyImpact::moderate,
                                   EnergyImpact::high, EnergyImpact::veryHigh}));
    EXPECT_EQ(toString(EnergyImpact::veryLow), "Very low");
    EXPECT_EQ(toString(EnergyImpact::veryHigh), "Very high");
    EXPECT_EQ(fromString<EnergyImpact>("Moderate"), EnergyImpact::moderate);
    EXPECT_EQ(fromString<EnergyImpact>("moderate"), std::nullopt);
}

TEST(BatteryArithmetic, CapacityNeedsCapacityAndVoltage) {
    BatteryInfo info;
    info.rawMaxCapacity = 4500;
    info.voltageV = 12.0;
    // 4500 mAh × 12 V = 54 000 mWh = 54 Wh. A zero or absent capacity or voltage gives no result.
    EXPECT_EQ(capacityWh(info), 54.0);

    BatteryInfo noVoltage = info;
    noVoltage.voltageV.reset();
    BatteryInfo zeroVoltage = info;
    zeroVoltage.voltageV = 0.0;
    BatteryInfo noCapacity = info;
    noCapacity.rawMaxCapacity.reset();
    BatteryInfo zeroCapacity = info;
    zeroCapacity.rawMaxCapacity = 0;
    for (const auto& missing : {noVoltage, zeroVoltage, noCapacity, zeroCapacity}) {
        EXPECT_EQ(capacityWh(missing), std::nullopt);
    }
}

TEST(BatteryArithmetic, PercentPerHourAndHoursLeft) {
    // Watts over capacity as a percent: 5 W / 50 Wh × 100 = 10% an hour. A zero or absent
    // capacity, or negative watts, gives no rate.
    EXPECT_EQ(batteryPercentPerHour(5, 50.0), 10.0);
    EXPECT_EQ(batteryPercentPerHour(0, 50.0), 0.0);
    EXPECT_EQ(batteryPercentPerHour(5, 0.0), std::nullopt);
    EXPECT_EQ(batteryPercentPerHour(5, std::nullopt), std::nullopt);
    EXPECT_EQ(batteryPercentPerHour(-1, 50.0), std::nullopt);

    // 80% of 50 Wh is 40 Wh, and 40 Wh / 10 W = 4 h. Zero or NaN watts, or zero capacity, gives no
    // result.
    EXPECT_EQ(hoursLeft(80, 50, 10), 4.0);
    EXPECT_EQ(hoursLeft(80, 50, 0), std::nullopt);
    EXPECT_EQ(hoursLeft(80, 0, 10), std::nullopt);
    EXPECT_EQ(hoursLeft(80, 50, std::nan("")), std::nullopt);
}

TEST(EnergyTexts, PercentPerHour) {
    // Below 0.1% (including negatives) the text reads "under 0.1%". Below 1 it has one decimal, so
    // 0.99 becomes 1.0. From 1 up it is rounded to a whole number, so 2.5 becomes 3 and 12.49
    // becomes 12.
    const std::pair<double, const char*> cases[] = {
        {0.05, "under 0.1% battery per hour"},  {-3, "under 0.1% battery per hour"},
        {0.1, "\u2248 0.1% battery per hour"},  {0.46, "\u2248 0.5% battery per hour"},
        {0.99, "\u2248 1.0% battery per hour"}, {1, "\u2248 1% battery per hour"},
        {2.5, "\u2248 3% battery per hour"},    {12.49, "\u2248 12% battery per hour"},
    };
    for (const auto& [rate, text] : cases) {
        EXPECT_EQ(percentPerHourText(rate), text) << rate;
    }
}

TEST(EnergyTexts, BatteryShare) {
    // The share is wh / capacity × 100. 0.2 / 50 gives 0.4%, and 49.7 gives 99.4%, shown as 99%.
    // 49.75 gives 99.5%, which would round to 100, so the text switches to "about 1 full charge".
    // 52.5 / 50 = 1.05 gives "1.1 full charges". A zero, negative or absent capacity gives no
    // text.
    const std::tuple<double, double, const char*> cases[] = {
        {0.2, 50, "0.4% of a full battery"},  {0.0, 50, "0.0% of a full battery"},
        {0.25, 50, "0.5% of a full battery"}, {0.5, 50, "1% of a full battery"},
        {25, 50, "50% of a full battery"},    {49.7, 50, "99% of a full battery"},
        {49.75, 50, "about 1 full charge"},   {49.8, 50, "about 1 full charge"},
        {52.4, 50, "about 1 full charge"},    {52.5, 50, "about 1.1 full charges"},
        {75, 50, "about 1.5 full charges"},   {250, 50, "about 5.0 full charges"},
    };
    for (const auto& [wh, capacity, text] : cases) {
        EXPECT_EQ(batteryShareText(wh, capacity), text) << wh << " of " << capacity;
    }
    EXPECT_EQ(batteryShareText(1, 0.0), std::nullopt);
    EXPECT_EQ(batteryShareText(1, -5.0), std::nullopt);
    EXPECT_EQ(batteryShareText(1, std::nullopt), std::nullopt);
}

TEST(EnergyTexts, Amount) {
    // The number of decimals is chosen before rounding: 100 Wh and up gets none, 10 up to 100 gets
    // one, and below 10 gets two. That is why 99.99 becomes "100.0" and 9.999 becomes "10.00". A
    // negative amount falls below 10 and gets two decimals.
    const std::pair<double, const char*> cases[] = {
        {123.4, "123 Wh"},  {100, "100 Wh"}, {99.99, "100.0 Wh"},
        {12.34, "12.3 Wh"}, {10, "10.0 Wh"}, {9.999, "10.00 Wh"},
        {1.234, "1.23 Wh"}, {0, "0.00 Wh"},  {-150, "-150.00 Wh"},
    };
    for (const auto& [wh, text] : cases) {
        EXPECT_EQ(energyAmountText(wh), text) << wh;
    }
}

}  // namespace
}  // namespace orvano
