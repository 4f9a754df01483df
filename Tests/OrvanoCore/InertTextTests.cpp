#include "OrvanoCore/InertText.hpp"

#include <gtest/gtest.h>

#include "OrvanoCore/Text.hpp"

namespace orvano {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

std::string times(std::string_view piece, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) {
        result += piece;
    }
    return result;
}

// Names another user's process can carry, and what is kept of each.
TEST(InertName, HostileNamesBecomeBoundedPrintableUtf8) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string raw;
        std::string inert;
    };
    const Case cases[] = {
        {"plain", "firefox", "firefox"},
        {"the system's share", std::string(systemShareName), std::string(systemShareName)},
        {"accents and CJK", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
         "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"markup stays text (escaped where markup is read)", "<b>&amp;</b>", "<b>&amp;</b>"},
        {"terminal colour", "\x1B[31mred\x1B[0m", fffd + "[31mred" + fffd + "[0m"},
        {"terminal title (OSC ... BEL)", "\x1B]0;owned\x07", fffd + "]0;owned" + fffd},
        {"C1 CSI",
         "a\xC2\x9B"
         "2Jb",
         "a" + fffd + "2Jb"},
        {"newline, carriage return, tab", "one\ntwo\rthree\tfour",
         "one" + fffd + "two" + fffd + "three" + fffd + "four"},
        {"NUL and DEL", "a\0b\x7F"s, "a" + fffd + "b" + fffd},
        {"right-to-left override",
         "gpj.\xE2\x80\xAE"
         "exe",
         "gpj." + fffd + "exe"},
        {"not UTF-8", "\xFF\xFE", fffd + fffd},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"cut short", "ok\xE6\x97", "ok" + fffd + fffd},
        {"100 KB", std::string(100'000, 'a'), std::string(64, 'a')},
        {"cut on a character boundary", std::string(63, 'a') + "\xC3\xA9", std::string(63, 'a')},
        {"100 KB of two-byte characters", times("\xC3\xA9", 50'000), times("\xC3\xA9", 32)},
        {"100 KB of escapes", std::string(100'000, '\x1B'), times(fffd, 21)},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        const std::string inert = inertName(c.raw);
        EXPECT_EQ(inert, c.inert) << c.what;
        EXPECT_LE(inert.size(), inertNameMaximumBytes) << c.what;
        EXPECT_TRUE(isValidUTF8(inert)) << c.what;
        EXPECT_EQ(inertName(inert), inert) << c.what << ": not idempotent";
    }
    EXPECT_EQ(inertName("abcdef", 4), "abcd");
}

TEST(MarkupEscaped, EveryMarkupCharacterBecomesAnEntity) {
    EXPECT_EQ(markupEscaped("<b>Tom & \"Jerry's\"</b>"),
              "&lt;b&gt;Tom &amp; &quot;Jerry&apos;s&quot;&lt;/b&gt;");
    EXPECT_EQ(markupEscaped("plain 20 W"), "plain 20 W");
}

TEST(MakeNamesInert, LoadedRecordsShowInertNamesAddedTogether) {
    std::vector<EnergyBucket> buckets{{Date{0}, 60, {{"a\x1B", 1.0}, {"a\x07", 2.0}, {"b", 4.0}}}};
    makeNamesInert(buckets);
    EXPECT_EQ(buckets[0].wh, (std::map<std::string, double>{{"a" + fffd, 3.0}, {"b", 4.0}}));

    std::vector<DrainEvent> events(1);
    events[0].topApps = {{std::string(1000, 'x') + "\n", 2.0}};
    makeNamesInert(events);
    EXPECT_EQ(events[0].topApps[0].name, std::string(64, 'x'));
}

}  // namespace
}  // namespace orvano
