#include <gtest/gtest.h>

#include <map>
#include <string>

#include "OrvanoLinux/PowerSupplySnapshot.hpp"
#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

using Attributes = std::map<std::string, std::map<std::string, std::string>>;

PowerSupplySnapshot snapshotOf(const Attributes& supplies) {
    FakeEnv env;
    for (const auto& [supply, attributes] : supplies) {
        for (const auto& [name, value] : attributes) {
            env.files["/sys/class/power_supply/" + supply + "/" + name] = value;
        }
    }
    return readPowerSupplies(env);
}

TEST(PowerSupply, ReadsTheSystemBatteryAndTheAdapters) {
    struct Case {
        std::string_view name;
        Attributes supplies;
        PowerSupplySnapshot expected;
    };
    const Case cases[] = {
        {"no power-supply class at all", {}, {}},
        {"laptop on the adapter",
         {{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}},
          {"BAT0", {{"type", "Battery\n"}, {"capacity", "57\n"}, {"scope", "System\n"}}}},
         {57, true, "BAT0"}},
        {"laptop on battery",
         {{"ADP1", {{"type", "Mains\n"}, {"online", "0\n"}}},
          {"BAT1", {{"type", "Battery\n"}, {"capacity", "100\n"}}}},
         {100, false, "BAT1"}},
        {"any online adapter counts",
         {{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}},
          {"ucsi-source-psy-1", {{"type", "USB\n"}, {"online", "1\n"}}}},
         {std::nullopt, true, std::nullopt}},
        {"a mouse's battery is not the system's",
         {{"hidpp_battery_0", {{"type", "Battery\n"}, {"capacity", "12\n"}, {"scope", "Device\n"}}},
          {"BAT0", {{"type", "Battery\n"}, {"capacity", "80\n"}}}},
         {80, std::nullopt, "BAT0"}},
        {"the first system battery wins",
         {{"BAT0", {{"type", "Battery\n"}, {"capacity", "30\n"}}},
          {"BAT1", {{"type", "Battery\n"}, {"capacity", "90\n"}}}},
         {30, std::nullopt, "BAT0"}},
        {"unreadable or impossible capacities are no percent",
         {{"BAT0", {{"type", "Battery\n"}, {"capacity", "lots\n"}}},
          {"BAT1", {{"type", "Battery\n"}, {"capacity", "101\n"}}},
          {"BAT2", {{"type", "Battery\n"}}}},
         {std::nullopt, std::nullopt, "BAT0"}},
        {"a supply without a type is skipped", {{"odd", {{"online", "1\n"}}}}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snapshotOf(c.supplies), c.expected) << c.name;
    }
}

TEST(PowerSupply, AdapterComesFromTheKernelElseFromTheHelpersStatus) {
    struct Case {
        ChargeStatus status;
        PowerSupplySnapshot supplies;
        std::optional<bool> pluggedIn;  // absent: no reading, keep the session
    };
    const Case cases[] = {
        {ChargeStatus::onBattery, {55, true, "BAT0"}, true},
        {ChargeStatus::holding, {55, false, "BAT0"}, false},
        {ChargeStatus::normal, {55, false, "BAT0"}, false},
        {ChargeStatus::charging, {55, std::nullopt, "BAT0"}, true},
        {ChargeStatus::holding, {55, std::nullopt, "BAT0"}, true},
        {ChargeStatus::heatPaused, {55, std::nullopt, "BAT0"}, true},
        {ChargeStatus::discharging, {55, std::nullopt, "BAT0"}, true},
        {ChargeStatus::dischargePausedLid, {55, std::nullopt, "BAT0"}, true},
        {ChargeStatus::onBattery, {55, std::nullopt, "BAT0"}, false},
        {ChargeStatus::normal, {55, std::nullopt, "BAT0"}, std::nullopt},
    };
    for (const auto& c : cases) {
        HelperStatus status;
        status.status = c.status;
        auto reading = watchReading(status, c.supplies);
        ASSERT_EQ(reading.has_value(), c.pluggedIn.has_value()) << toString(c.status);
        if (reading) {
            EXPECT_EQ(reading->pluggedIn, *c.pluggedIn) << toString(c.status);
            EXPECT_EQ(reading->percent, 55);
        }
    }
}

}  // namespace
}  // namespace orvano
