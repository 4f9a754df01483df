/*
 * Tests the JSON layer. parseJson limits nesting depth and refuses invalid UTF-8, trailing text
 * and empty input. readJson converts strictly to integers, unsigned integers and doubles. dumpJson
 * refuses non-finite numbers anywhere in a value. JsonObjectReader chains required, optional and
 * defaulted reads and reports an error afterwards. readJson returns an error that is empty on
 * success, which is why the tests check !error.
 */
#include "OrvanoCore/JsonCoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvano {
namespace {

TEST(JsonCoding, IntegersAreReadOnlyFromWholeNumbersInRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;  // absent: the read fails
    };
    // "80.0" and "8e1" are whole numbers in range, so both read as 80. Fractions, booleans,
    // strings and null fail. The int64 maximum reads exactly; one above it and 1e300 fail.
    const Case cases[] = {
        {"80", 80},
        {"-3", -3},
        {"80.0", 80},
        {"8e1", 80},
        {"80.5", std::nullopt},
        {"true", std::nullopt},
        {"\"80\"", std::nullopt},
        {"null", std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"1e300", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseJson(c.text);
        // Every text is valid JSON; only the conversion to an integer may fail.
        ASSERT_TRUE(parsed.ok());
        std::int64_t value = 0;
        auto error = readJson(*parsed, value);
        EXPECT_EQ(!error, c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(value, *c.expected);
        }
    }
}

TEST(JsonCoding, UnsignedIntegersRefuseNegativeValues) {
    std::uint64_t value = 0;
    // -1 is refused for an unsigned target. The full 64-bit unsigned maximum reads exactly.
    EXPECT_TRUE(readJson(*parseJson("-1"), value).has_value());
    EXPECT_FALSE(readJson(*parseJson("18446744073709551615"), value).has_value());
    EXPECT_EQ(value, std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonCoding, DoublesAcceptAnyNumberButNothingElse) {
    double value = 0;
    // An integer literal reads into a double; a string or a boolean does not.
    EXPECT_FALSE(readJson(*parseJson("40"), value).has_value());
    EXPECT_EQ(value, 40.0);
    EXPECT_TRUE(readJson(*parseJson("\"40\""), value).has_value());
    EXPECT_TRUE(readJson(*parseJson("false"), value).has_value());
}

TEST(JsonCoding, ParsingRefusesDeepNestingWithoutOverflowingTheStack) {
    // 65536 open brackets must be refused by the depth limit, not by running out of stack in
    // recursion.
    std::string deep(64 * 1024, '[');
    auto parsed = parseJson(deep);
    EXPECT_FALSE(parsed.ok());

    // maxJsonDepth - 1 nested arrays still parse, so the limit lies no lower than that.
    std::string shallow = std::string(maxJsonDepth - 1, '[') + std::string(maxJsonDepth - 1, ']');
    EXPECT_TRUE(parseJson(shallow).ok());
}

TEST(JsonCoding, ParsingRefusesInvalidUtf8AndTrailingGarbage) {
    // An invalid byte inside a string, text after a complete value, and empty input each fail.
    EXPECT_FALSE(parseJson("\"\xff\"").ok());
    EXPECT_FALSE(parseJson("{} x").ok());
    EXPECT_FALSE(parseJson("").ok());
}

TEST(JsonCoding, WritingRefusesNonFiniteNumbers) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        Json json = Json::object();
        // The bad number sits in an array inside an object, so the check has to reach nested
        // values.
        json["nested"] = Json::array({1, bad});
        EXPECT_FALSE(dumpJson(json).ok()) << bad;
    }
    // Finite numbers are written compactly, with no spaces.
    EXPECT_EQ(*dumpJson(Json{{"a", 1.5}}), "{\"a\":1.5}");
}

TEST(JsonCoding, ObjectReaderTellsMissingNullAndWrongTypeApart) {
    // The unread "extra" member shows that unknown members cause no error.
    auto json = *parseJson(R"({"a":1,"n":null,"s":"x","extra":true})");
    std::int64_t a = 0;
    std::optional<std::int64_t> n = 7;
    std::int64_t defaulted = 42;

    JsonObjectReader ok(json);
    // optional takes null as absent and resets n from 7. defaulted leaves 42 in place when the key
    // is missing.
    ok.required("a", a).optional("n", n).defaulted("missing", defaulted);
    EXPECT_FALSE(ok.error());
    EXPECT_EQ(a, 1);
    EXPECT_FALSE(n.has_value());
    EXPECT_EQ(defaulted, 42);

    JsonObjectReader missing(json);
    // required refuses a null member. The error description names the key in quotes.
    missing.required("n", a);
    ASSERT_TRUE(missing.error());
    EXPECT_NE(missing.error()->description.find("\"n\""), std::string::npos);

    JsonObjectReader wrongType(json);
    // defaulted still fails when the member is present with the wrong type.
    wrongType.defaulted("s", defaulted);
    EXPECT_TRUE(wrongType.error());

    // A reader over a non-object reports an error before any member is read.
    JsonObjectReader notObject(Json::array());
    EXPECT_TRUE(notObject.error());
}

}  // namespace
}  // namespace orvano
