/*
 * Checks how battery properties, SMC temperature bytes and a root-domain entry become a
 * BatteryInfo and a lid state. The decoders are fed hand-built dictionaries, starting from one
 * full record that single-change cases then edit. BatteryInfoReader runs in a fixture whose
 * property source is a map and whose SMC is a shared simulator. That lets the tests count SMC
 * opens and see which keys each read asks for, in order.
 */
#include "OrvanoCore/BatteryInfoReader.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "Support/FakeEnv.hpp"
#include "Support/SimulatedSMC.hpp"

namespace orvano {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every case takes a fresh copy, so an edit in one case never reaches another. InstantAmperage
// holds the unsigned bit pattern of -1500, which decodes to -1.5 A. AvgTimeToFull holds 65535,
// which decodes as absent.
PropertyDictionary macBattery() {
    return PropertyDictionary{
        {"CurrentCapacity", 81},
        {"Temperature", 2950},
        {"VirtualTemperature", 3050},
        {"ExternalConnected", true},
        {"IsCharging", true},
        {"CycleCount", 212},
        {"DesignCapacity", 6075},
        {"AppleRawMaxCapacity", 5523},
        {"Voltage", 12650},
        {"InstantAmperage", std::uint64_t(0) - 1500},
        {"Amperage", 999},
        {"AdapterDetails", PropertyDictionary{{"Watts", 96}, {"Name", "96W USB-C"}}},
        {"PowerTelemetryData", PropertyDictionary{{"SystemLoad", 8500}}},
        {"NominalChargeCapacity", 5600},
        {"AvgTimeToFull", 65535},
        {"AvgTimeToEmpty", 312},
        {"BatteryData",
         PropertyDictionary{
             {"CellVoltage", PropertyList{4210, 4212, 4209}},
             {"Qmax", PropertyList{5801, 5790, 5812}},
             {"LifetimeData",
              PropertyDictionary{{"MinimumPackVoltage", 9100}, {"MaximumPackVoltage", 13010}}},
         }},
    };
}

TEST(BatteryInfoDecoding, FullRecord) {
    // The expected 33.8 comes from the sensors, not from VirtualTemperature's 30.5. The 95.0
    // reading is refused, or it would have won.
    std::vector<double> sensors{31.2, 33.8, 95.0};
    auto info = batteryInfoFromProperties(macBattery(), sensors);
    BatteryInfo expected;
    expected.percent = 81;
    expected.temperatureC = 33.8;
    expected.pluggedIn = true;
    expected.isCharging = true;
    expected.cycleCount = 212;
    expected.designCapacity = 6075;
    expected.rawMaxCapacity = 5523;
    // Voltage 12650 is read as millivolts and SystemLoad 8500 as milliwatts. InstantAmperage wins
    // over Amperage 999, and avgTimeToFull stays unset because 65535 means absent.
    expected.voltageV = 12.65;
    expected.amperageA = -1.5;
    expected.adapterWatts = 96.0;
    expected.systemLoadW = 8.5;
    expected.nominalCapacity = 5600;
    expected.avgTimeToEmpty = 312;
    expected.cellVoltagesMV = {4210, 4212, 4209};
    expected.cellCapacitiesMAh = {5801, 5790, 5812};
    expected.lifetimeMinVoltageV = 9.1;
    expected.lifetimeMaxVoltageV = 13.01;
    EXPECT_EQ(info, expected);
}

TEST(BatteryInfoDecoding, EmptyDictionaryLeavesEverythingAbsent) {
    // With no properties every field is absent or false, yet sensors alone still give a
    // temperature.
    auto info = batteryInfoFromProperties({}, {});
    EXPECT_EQ(info, BatteryInfo{});
    std::vector<double> sensors{30.0};
    EXPECT_EQ(batteryInfoFromProperties({}, sensors).temperatureC, 30.0);
}

// One property changed from the full record, one field checked.
TEST(BatteryInfoDecoding, ReadingRules) {
    struct Case {
        const char* name;
        std::function<void(PropertyDictionary&)> change;
        std::function<void(const BatteryInfo&)> check;
    };
    // These build the edit functions; inData writes inside BatteryData and needs that entry to
    // hold a dictionary, as the full record does.
    auto set = [](std::string key, PropertyValue value) {
        return [key, value](PropertyDictionary& d) { d[key] = value; };
    };
    auto erase = [](std::string key) { return [key](PropertyDictionary& d) { d.erase(key); }; };
    auto inData = [](std::string key, PropertyValue value) {
        return [key, value](PropertyDictionary& d) {
            std::get<PropertyDictionary>(d["BatteryData"].storage)[key] = value;
        };
    };
    // Rules pinned down here: 65535 and 70000 times read as absent, while 65534 and -5 stay. A
    // non-number InstantAmperage falls back to Amperage, in milliamps. SystemLoad gives its
    // magnitude. Text voltages, adapter details or battery data of the wrong kind give absent. One
    // bad element empties a whole cell list, flags need real booleans, a percent needs a whole
    // number, and keys match case-sensitively.
    const std::vector<Case> cases{
        {"time to empty 65535 is absent", set("AvgTimeToEmpty", 65535),
         [](auto& i) { EXPECT_EQ(i.avgTimeToEmpty, std::nullopt); }},
        {"time to empty 65534 is kept", set("AvgTimeToEmpty", 65534),
         [](auto& i) { EXPECT_EQ(i.avgTimeToEmpty, 65534); }},
        {"negative time kept", set("AvgTimeToFull", -5),
         [](auto& i) { EXPECT_EQ(i.avgTimeToFull, -5); }},
        {"time to full 70000 is absent", set("AvgTimeToFull", 70000),
         [](auto& i) { EXPECT_EQ(i.avgTimeToFull, std::nullopt); }},
        {"signed amperage", set("InstantAmperage", -1500),
         [](auto& i) { EXPECT_EQ(i.amperageA, -1.5); }},
        {"string instant falls back to amperage", set("InstantAmperage", "fast"),
         [](auto& i) { EXPECT_EQ(i.amperageA, 0.999); }},
        {"missing instant falls back, unsigned pattern",
         [](PropertyDictionary& d) {
             // The fallback also reads the unsigned pattern of a negative value: 2^64 - 2000
             // decodes to -2.0 A.
             d.erase("InstantAmperage");
             d["Amperage"] = std::uint64_t(0) - 2000;
         },
         [](auto& i) { EXPECT_EQ(i.amperageA, -2.0); }},
        {"both amperages missing",
         [](PropertyDictionary& d) {
             d.erase("InstantAmperage");
             d.erase("Amperage");
         },
         [](auto& i) { EXPECT_EQ(i.amperageA, std::nullopt); }},
        {"system load negative",
         set("PowerTelemetryData", PropertyDictionary{{"SystemLoad", -12000}}),
         [](auto& i) { EXPECT_EQ(i.systemLoadW, 12.0); }},
        {"system load not a dictionary", set("PowerTelemetryData", 5),
         [](auto& i) { EXPECT_EQ(i.systemLoadW, std::nullopt); }},
        {"voltage", set("Voltage", 12650), [](auto& i) { EXPECT_EQ(i.voltageV, 12.65); }},
        {"voltage as string", set("Voltage", "12650"),
         [](auto& i) { EXPECT_EQ(i.voltageV, std::nullopt); }},
        {"adapter without watts", set("AdapterDetails", PropertyDictionary{{"Name", "x"}}),
         [](auto& i) { EXPECT_EQ(i.adapterWatts, std::nullopt); }},
        {"adapter watts float", set("AdapterDetails", PropertyDictionary{{"Watts", 67.5}}),
         [](auto& i) { EXPECT_EQ(i.adapterWatts, 67.5); }},
        {"adapter details a list", set("AdapterDetails", PropertyList{96}),
         [](auto& i) { EXPECT_EQ(i.adapterWatts, std::nullopt); }},
        {"cell list with a string", inData("CellVoltage", PropertyList{4100, "x"}),
         [](auto& i) {
             EXPECT_TRUE(i.cellVoltagesMV.empty());
             EXPECT_EQ(i.cellCapacitiesMAh.size(), 3u);
         }},
        {"cell list not a list", inData("Qmax", 5800),
         [](auto& i) { EXPECT_TRUE(i.cellCapacitiesMAh.empty()); }},
        {"lifetime minimum missing",
         inData("LifetimeData", PropertyDictionary{{"MaximumPackVoltage", 13000}}),
         [](auto& i) {
             EXPECT_EQ(i.lifetimeMinVoltageV, std::nullopt);
             EXPECT_EQ(i.lifetimeMaxVoltageV, 13.0);
         }},
        {"battery data not a dictionary", set("BatteryData", "none"),
         [](auto& i) {
             EXPECT_TRUE(i.cellVoltagesMV.empty());
             EXPECT_EQ(i.lifetimeMaxVoltageV, std::nullopt);
         }},
        {"plugged in as a number is not a boolean", set("ExternalConnected", 1),
         [](auto& i) { EXPECT_FALSE(i.pluggedIn); }},
        {"charging missing", erase("IsCharging"), [](auto& i) { EXPECT_FALSE(i.isCharging); }},
        {"percent as float with a fraction", set("CurrentCapacity", 80.5),
         [](auto& i) { EXPECT_EQ(i.percent, std::nullopt); }},
        {"percent as whole float", set("CurrentCapacity", 80.0),
         [](auto& i) { EXPECT_EQ(i.percent, 80); }},
        {"names match with case",
         [](PropertyDictionary& d) {
             d.erase("CycleCount");
             d["cyclecount"] = 5;
         },
         [](auto& i) { EXPECT_EQ(i.cycleCount, std::nullopt); }},
    };
    // Each case passes no sensors, so temperatures come from the dictionary alone.
    for (const auto& [name, change, check] : cases) {
        SCOPED_TRACE(name);
        auto properties = macBattery();
        change(properties);
        check(batteryInfoFromProperties(properties, {}));
    }
}

TEST(BatteryInfoDecoding, TemperatureFallsBackFromSensorsToGauge) {
    struct Case {
        std::vector<double> sensors;
        std::optional<double> virtualC, gaugeC, expected;
    };
    // Sensors are tried first, then the virtual value, then the gauge, and each must fall in an
    // accepted range: 1.5 and 89.9 pass while 1.0, 90.0, 95.0, -1.0 and 0.5 are refused. In row
    // six the 95.0 sensor and virtual value fail, so the gauge's 29.0 is used; row seven refuses
    // all three.
    const std::vector<Case> cases{
        {{31.2, 33.8, 95.0}, 20.0, 20.0, 33.8},
        {{1.0, 90.0}, std::nullopt, std::nullopt, std::nullopt},
        {{1.5}, std::nullopt, std::nullopt, 1.5},
        {{89.9, -1.0}, std::nullopt, std::nullopt, 89.9},
        {{}, 30.5, 29.0, 30.5},
        {{95.0}, 95.0, 29.0, 29.0},
        {{}, 95.0, 0.5, std::nullopt},
        {{}, std::nullopt, 29.0, 29.0},
    };
    for (const auto& [sensors, virtualC, gaugeC, expected] : cases) {
        EXPECT_EQ(batteryTemperature(sensors, virtualC, gaugeC), expected);
    }
    // Hundredths of a degree from the dictionary.
    auto info =
        batteryInfoFromProperties({{"VirtualTemperature", 9500}, {"Temperature", 2900}}, {});
    // VirtualTemperature 9500 is 95.0 degrees, outside the range, so the gauge's 2900 gives 29.0.
    EXPECT_EQ(info.temperatureC, 29.0);
    info = batteryInfoFromProperties({{"VirtualTemperature", 3050}}, {});
    EXPECT_EQ(info.temperatureC, 30.5);
}

// smcTemperature accepts only two-byte and four-byte values; any other length, empty included,
// gives absent.
TEST(SMCTemperature, TwoAndFourByteForms) {
    EXPECT_EQ(smcTemperature(Bytes{0x1E, 0x80}), 30.5);
    EXPECT_EQ(smcTemperature(Bytes{0xFF, 0x00}), -1.0);
    EXPECT_EQ(smcTemperature(Bytes{0x00, 0x00, 0xF4, 0x41}), 30.5);  // 30.5f little-endian
    EXPECT_EQ(smcTemperature(Bytes{1, 2, 3}), std::nullopt);
    EXPECT_EQ(smcTemperature(Bytes{}), std::nullopt);
}

// The input is treated as signed and the magnitude returned in watts, so 2^64 - 12000 gives 12.0.
TEST(SystemLoadWatts, MagnitudeOfTheSignedPattern) {
    EXPECT_EQ(systemLoadWatts(8500), 8.5);
    EXPECT_EQ(systemLoadWatts(std::uint64_t(0) - 12000), 12.0);
    // 2^63 is the one pattern whose negation has no signed 64-bit form; it still comes out
    // positive, as 2^63 / 1000.
    EXPECT_EQ(systemLoadWatts(std::uint64_t(1) << 63), 9223372036854775.808);
}

// Serves properties from a map: a missing entry gives nullopt, a found one is returned by value,
// and every query bumps lookups.
class MapSource : public BatteryPropertySource {
  public:
    // std::less<> lets find take the string_view without building a std::string.
    std::map<std::string, PropertyDictionary, std::less<>> entries;
    int lookups = 0;
    std::optional<PropertyDictionary> properties(std::string_view entry) override {
        ++lookups;
        auto found = entries.find(entry);
        if (found == entries.end()) {
            return std::nullopt;
        }
        return found->second;
    }
};

// Each test gets a fresh environment, simulator, source and reader. reader is declared last so env
// and source are built before it receives them.
class BatteryInfoReaderTest : public ::testing::Test {
  protected:
    BatteryInfoReaderTest() {
        // The lambda reads sim only when called, so tests can fill the simulator after
        // construction; a null opener stands for a machine without SMC.
        env.smcOpener = [this] { return SimulatedSMC::transport(sim); };
    }
    FakeEnv env;
    std::shared_ptr<SimulatedSMC> sim = std::make_shared<SimulatedSMC>();
    MapSource source;
    BatteryInfoReader reader{env, source};
};

// Without an AppleSmartBattery entry the reader returns an empty record and never opens the SMC.
TEST_F(BatteryInfoReaderTest, NoBatteryEntryGivesEmptyRecordWithoutSMC) {
    EXPECT_EQ(reader.read(), BatteryInfo{});
    EXPECT_EQ(env.smcOpens, 0);
}

TEST_F(BatteryInfoReaderTest, SensorsReadInOrderOverOneConnection) {
    source.entries["AppleSmartBattery"] = {{"Temperature", 2900}};
    sim->addKey("TB0T", {0x1E, 0x80});              // 30.5
    sim->addKey("TB1T", {0x00, 0x00, 0x04, 0x42});  // 33.0f
    // TB2T is never added and TB3T has an unusable size, so only 30.5 and 33.0 remain and 33.0 is
    // reported. Both reads share the one opened connection.
    sim->addKey("TB3T", {1, 2, 3});                 // unusable size
    EXPECT_EQ(reader.read().temperatureC, 33.0);
    EXPECT_EQ(reader.read().temperatureC, 33.0);
    EXPECT_EQ(env.smcOpens, 1);
    std::vector<std::string> infoKeys;
    // Collects the key of each simulator call whose command is 9. Each read asks for all four keys
    // in the same order, the missing TB2T included.
    for (const auto& call : sim->calls) {
        if (call.command() == 9) {
            infoKeys.push_back(call.key());
        }
    }
    EXPECT_EQ(infoKeys, (std::vector<std::string>{"TB0T", "TB1T", "TB2T", "TB3T", "TB0T", "TB1T",
                                                  "TB2T", "TB3T"}));
}

TEST_F(BatteryInfoReaderTest, NoSMCFallsBackToGaugeAndIsTriedOnce) {
    // A null opener still counts as one attempt, and the second read does not try again; both
    // reads fall back to the gauge's 2900.
    env.smcOpener = nullptr;
    source.entries["AppleSmartBattery"] = {{"Temperature", 2900}};
    EXPECT_EQ(reader.read().temperatureC, 29.0);
    EXPECT_EQ(reader.read().temperatureC, 29.0);
    EXPECT_EQ(env.smcOpens, 1);
}

// lidClosed is true only when AppleClamshellState is the boolean true. A missing entry, a missing
// key or the number 1 all read as open.
TEST_F(BatteryInfoReaderTest, LidFromTheRootDomainEntry) {
    EXPECT_FALSE(reader.lidClosed());
    source.entries["IOPMrootDomain"] = {};
    EXPECT_FALSE(reader.lidClosed());
    source.entries["IOPMrootDomain"] = {{"AppleClamshellState", 1}};
    EXPECT_FALSE(reader.lidClosed());
    source.entries["IOPMrootDomain"] = {{"AppleClamshellState", true}};
    EXPECT_TRUE(reader.lidClosed());
}

}  // namespace
}  // namespace orvano
