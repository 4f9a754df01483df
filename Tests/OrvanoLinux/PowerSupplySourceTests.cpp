/*
 * Checks that PowerSupplySource shows a Linux power-supply folder and a lid folder as property
 * dictionaries. The battery is served under "AppleSmartBattery" and the lid under
 * "IOPMrootDomain", and BatteryInfoReader reads both. Recorded trees under
 * ORVANO_TEST_DATA/power_supply are read through LinuxEnv. Small trees built at "/ps" and "/lid"
 * in a FakeEnv cover status-only plugged-in detection and files that fail to parse. The cases
 * cover unit conversion, the sign of the current, the energy and charge pairs, an absent battery,
 * and the lid state.
 */
#include "OrvanoLinux/PowerSupplySource.hpp"

#include <gtest/gtest.h>

#include "OrvanoLinux/LinuxEnv.hpp"
#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

// The trailing slash lets a tree name be appended directly, as in data + "charging".
const std::string data = std::string(ORVANO_TEST_DATA) + "/power_supply/";

// The recorded folder trees are read through the real file calls.
std::optional<PropertyDictionary> batteryOf(const std::string& tree) {
    LinuxEnv env;
    // The lid folder is "no-lid" because only the battery dictionary is asked for.
    PowerSupplySource source(env, data + tree, data + "no-lid");
    return source.properties("AppleSmartBattery");
}

TEST(PowerSupplySource, RecordedTrees) {
    struct Case {
        const char* tree;
        std::optional<PropertyDictionary> expected;
    };
    // In the energy tree, 57 Wh at 11.4 V gives 5000 mAh and 51.3 Wh gives 4500 mAh. 9.5 W over
    // 11.4 V is 0.833 A, shown as -833 while discharging, and 25.65 Wh at 9.5 W lasts 2.7 h, which
    // is 162 minutes. In mixed_units, 2.4 Ah × 11.1 V is 26.64 Wh, which at 11.1 W lasts 2.4 h, or
    // 144 minutes. The full tree has no time-to figures and a current of 0.
    const std::vector<Case> cases{
        {"charging",
         PropertyDictionary{
             {"IsCharging", true},
             {"ExternalConnected", true},
             {"AdapterDetails", PropertyDictionary{{"Watts", 65.0}}},
             {"Voltage", 12450},
             {"DesignCapacity", 5800},
             {"AppleRawMaxCapacity", 5100},
             {"CurrentCapacity", 62},
             {"Amperage", 1850},  // the driver's negative sign overruled by "Charging"
             {"Temperature", 3120},
             {"CycleCount", 143},
             {"AvgTimeToFull", 75},
         }},
        {"discharging",
         PropertyDictionary{
             {"IsCharging", false},
             {"ExternalConnected", false},
             {"Voltage", 11870},
             {"DesignCapacity", 4500},
             {"AppleRawMaxCapacity", 4012},
             {"CurrentCapacity", 47},
             {"Amperage", -1200},
             {"CycleCount", 388},
             {"AvgTimeToEmpty", 180},
         }},
        {"full",
         PropertyDictionary{
             {"IsCharging", false},
             {"ExternalConnected", true},
             {"Voltage", 13020},
             {"DesignCapacity", 4500},
             {"AppleRawMaxCapacity", 4400},
             {"CurrentCapacity", 100},
             {"Amperage", 0},
         }},
        {"energy",
         PropertyDictionary{
             {"IsCharging", false},
             {"ExternalConnected", false},
             {"Voltage", 11400},
             {"DesignCapacity", 5000},       // 57 Wh at 11.4 V
             {"AppleRawMaxCapacity", 4500},  // 51.3 Wh
             {"CurrentCapacity", 50},        // energy_now / energy_full
             {"Amperage", -833},             // 9.5 W at 11.4 V
             {"CycleCount", 0},
             {"AvgTimeToEmpty", 162},  // no time_to_empty: 25.65 Wh at 9.5 W
         }},
        // charge_now/charge_full (µAh) beside a lone energy_now (µWh): the
        // complete charge pair gives the percent and every energy figure.
        {"mixed_units",
         PropertyDictionary{
             {"IsCharging", false},
             {"ExternalConnected", false},
             {"Voltage", 11100},
             {"DesignCapacity", 5000},
             {"AppleRawMaxCapacity", 4800},
             {"CurrentCapacity", 50},  // charge_now / charge_full
             {"Amperage", -1000},
             {"CycleCount", 50},
             {"AvgTimeToEmpty", 144},  // 2.4 Ah × 11.1 V at 11.1 W, not energy_now's 27 Wh
         }},
        {"no_battery", std::nullopt},
        {"no-such-folder", std::nullopt},
    };
    // SCOPED_TRACE tags each failure with its tree. A tree without a battery and a folder that
    // does not exist both give nullopt.
    for (const auto& [tree, expected] : cases) {
        SCOPED_TRACE(tree);
        EXPECT_EQ(batteryOf(tree), expected);
    }
}

