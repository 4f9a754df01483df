/*
 * Checks how fake sysfs files become a power-supply snapshot, and how watch combines that snapshot
 * with the helper's charge status. snapshotOf fills a FakeEnv with one file per supply attribute
 * and runs readPowerSupplies over it. The table then compares each result with a snapshot that
 * gives, in order, the system battery's percent, whether an adapter is online, and whether a
 * system battery was found. The second test feeds a status and a snapshot to watchReading. An
 * adapter the kernel reports decides plugged-in; without one, the status decides or gives no
 * reading.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "OrvanoLinux/PowerSupplySnapshot.hpp"
#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

using Attributes = std::map<std::string, std::map<std::string, std::string>>;

// Each supply's attributes become files at /sys/class/power_supply/<supply>/<name>, with the
// trailing newline sysfs writes. An empty map leaves no files at all.
PowerSupplySnapshot snapshotOf(const Attributes& supplies) {
    FakeEnv env;
    for (const auto& [supply, attributes] : supplies) {
        for (const auto& [name, value] : attributes) {
            env.files["/sys/class/power_supply/" + supply + "/" + name] = value;
        }
    }
    return readPowerSupplies(env);
}

// The client reads through the daemon's reader: these cases pin what watch
// sees, including where the shared rules differ from a naive reading.
TEST(PowerSupply, ReadsTheSystemBatteryAndTheAdapters) {
    // The adapter field is empty when no adapter entry exists, not false.
    struct Case {
        std::string_view name;
        Attributes supplies;
        PowerSupplySnapshot expected;
    };
    // For the combined batteries the percent is total energy now over total energy full: (10 + 30)
    // / (20 + 30) = 80, not the mean of 50 and 100. An online value of 3 still counts as online.
    // Device-scoped batteries, batteries with present 0 and supplies with no type file are
    // ignored.
    const Case cases[] = {
        {"no power-supply class at all", {}, {}},
        {"laptop on the adapter",
         {{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}},
          {"BAT0", {{"type", "Battery\n"}, {"capacity", "57\n"}, {"scope", "System\n"}}}},
         {57, true, true}},
        {"laptop on battery",
         {{"ADP1", {{"type", "Mains\n"}, {"online", "0\n"}}},
          {"BAT1", {{"type", "Battery\n"}, {"capacity", "100\n"}}}},
         {100, false, true}},
        {"any online adapter counts, a USB PD source in fixed mode too",
         {{"AC", {{"type", "Mains\n"}, {"online", "0\n"}}},
          {"tcpm-source-psy-1", {{"type", "USB\n"}, {"online", "3\n"}}}},
         {std::nullopt, true}},
        {"a mouse's battery is not the system's",
         {{"hidpp_battery_0", {{"type", "Battery\n"}, {"capacity", "12\n"}, {"scope", "Device\n"}}},
          {"BAT0", {{"type", "Battery\n"}, {"capacity", "80\n"}}}},
         {80, std::nullopt, true}},
        {"an empty battery bay is not a battery",
         {{"BAT0", {{"type", "Battery\n"}, {"present", "0\n"}, {"capacity", "0\n"}}},
          {"BAT1", {{"type", "Battery\n"}, {"capacity", "64\n"}}}},
         {64, std::nullopt, true}},
        {"two batteries combine by energy",
         {{"BAT0",
           {{"type", "Battery\n"}, {"energy_now", "10000000\n"}, {"energy_full", "20000000\n"}}},
          {"BAT1",
           {{"type", "Battery\n"}, {"energy_now", "30000000\n"}, {"energy_full", "30000000\n"}}}},
         {80, std::nullopt, true}},
        {"a capacity above 100 reads as 100; an unreadable one is no percent",
         {{"BAT0", {{"type", "Battery\n"}, {"capacity", "101\n"}}}},
         {100, std::nullopt, true}},
        {"unreadable capacity",
         {{"BAT0", {{"type", "Battery\n"}, {"capacity", "lots\n"}}}},
         {std::nullopt, std::nullopt, true}},
        {"a supply without a type is skipped", {{"odd", {{"online", "1\n"}}}}, {}},
    };
    // Each case's name goes with its failure, and the loop goes on to the remaining cases.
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
    // With an adapter reading, true or false wins over the status. Without one, every status tied
    // to the adapter means plugged in, onBattery means unplugged, and normal gives no reading.
    const Case cases[] = {
        {ChargeStatus::onBattery, {55, true}, true},
        {ChargeStatus::holding, {55, false}, false},
        {ChargeStatus::normal, {55, false}, false},
        {ChargeStatus::charging, {55, std::nullopt}, true},
        {ChargeStatus::holding, {55, std::nullopt}, true},
        {ChargeStatus::heatPaused, {55, std::nullopt}, true},
        {ChargeStatus::discharging, {55, std::nullopt}, true},
        {ChargeStatus::dischargePausedLid, {55, std::nullopt}, true},
        {ChargeStatus::onBattery, {55, std::nullopt}, false},
        {ChargeStatus::normal, {55, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        HelperStatus status;
        status.status = c.status;
        auto reading = watchReading(status, c.supplies);
        // An ASSERT ends the test at the first mismatch, so the dereference of pluggedIn below
        // runs only when both sides hold a value.
        ASSERT_EQ(reading.has_value(), c.pluggedIn.has_value()) << toString(c.status);
        if (reading) {
            EXPECT_EQ(reading->pluggedIn, *c.pluggedIn) << toString(c.status);
            // The percent passes through from the snapshot unchanged.
            EXPECT_EQ(reading->percent, 55);
        }
    }
}

}  // namespace
}  // namespace orvano
