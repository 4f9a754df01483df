/*
 * Tests MacChargeLimit and macLimitBlocking. MacChargeLimit reads a charge limit from a property
 * list in XML or binary form, and ignores it when the file names a boot session other than the
 * current one. macLimitBlocking reports that limit only when it is what keeps a plugged-in battery
 * from charging. Fixtures come from the test data directory. FakeEnv supplies the file contents
 * and boot session that read() takes. The last test drives the property list decoder directly.
 */
#include "OrvanoCore/MacChargeLimit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "OrvanoCore/PropertyDictionary.hpp"
#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

// The boot session the fixtures were written in (scripts/make-plist-fixtures).
const std::string fixtureBoot = "5C0B8E2A-91F4-4D7E-A1B3-6F2D9C4E8A10";
// A session matching none of the fixtures, so limits written under fixtureBoot count as stale
// against it.
const std::string otherBoot = "11111111-2222-3333-4444-555555555555";

// Reads a fixture whole, as bytes. A missing file fails the test and yields empty text, which
// parse turns into no limit.
std::string fixture(const std::string& name) {
    std::ifstream file(std::string(ORVANO_TEST_DATA) + "/plist/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(MacChargeLimitParse, FixturesInBothEncodings) {
    struct Case {
        const char* name;
        std::optional<std::string> boot;
        std::optional<std::int64_t> expected;
    };
    // The fixture session in lower case, to show that session comparison ignores case.
    const std::string lowerBoot = "5c0b8e2a-91f4-4d7e-a1b3-6f2d9c4e8a10";
    // Fixtures with no session, or a session that is not text, still give 75 against otherBoot:
    // with nothing to compare, the limit is not treated as stale.
    const Case cases[] = {
        {"limits-80-90", fixtureBoot, 80},
        {"limits-80-90", lowerBoot, 80},            // case is ignored
        {"limits-80-90", std::nullopt, 80},         // session unknown: no test
        {"limits-80-90", otherBoot, std::nullopt},  // stale: an earlier boot
        {"terminated-80", fixtureBoot, 90},
        {"terminated-false-80", fixtureBoot, 80},
        {"only-0-and-100", fixtureBoot, std::nullopt},
        {"odd-limit-types", fixtureBoot, 85},  // "70", true and -5 skipped; 85.7 counts as 85
        {"no-boot-session", otherBoot, 75},
        {"boot-session-not-text", otherBoot, 75},
        {"policies-dictionary", fixtureBoot, std::nullopt},
        {"policies-not-a-list", fixtureBoot, std::nullopt},
        {"objects-not-array", fixtureBoot, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case runs against both encodings, which must give the same answer.
        for (const char* encoding : {".xml.plist", ".bin.plist"}) {
            const std::string name = std::string(c.name) + encoding;
            EXPECT_EQ(MacChargeLimit::parse(fixture(name), c.boot), c.expected)
                << name << " with boot " << c.boot.value_or("(none)");
        }
    }
}

TEST(MacChargeLimitParse, UnreadableInput) {
    const std::string xml = fixture("limits-80-90.xml.plist");
    const std::string bin = fixture("limits-80-90.bin.plist");
    // A top-level array is not the dictionary the reader looks for, so it yields no limit.
    EXPECT_EQ(MacChargeLimit::parse(fixture("top-level-array.xml.plist"), fixtureBoot),
              std::nullopt);
    EXPECT_EQ(MacChargeLimit::parse("", fixtureBoot), std::nullopt);
    EXPECT_EQ(MacChargeLimit::parse("not a property list", fixtureBoot), std::nullopt);
    // Cut short, neither encoding yields a limit or crashes. (The XML reader
    // forgives a missing "</plist>", so XML is cut before its last "</dict>".)
    const std::size_t xmlEnd = xml.rfind("</dict>");
    // XML prefixes are tried in steps of 7 bytes up to the last "</dict>"; each must yield no
    // limit.
    for (std::size_t length = 0; length < xmlEnd; length += 7) {
        EXPECT_EQ(MacChargeLimit::parse(xml.substr(0, length), fixtureBoot), std::nullopt)
            << "XML cut at " << length;
    }
    // Every binary prefix length is tried, byte by byte, since a cut can fall inside any offset or
    // object.
    for (std::size_t length = 0; length < bin.size(); ++length) {
        EXPECT_EQ(MacChargeLimit::parse(bin.substr(0, length), fixtureBoot), std::nullopt)
            << "binary cut at " << length;
    }
}

TEST(MacChargeLimitRead, GoesThroughTheFileAndBootSession) {
    FakeEnv env;
    // With no file at MacChargeLimit::path, read gives no limit.
    EXPECT_EQ(MacChargeLimit::read(env), std::nullopt);  // no file

    env.files[std::string(MacChargeLimit::path)] = fixture("limits-80-90.bin.plist");
    // With no boot session known, the limit is taken without a staleness check.
    EXPECT_EQ(MacChargeLimit::read(env), 80);  // session unknown
    env.boot = fixtureBoot;
    EXPECT_EQ(MacChargeLimit::read(env), 80);
    // The session text is cut at its first NUL, so the bytes after it don't spoil the match.
    env.boot = std::string(fixtureBoot) + std::string(1, '\0') + "trailing";
    EXPECT_EQ(MacChargeLimit::read(env), 80);  // the text ends at the first NUL
    env.boot = otherBoot;
    EXPECT_EQ(MacChargeLimit::read(env), std::nullopt);
}

TEST(MacLimitBlocking, AllConditionsMustHold) {
    struct Case {
        std::optional<std::int64_t> limit;
        std::int64_t target;
        std::optional<std::int64_t> percent;
        bool pluggedIn;
        bool charging;
        std::optional<std::int64_t> expected;
    };
    // A limit is reported only when plugged in and not charging, the target is above the limit (80
    // against 80 gives nothing), and a known percent is at least one below the limit: 79 reports,
    // 78 doesn't, 85 still does. The int64 minimum with percent 0 checks that comparing against
    // one below the limit does not overflow.
    const Case cases[] = {
        {80, 90, 79, true, false, 80},
        {80, 90, 85, true, false, 80},
        {80, 90, 78, true, false, std::nullopt},
        {80, 80, 79, true, false, std::nullopt},
        {80, 90, 79, true, true, std::nullopt},
        {80, 90, 79, false, false, std::nullopt},
        {std::nullopt, 90, 79, true, false, std::nullopt},
        {80, 90, std::nullopt, true, false, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), 90, 0, true, false,
         std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(macLimitBlocking(c.limit, c.target, c.percent, c.pluggedIn, c.charging),
                  c.expected)
            << c.limit.value_or(-1) << " " << c.target << " " << c.percent.value_or(-1) << " "
            << c.pluggedIn << c.charging;
    }
}

TEST(PropertyListDecoding, KindsAndNesting) {
    // Covers each kind the decoder yields: integer, real, boolean, string, base64 data (read here
    // as bytes 0, 1, 2), array and dictionary.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>n</key><integer>-5</integer>
<key>r</key><real>2.5</real>
<key>b</key><true/>
<key>s</key><string>text</string>
<key>d</key><data>AAEC</data>
<key>a</key><array><integer>1</integer><dict/></array>
</dict></plist>)";
    const auto value = parsePropertyList(xml);
    ASSERT_TRUE(value.has_value());
    const PropertyDictionary* top = value->asDictionary();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(findProperty(*top, "n")->asInt64(), -5);
    EXPECT_EQ(findProperty(*top, "r")->asDouble(), 2.5);
    // A real does not read as an integer, and a boolean does not count as a number.
    EXPECT_EQ(findProperty(*top, "r")->asInt64(), std::nullopt);
    EXPECT_EQ(findProperty(*top, "b")->asBool(), true);
    EXPECT_FALSE(findProperty(*top, "b")->isNumber());
    EXPECT_EQ(*findProperty(*top, "s")->asString(), "text");
    EXPECT_EQ(*findProperty(*top, "d")->asData(), (PropertyData{0, 1, 2}));
    ASSERT_NE(findProperty(*top, "a")->asList(), nullptr);
    EXPECT_EQ(findProperty(*top, "a")->asList()->size(), 2u);
    EXPECT_EQ(findProperty(*top, "missing"), nullptr);

    std::string deep;
    // Each loop runs maxPropertyListDepth + 2 times, one array past the limit, so parsing must
    // fail.
    for (int i = 0; i <= maxPropertyListDepth + 1; ++i) {
        deep += "<array>";
    }
    for (int i = 0; i <= maxPropertyListDepth + 1; ++i) {
        deep += "</array>";
    }
    EXPECT_FALSE(parsePropertyList("<plist version=\"1.0\">" + deep + "</plist>").has_value());
}

}  // namespace
}  // namespace orvano
