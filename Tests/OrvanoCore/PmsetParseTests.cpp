/*
 * Tests batteryLowPowerMode, which reads the lowpowermode setting under the "Battery Power:"
 * header of a pmset listing. It returns true for a non-zero value, false for zero, and nothing
 * when no well-formed line is found in that section.
 */
#include "OrvanoCore/PmsetParse.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

TEST(BatteryLowPowerMode, ReadsTheBatterySectionOnly) {
    struct Case {
        const char* name;
        std::string listing;
        std::optional<bool> expected;
    };
    // The section starts at a header with exact case, which may be indented, and ends at the next
    // header such as "AC Power:". Malformed lines are skipped and the first well-formed one
    // decides: -1 then 0 gives true. A line must be exactly two words split by spaces. Edge tabs
    // are trimmed, but a tab between the words makes the line malformed. One sign is allowed, and
    // the value must fit 64 bits.
    const std::vector<Case> cases{
        {"on, several spaces", "Battery Power:\n lowpowermode         1\n", true},
        {"off", "Battery Power:\n lowpowermode 0\n", false},
        {"any non-zero is on", "Battery Power:\n lowpowermode 2\n", true},
        {"signed", "Battery Power:\n lowpowermode -1\n lowpowermode 0\n", true},
        {"plus zero", "Battery Power:\n lowpowermode +0\n", false},
        {"only under AC", "AC Power:\n lowpowermode 1\n", std::nullopt},
        {"AC section ends battery", "Battery Power:\n sleep 1\nAC Power:\n lowpowermode 1\n",
         std::nullopt},
        {"later section", "AC Power:\n lowpowermode 0\nBattery Power:\n lowpowermode 1\n", true},
        {"missing value then valid", "Battery Power:\n lowpowermode\n lowpowermode 1\n", true},
        {"word value then valid", "Battery Power:\n lowpowermode on\n lowpowermode 0\n", false},
        {"three words then valid", "Battery Power:\n lowpowermode 1 2\n lowpowermode 0\n", false},
        {"sign without digits", "Battery Power:\n lowpowermode -\n", std::nullopt},
        {"two signs", "Battery Power:\n lowpowermode +-1\n", std::nullopt},
        {"does not fit 64 bits", "Battery Power:\n lowpowermode 99999999999999999999\n",
         std::nullopt},
        {"before any header", " lowpowermode 1\nBattery Power:\n sleep 0\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"indented header", "   Battery Power:\n lowpowermode 1\n", true},
        {"tab-indented line", "Battery Power:\n\tlowpowermode 1\t\n", true},
        {"header case matters", "battery power:\n lowpowermode 1\n", std::nullopt},
        {"blank lines kept out", "Battery Power:\n\n\n lowpowermode 1", true},
        {"tab between words is no separator", "Battery Power:\n lowpowermode\t1\n", std::nullopt},
    };
    for (const auto& [name, listing, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(batteryLowPowerMode(listing), expected);
    }
}

TEST(BatteryLowPowerMode, RealListing) {
    // A listing with other settings around the entry and an AC section after it; the battery
    // section's 1 wins over the AC section's 0.
    const std::string listing =
        "Battery Power:\n"
        " Sleep On Power Button 1\n"
        " lowpowermode         1\n"
        " standby              1\n"
        " powernap             0\n"
        "AC Power:\n"
        " lowpowermode         0\n";
    EXPECT_EQ(batteryLowPowerMode(listing), true);
}

}  // namespace
}  // namespace orvano
