// The text of `orvanoctl battery` from one battery reading.

#include "orvanoctl/BatteryReport.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

// A laptop on the adapter, charging at 2 A towards an 80 % limit.
BatteryInfo charging() {
    BatteryInfo info;
    info.percent = 62;
    info.temperatureC = 31.0;
    info.pluggedIn = true;
    info.isCharging = true;
    info.cycleCount = 312;
    info.designCapacity = 5000;
    info.rawMaxCapacity = 4600;
    info.voltageV = 12.4;
    info.amperageA = 2.0;
    info.avgTimeToFull = 50;
    info.nominalCapacity = 4600;
    info.cellCapacitiesMAh = {4600, 4580, 4610};
    return info;
}

// Matches the given text followed by a newline, so the match must end a line; it does not check
// that the match also starts one.
bool hasLine(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

// Worked numbers: health is 4600 of 5000 mAh, which is 92%. The cell capacities lie 30 mAh apart
// (4580 to 4610), shown as 0.7%. No system limit is given, so no "System limit" line appears.
TEST(BatteryReport, ShowsEveryFigureTheBatteryReports) {
    ChargerInfo charger;
    charger.watts = 65;
    BatteryReportInput input{charging(), charger, std::nullopt, 80, TemperatureUnit::celsius};
    std::string text = describeBattery(input);
    EXPECT_TRUE(hasLine(text, "Charge: 62%, charging")) << text;
    EXPECT_TRUE(hasLine(text, "Health: 92% (4600 of 5000 mAh)")) << text;
    EXPECT_TRUE(hasLine(text, "Cycle count: 312")) << text;
    EXPECT_TRUE(hasLine(text, "Time: 80% in 25 min")) << text;
    EXPECT_TRUE(hasLine(text, "Cells: Wearing evenly (capacities 0.7% apart)")) << text;
    EXPECT_TRUE(hasLine(text, "Temperature: 31°C")) << text;
    EXPECT_TRUE(hasLine(text, "Charger: 65 W: charging at full speed")) << text;
    EXPECT_EQ(text.find("System limit"), std::string::npos) << text;
}

// 31°C becomes 31 × 9/5 + 32 = 87.8°F, shown rounded as 88°F.
TEST(BatteryReport, TemperatureInTheUnitAsked) {
    BatteryReportInput input{charging(), std::nullopt, std::nullopt, 80,
                             TemperatureUnit::fahrenheit};
    std::string text = describeBattery(input);
    EXPECT_TRUE(hasLine(text, "Temperature: 88°F")) << text;
}

// A reading with only a percent gives the single charge line. When no percent is set, the charge
// shows as "unknown", and being plugged in without charging reads "plugged in, not charging".
TEST(BatteryReport, FiguresTheBatteryDoesNotReportAreLeftOut) {
    BatteryInfo bare;
    bare.percent = 40;
    std::string text = describeBattery({bare, std::nullopt, std::nullopt, 80, {}});
    EXPECT_EQ(text, "Charge: 40%, on battery\n");

    BatteryInfo unknown;
    unknown.pluggedIn = true;
    EXPECT_EQ(describeBattery({unknown, std::nullopt, std::nullopt, 80, {}}),
              "Charge: unknown, plugged in, not charging\n");
}

// The system limit line appears only when the limit (60) is at or below the user's limit (80) and
// the battery sits at it without charging. A limit of 90 or a battery still charging at 50% leaves
// the line out.
TEST(BatteryReport, TheSystemLimitIsShownOnlyWhileItHoldsTheBattery) {
    BatteryInfo held;
    held.percent = 60;
    held.pluggedIn = true;
    std::string text = describeBattery({held, std::nullopt, 60, 80, {}});
    EXPECT_TRUE(hasLine(text,
                        "System limit: 60%: the operating system, not Orvano, stops "
                        "charging here"))
        << text;
    // Above the user's own limit it holds nothing back.
    EXPECT_EQ(describeBattery({held, std::nullopt, 90, 80, {}}).find("System limit"),
              std::string::npos);
    // Still charging towards it: not holding yet.
    BatteryInfo climbing = held;
    climbing.percent = 50;
    climbing.isCharging = true;
    EXPECT_EQ(describeBattery({climbing, std::nullopt, 60, 80, {}}).find("System limit"),
              std::string::npos);
}

// The charger line needs both a plugged-in battery and charger details, and it gives the name
// before the wattage. Without either of them the line is left out.
TEST(BatteryReport, TheChargerVerdictNeedsTheAdapterAndItsDetails) {
    ChargerInfo slow;
    slow.name = "USB-C charger";
    slow.watts = 18;
    BatteryInfo plugged = charging();
    std::string text = describeBattery({plugged, slow, std::nullopt, 80, {}});
    EXPECT_TRUE(hasLine(text, "Charger: USB-C charger, 18 W: a slow charger")) << text;

    BatteryInfo unplugged = charging();
    unplugged.pluggedIn = false;
    unplugged.isCharging = false;
    EXPECT_EQ(describeBattery({unplugged, slow, std::nullopt, 80, {}}).find("Charger"),
              std::string::npos);
    EXPECT_EQ(describeBattery({plugged, std::nullopt, std::nullopt, 80, {}}).find("Charger"),
              std::string::npos);
}

}  // namespace
}  // namespace orvano
