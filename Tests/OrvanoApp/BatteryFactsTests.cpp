// The battery's own figures on the Battery page, and its state beside what
// Orvano intends: a table of readings and the texts they give.

#include "OrvanoApp/BatteryFacts.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

// A discharging reading. -0.75 A at 12.0 V gives 9.0 W going out, 4600 of a 5000 design capacity
// gives 92 %, 31.4 °C shows as 31°C, and 135 minutes show as about 2 h 15 min left.
BatteryInfo onBattery() {
    BatteryInfo info;
    info.percent = 64;
    info.voltageV = 12.0;
    info.amperageA = -0.75;  // 9 W out
    info.avgTimeToEmpty = 135;
    info.temperatureC = 31.4;
    info.designCapacity = 5000;
    info.rawMaxCapacity = 4600;
    return info;
}

// Each case pairs a reading with the kernel's status word and checks all the facts at once. Empty
// texts are lines the page leaves out.
TEST(BatteryFacts, FiguresAsAPersonReadsThem) {
    struct Case {
        const char* name;
        BatteryInfo info;
        const char* status;
        BatteryFacts expected;
    };
    // At +1.0 A and 12.0 V the power reads 12.0 W going in. The time to empty is cleared, so
    // whatever time shows comes from elsewhere, and "*" accepts it.
    BatteryInfo charging = onBattery();
    charging.pluggedIn = true;
    charging.isCharging = true;
    charging.amperageA = 1.0;
    charging.avgTimeToEmpty.reset();
    // Only a charge is known, so beside the first field and the percentage, only the status word
    // can show, and only when the page knows the word.
    BatteryInfo bare;
    bare.percent = 78;
    const Case cases[] = {
        {"on battery",
         onBattery(),
         "Discharging",
         {true, 64, "Discharging", "9.0 W going out", "About 2 h 15 min left", "31°C",
          "92\u202F% of its original capacity"}},
        {"charging",
         charging,
         "Charging",
         {true, 64, "Charging", "12.0 W going in", "*", "31°C",
          "92\u202F% of its original capacity"}},
        {"held: only the charge and the kernel's word",
         bare,
         "Not charging",
         {true, 78, "Not charging", "", "", "", ""}},
        {"a word the page does not know says nothing",
         bare,
         "Unknown",
         {true, 78, "", "", "", "", ""}},
        {"no battery", BatteryInfo{}, "", {}},
    };
    for (const auto& c : cases) {
        // The unit and the final argument are the same for every case, so only the reading and the
        // status word vary.
        BatteryFacts facts = batteryFacts(c.info, c.status, TemperatureUnit::celsius, 80);
        // The time's wording is the core's (TimeEstimate); "*" takes any.
        if (c.expected.time != "*") {
            // Only whether a time shows is checked, not its words. The time is then overwritten
            // with the expected one so that the whole struct can compare.
            EXPECT_EQ(facts.time.empty(), c.expected.time.empty()) << c.name << ": " << facts.time;
        }
        facts.time = c.expected.time;
        EXPECT_EQ(facts, c.expected) << c.name;
    }
}

// A sentence of its own appears only when the kernel says "Not charging" while the agent holds or
// allows charging outside a session. Every other case returns the intent text it was given.
TEST(BatteryFacts, StateBesideIntent) {
    AgentProperties held;
    held.helperStatus = "holding";
    held.limitInForce = 80;
    AgentProperties charging = held;
    charging.helperStatus = "charging";
    AgentProperties topUp = held;
    topUp.session = "topUp";
    BatteryFacts notCharging{true, 78, "Not charging", "", "", "", ""};
    BatteryFacts isCharging{true, 78, "Charging", "", "", "", ""};
    struct Case {
        const char* name;
        BatteryFacts facts;
        std::optional<AgentProperties> agent;
        std::string expected;
    };
    const Case cases[] = {
        {"held", notCharging, held, "Not charging — held at 80\u202F%"},
        {"Orvano lets it charge, the battery waits", notCharging, charging,
         "Not charging — allowed to charge to 80\u202F%"},
        {"both say charging", isCharging, charging, "intent"},
        {"a session has its own sentence", notCharging, topUp, "intent"},
        {"no agent", notCharging, std::nullopt, "intent"},
        {"the kernel says nothing", BatteryFacts{}, held, "intent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stateBesideIntent(c.facts, c.agent, "intent"), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvano
