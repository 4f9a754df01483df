/*
 * Checks how appName and appBundlePath read an executable path. They give a display name and the
 * outermost ".app" bundle directory when one encloses the file. The file also checks JSON encoding
 * and decoding for ChargePoint and AppEnergy, including which members are optional.
 */
#include "OrvanoCore/EnergyGrouping.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

TEST(AppGrouping, NameAndBundleFollowTheOutermostBundle) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
        std::optional<std::string> bundle;
    };
    // A nested helper bundle maps to its outer app. A ".app" piece counts as a bundle only with
    // more path after it, even just a trailing slash. The suffix match is case-sensitive, so
    // ".APP" is no bundle and the name falls back to the last piece. Empty or all-slash paths give
    // nothing, and a relative path works.
    const Case cases[] = {
        {"/Applications/Mail.app/Contents/MacOS/Mail", "Mail", "/Applications/Mail.app"},
        {"/Applications/Big.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper", "Big",
         "/Applications/Big.app"},
        {"/usr/libexec/tool", "tool", std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"///", std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt},
        {"/Applications/Mail.app", "Mail", std::nullopt},
        {"/Applications/Mail.app/", "Mail", "/Applications/Mail.app"},
        {"/Applications/Mail.APP/Contents/MacOS/Mail", "Mail", std::nullopt},
        {"/Applications/Odd.APP/x/tool", "tool", std::nullopt},
        {"/.app/Contents/MacOS/x", "", "/.app"},
        {"Tool.app/Contents/MacOS/Tool", "Tool", "Tool.app"},
        {"//usr//bin//zsh//", "zsh", std::nullopt},
        // Pieces that merely contain "app" are no bundles.
        {"/x/app/y.appz/z", "z", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(appName(c.path), c.name);
        EXPECT_EQ(appBundlePath(c.path), c.bundle);
    }
}

TEST(ChargePointJson, AbsentMembersAreLeftOutAndNullReadsAsAbsent) {
    // Fields are date, percent, temperatureC and adapterWatts. The last two are optional and are
    // left out of the JSON when absent.
    const ChargePoint bare{Date{1000.5}, 80, std::nullopt, std::nullopt};
    const Json bareJson = toJson(bare);
    EXPECT_EQ(bareJson, Json::parse(R"({"date":1000.5,"percent":80})"));

    const ChargePoint full{Date{2000}, 55, 31.5, 96.0};
    EXPECT_EQ(*decodeJson<ChargePoint>(toJson(full)), full);

    auto withNull = decodeJsonText<ChargePoint>(
        R"({"date":1,"percent":3,"temperatureC":null,"adapterWatts":60})");
    ASSERT_TRUE(withNull.ok());
    EXPECT_EQ(*withNull, (ChargePoint{Date{1}, 3, std::nullopt, 60.0}));

    // Both date and percent are required, percent must be an integer, and a string temperature
    // fails.
    EXPECT_FALSE(decodeJsonText<ChargePoint>(R"({"date":1})").ok());
    EXPECT_FALSE(decodeJsonText<ChargePoint>(R"({"percent":1})").ok());
    EXPECT_FALSE(decodeJsonText<ChargePoint>(R"({"date":1,"percent":1.5})").ok());
    EXPECT_FALSE(
        decodeJsonText<ChargePoint>(R"({"date":1,"percent":1,"temperatureC":"hot"})").ok());
}

// AppEnergy needs both name and watts, and the name must be a string.
TEST(AppEnergyJson, BothMembersAreRequired) {
    const AppEnergy energy{"Mail", 1.25};
    EXPECT_EQ(toJson(energy), Json::parse(R"({"name":"Mail","watts":1.25})"));
    EXPECT_EQ(*decodeJson<AppEnergy>(toJson(energy)), energy);
    EXPECT_FALSE(decodeJsonText<AppEnergy>(R"({"name":"Mail"})").ok());
    EXPECT_FALSE(decodeJsonText<AppEnergy>(R"({"watts":1})").ok());
    EXPECT_FALSE(decodeJsonText<AppEnergy>(R"({"name":3,"watts":1})").ok());
}

}  // namespace
}  // namespace orvano
