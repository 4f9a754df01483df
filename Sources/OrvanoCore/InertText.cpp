#include "OrvanoCore/InertText.hpp"

#include <cstdint>
#include <map>
#include <utility>

namespace orvano {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// The character at the front of `text` and its length in bytes; length 0
// when the front is not a well-formed UTF-8 character.
std::pair<std::uint32_t, std::size_t> decodeFront(std::string_view text) {
    const auto lead = static_cast<std::uint8_t>(text[0]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return {0, 0};
    }
    if (text.size() < length) {
        return {0, 0};
    }
    for (std::size_t offset = 1; offset < length; ++offset) {
        const auto next = static_cast<std::uint8_t>(text[offset]);
        if ((next & 0xC0) != 0x80) {
            return {0, 0};
        }
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return {0, 0};
    }
    return {codePoint, length};
}

bool acts(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F)  // C0, DEL, C1
           || c == 0x061C                        // Arabic letter mark
           || c == 0x200E || c == 0x200F         // left-to-right and right-to-left marks
           || (c >= 0x202A && c <= 0x202E)       // embeddings and overrides
           || (c >= 0x2066 && c <= 0x2069)       // isolates
           || c == 0x2028 || c == 0x2029;        // line and paragraph separators
}

}  // namespace

std::string inertName(std::string_view raw, std::size_t maximumBytes) {
    std::string result;
    std::size_t at = 0;
    while (at < raw.size()) {
        auto [codePoint, length] = decodeFront(raw.substr(at));
        std::string_view piece = replacement;
        if (length > 0 && !acts(codePoint)) {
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
