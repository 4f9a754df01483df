#include "OrvanoCore/InertText.hpp"

#include <cstdint>
#include <map>
#include <utility>

#include "OrvanoCore/Text.hpp"

namespace orvano {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

bool acts(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F)  // C0, DEL, C1
           || c == 0x061C                        // Arabic letter mark
           || c == 0x200E || c == 0x200F         // left-to-right and right-to-left marks
           || (c >= 0x202A && c <= 0x202E)       // embeddings and overrides
           || (c >= 0x2066 && c <= 0x2069)       // isolates
           || c == 0x2028 || c == 0x2029;        // line and paragraph separators
}

// Unicode's default-ignorable code points (DerivedCoreProperties.txt): drawn
// as nothing, so "Fire\u200Bfox" would look like "Firefox". The Hangul
// fillers among them are letters that render blank.
struct Range {
    std::uint32_t first;
    std::uint32_t last;
};
constexpr Range invisible[] = {
    {0x00AD, 0x00AD},    // soft hyphen
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x061C, 0x061C},    // Arabic letter mark
    {0x115F, 0x1160},    // Hangul choseong and jungseong fillers
    {0x17B4, 0x17B5},    // Khmer inherent vowels
    {0x180B, 0x180F},    // Mongolian variation selectors and vowel separator
    {0x200B, 0x200F},    // zero width space, non-joiner, joiner; direction marks
    {0x202A, 0x202E},    // embeddings and overrides
    {0x2060, 0x206F},    // word joiner, invisible operators, isolates
    {0x3164, 0x3164},    // Hangul filler
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFEFF, 0xFEFF},    // zero width no-break space (byte order mark)
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF0, 0xFFF8},    // reserved
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical beam and phrase controls
    {0xE0000, 0xE0FFF},  // tags and variation selectors supplement
};

bool invisibleCharacter(std::uint32_t c) {
    for (const auto& range : invisible) {
        if (c >= range.first && c <= range.last) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string inertName(std::string_view raw, std::size_t maximumBytes) {
    std::string result;
    std::size_t at = 0;
    while (at < raw.size()) {
        auto [codePoint, length] = decodeUtf8Front(raw.substr(at));
        std::string_view piece = replacement;
        if (length > 0 && !acts(codePoint) && !invisibleCharacter(codePoint)) {
            piece = raw.substr(at, length);
        }
        if (result.size() + piece.size() > maximumBytes) {
            break;
        }
        result += piece;
        at += length > 0 ? length : 1;
    }
    return result;
}

std::string markupEscaped(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            case '"':
                result += "&quot;";
                break;
            case '\'':
                result += "&apos;";
                break;
            default:
                result += c;
        }
    }
    return result;
}

void makeNamesInert(std::vector<EnergyBucket>& buckets) {
    for (auto& bucket : buckets) {
        std::map<std::string, double> inert;
        for (const auto& [name, wattHours] : bucket.wh) {
            inert[inertName(name)] += wattHours;
        }
        bucket.wh = std::move(inert);
    }
}

void makeNamesInert(std::vector<DrainEvent>& events) {
    for (auto& event : events) {
        for (auto& app : event.topApps) {
            app.name = inertName(app.name);
        }
    }
}

}  // namespace orvano
