/*
 * Tests the text helpers: trimming whitespace, strict parsing of whole and decimal numbers, and
 * checking UTF-8.
 */
#include "OrvanoCore/Text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace orvano {
namespace {

// The number parsers take the text exactly as given: surrounding whitespace, a plus sign, a
// suffix, inf and nan all fail. 9223372036854775808 is one past the int64 maximum, so it fails as
// a whole number but still parses as a double. trimmed strips spaces, tabs and newlines from both
// ends.
TEST(Text, TrimmedAndNumbers) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
        std::optional<std::int64_t> whole;
        std::optional<double> decimal;
    };
    const std::vector<Case> cases{
        {"80\n", "80", std::nullopt, std::nullopt},  // numbers are never trimmed implicitly
        {"80", "80", 80, 80.0},
        {"-12", "-12", -12, -12.0},
        {" \t 7 \n", "7", std::nullopt, std::nullopt},
        {"40.5", "40.5", std::nullopt, 40.5},
        {"+5", "+5", std::nullopt, std::nullopt},
        {"", "", std::nullopt, std::nullopt},
        {"\n\n", "", std::nullopt, std::nullopt},
        {"9223372036854775808", "9223372036854775808", std::nullopt, 9223372036854775808.0},
        {"80%", "80%", std::nullopt, std::nullopt},
        {"inf", "inf", std::nullopt, std::nullopt},
        {"nan", "nan", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimmed(c.text), c.trimmed);
        EXPECT_EQ(wholeNumber(c.text), c.whole);
        EXPECT_EQ(decimalNumber(c.text), c.decimal);
    }
}

// Only complete, shortest-form sequences are accepted: truncated, overlong, surrogate and
// above-maximum encodings and invalid lead bytes are rejected.
TEST(Text, IsValidUTF8AcceptsWellFormedOnly) {
    EXPECT_TRUE(isValidUTF8(""));
    EXPECT_TRUE(isValidUTF8("plain ascii"));
    EXPECT_TRUE(isValidUTF8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x8B"));
    EXPECT_FALSE(isValidUTF8("\xFF\xFE"));
    EXPECT_FALSE(isValidUTF8("\xC3"));              // cut short
    EXPECT_FALSE(isValidUTF8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUTF8("\xF4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
}  // namespace orvano