// The env feeds the reader, and LinuxEnv supplies the recorded files.
TEST(PowerSupplySource, ReaderOverTheRecordedLaptop) {
    FakeEnv env;  // no SMC: the temperature comes from the gauge
    LinuxEnv files;
    PowerSupplySource source(files, data + "charging", data + "lid_closed");
    BatteryInfoReader reader(env, source);
    auto info = reader.read();
    // The reader scales the raw figures: 12450 becomes 12.45 V, 1850 becomes 1.85 A and 3120
    // becomes 31.2 °C.
    EXPECT_EQ(info.percent, 62);
    EXPECT_EQ(info.temperatureC, 31.2);
    EXPECT_TRUE(info.pluggedIn);
    EXPECT_TRUE(info.isCharging);
    EXPECT_EQ(info.voltageV, 12.45);
    EXPECT_EQ(info.amperageA, 1.85);
    EXPECT_EQ(info.adapterWatts, 65.0);
    EXPECT_EQ(info.avgTimeToFull, 75);
    // Health is raw maximum over design capacity: 5100 / 5800 × 100 ≈ 87.9 percent.
    EXPECT_EQ(info.healthPercent(), 5100.0 / 5800.0 * 100.0);
    // lidClosed comes from the lid_closed folder passed to the source.
    EXPECT_TRUE(reader.lidClosed());

    // With no battery, read gives a default BatteryInfo rather than a partial one, and lid_open
    // reads as not closed.
    PowerSupplySource empty(files, data + "no_battery", data + "lid_open");
    BatteryInfoReader noBattery(env, empty);
    EXPECT_EQ(noBattery.read(), BatteryInfo{});
    EXPECT_FALSE(noBattery.lidClosed());
}

TEST(PowerSupplySource, LidState) {
    LinuxEnv env;
    // The closed and open lid folders map to AppleClamshellState true and false. A lid folder that
    // does not exist gives no dictionary at all.
    EXPECT_EQ(
        PowerSupplySource(env, data + "charging", data + "lid_closed").properties("IOPMrootDomain"),
        (PropertyDictionary{{"AppleClamshellState", true}}));
    EXPECT_EQ(
        PowerSupplySource(env, data + "charging", data + "lid_open").properties("IOPMrootDomain"),
        (PropertyDictionary{{"AppleClamshellState", false}}));
    EXPECT_EQ(
        PowerSupplySource(env, data + "charging", data + "no-lid").properties("IOPMrootDomain"),
        std::nullopt);
    // A source built only from an env answers nullopt for a name it does not serve.
    EXPECT_EQ(PowerSupplySource(env).properties("SomethingElse"), std::nullopt);
}

TEST(PowerSupplySource, WithoutAdapterEntriesTheStatusTellsPluggedIn) {
    struct Case {
        const char* status;
        bool pluggedIn;
    };
    // With no Mains entries, "Charging", "Not charging" and "Full" mean an adapter is connected.
    // "Discharging" and "Unknown" mean it is not.
    for (auto [status, pluggedIn] : std::vector<Case>{{"Charging", true},
                                                      {"Not charging", true},
                                                      {"Full", true},
                                                      {"Discharging", false},
                                                      {"Unknown", false}}) {
        SCOPED_TRACE(status);
        FakeEnv env;
        env.files["/ps/BAT0/type"] = "Battery\n";
        env.files["/ps/BAT0/status"] = std::string(status) + "\n";
        // The negative current must not override what the status says.
        env.files["/ps/BAT0/current_now"] = "-5000\n";  // noise around zero
        PowerSupplySource source(env, "/ps", "/lid");
        auto properties = source.properties("AppleSmartBattery");
        ASSERT_TRUE(properties);
        EXPECT_EQ((*properties)["ExternalConnected"], PropertyValue(pluggedIn));
    }
}

// A value with a unit suffix, a word, or an empty line is dropped. Only the two status-derived
// flags remain, so a value is taken only when the whole file parses.
TEST(PowerSupplySource, UnreadableOrMalformedFilesAreLeftOut) {
    FakeEnv env;
    env.files["/ps/BAT0/type"] = "Battery\n";
    env.files["/ps/BAT0/status"] = "Discharging\n";
    env.files["/ps/BAT0/capacity"] = "fifty\n";
    env.files["/ps/BAT0/voltage_now"] = "12000000 V\n";
    env.files["/ps/BAT0/temp"] = "\n";
    PowerSupplySource source(env, "/ps", "/lid");
    EXPECT_EQ(source.properties("AppleSmartBattery"),
              (PropertyDictionary{{"IsCharging", false}, {"ExternalConnected", false}}));
}

}  // namespace
}  // namespace orvano
