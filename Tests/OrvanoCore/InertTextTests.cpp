/*
 * Tests inertName, which turns process names from another user into bounded, printable, valid
 * UTF-8, and markupEscaped. Also tests makeNamesInert, which applies inertName to the names in
 * loaded records and merges entries whose cleaned names collide. Each table case checks four
 * things: the exact result, the byte limit inertNameMaximumBytes, valid UTF-8, and that a second
 * pass changes nothing.
 */
#include "OrvanoCore/InertText.hpp"

#include <gtest/gtest.h>

#include "OrvanoCore/Text.hpp"

namespace orvano {
namespace {

// The UTF-8 bytes of U+FFFD, the replacement that appears where a character or byte is refused.
const std::string fffd = "\xEF\xBF\xBD";

// Builds long inputs and expected outputs by repetition, for example 50'000 copies of a two-byte
// character.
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
    // One case: a label for failure messages, the raw name, and the text inertName must make of
    // it.
    struct Case {
        const char* what;
        std::string raw;
        std::string inert;
    };
    // A control character that is valid UTF-8, such as the two-byte C1 CSI, becomes one
    // replacement. An invalid sequence gets one replacement per byte: the three-byte surrogate
    // gives three, the cut-short tail gives two. Length is cut to 64 bytes without splitting a
    // character: 63 'a' plus a two-byte character keeps only the 63 'a'. Two-byte characters fit
    // 32 times. Each escape byte grows to three replacement bytes, so 21 fit (63 bytes) and a 22nd
    // would need 66.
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
        // Applying inertName to its own output must change nothing, so cleaning a name twice is
        // harmless.
        EXPECT_EQ(inertName(inert), inert) << c.what << ": not idempotent";
    }
    // The optional second argument sets a smaller byte limit: "abcdef" limited to 4 bytes keeps
    // "abcd".
    EXPECT_EQ(inertName("abcdef", 4), "abcd");
}

// Characters that draw as nothing, so a name that holds one looks like
// another: each becomes U+FFFD, visibly. Visible neighbours stay.
TEST(InertName, InvisibleCharactersBecomeVisible) {
    struct Case {
        const char* what;
        std::string utf8;
        bool replaced;
    };
    // Each listed character sits between visible text. The visible cases lie just past replaced
    // ranges, such as U+FFA1 after U+FFA0 and U+E1000 after U+E0FFF. They pin where each range
    // ends.
    const Case cases[] = {
        {"soft hyphen U+00AD", "\xC2\xAD", true},
        {"combining grapheme joiner U+034F", "\xCD\x8F", true},
        {"Hangul choseong filler U+115F", "\xE1\x85\x9F", true},
        {"Hangul jungseong filler U+1160", "\xE1\x85\xA0", true},
        {"Mongolian vowel separator U+180E", "\xE1\xA0\x8E", true},
        {"zero width space U+200B", "\xE2\x80\x8B", true},
        {"zero width joiner U+200D", "\xE2\x80\x8D", true},
        {"word joiner U+2060", "\xE2\x81\xA0", true},
        {"invisible plus U+2064", "\xE2\x81\xA4", true},
        {"nominal digit shapes U+206F", "\xE2\x81\xAF", true},
        {"Hangul filler U+3164", "\xE3\x85\xA4", true},
        {"variation selector-16 U+FE0F", "\xEF\xB8\x8F", true},
        {"zero width no-break space U+FEFF", "\xEF\xBB\xBF", true},
        {"halfwidth Hangul filler U+FFA0", "\xEF\xBE\xA0", true},
        {"musical begin beam U+1D173", "\xF0\x9D\x85\xB3", true},
        {"tag latin small a U+E0061", "\xF3\xA0\x81\xA1", true},
        {"variation selector-256 U+E01EF", "\xF3\xA0\x87\xAF", true},
        {"last of the tag block U+E0FFF", "\xF3\xA0\xBF\xBF", true},
        {"visible: no-break space U+00A0", "\xC2\xA0", false},
        {"visible: Hangul syllable ga U+AC00", "\xEA\xB0\x80", false},
        {"visible: hyphen U+2010", "\xE2\x80\x90", false},
        {"visible: halfwidth Hangul ga U+FFA1", "\xEF\xBE\xA1", false},
        {"visible: after the tags U+E1000", "\xF3\xA1\x80\x80", false},
    };
    for (const auto& c : cases) {
        // The surrounding "Fire" and "fox" show that only the invisible character itself is
        // replaced.
        const std::string inert = inertName("Fire" + c.utf8 + "fox");
        EXPECT_EQ(inert, "Fire" + (c.replaced ? fffd : c.utf8) + "fox") << c.what;
        EXPECT_EQ(inertName(inert), inert) << c.what << ": not idempotent";
    }
}

TEST(MarkupEscaped, EveryMarkupCharacterBecomesAnEntity) {
    // All five of <, >, &, " and ' become entities. Text without them passes through unchanged.
    EXPECT_EQ(markupEscaped("<b>Tom & \"Jerry's\"</b>"),
              "&lt;b&gt;Tom &amp; &quot;Jerry&apos;s&quot;&lt;/b&gt;");
    EXPECT_EQ(markupEscaped("plain 20 W"), "plain 20 W");
}

TEST(MakeNamesInert, LoadedRecordsShowInertNamesAddedTogether) {
    // "a\x1B" and "a\x07" both clean to "a" plus a replacement. Their values 1.0 and 2.0 are
    // summed to 3.0 under that one key, while "b" stays apart.
    std::vector<EnergyBucket> buckets{{Date{0}, 60, {{"a\x1B", 1.0}, {"a\x07", 2.0}, {"b", 4.0}}}};
    makeNamesInert(buckets);
    EXPECT_EQ(buckets[0].wh, (std::map<std::string, double>{{"a" + fffd, 3.0}, {"b", 4.0}}));

    std::vector<DrainEvent> events(1);
    // A 1001-byte name ending in a newline is cut to 64 bytes, so the newline's replacement never
    // appears.
    events[0].topApps = {{std::string(1000, 'x') + "\n", 2.0}};
    makeNamesInert(events);
    EXPECT_EQ(events[0].topApps[0].name, std::string(64, 'x'));
}

}  // namespace
}  // namespace orvano
