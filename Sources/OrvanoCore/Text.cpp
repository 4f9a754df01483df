/*
 * Whitespace splitting, strict number parsing and a UTF-8 validator built on a one-character
 * decoder, all over string views. trimmed and words return views into the caller's text, so they
 * are valid only as long as that text is. Both number parsers use std::from_chars, which ignores
 * the locale, and reject partial matches by requiring that the whole text be consumed. isValidUTF8
 * walks the text by the lengths decodeUtf8Front reports and stops at the first zero.
 */
#include "OrvanoCore/Text.hpp"

#include <charconv>
#include <cmath>

namespace orvano {

std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) {
        return {};
    }
    // The last search cannot fail, since a non-blank character exists; "  ab \n" gives first 2,
    // last 3, length 2.
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (true) {
        start = text.find_first_not_of(" \t\n", start);
        if (start == std::string_view::npos) {
            return result;
        }
        auto end = text.find_first_of(" \t\n", start);
        // For the last word end is npos; substr clamps the count, so the view runs to the text's
        // end.
        result.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return result;
        }
        start = end;
    }
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // A leading '+' or space makes from_chars fail, and a value too large for 64 bits yields
    // result_out_of_range.
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> decimalNumber(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars accepts "inf" and "nan", so isfinite is what rejects them.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::pair<std::uint32_t, std::size_t> decodeUtf8Front(std::string_view text) {
    // Precondition: text is not empty, since text[0] is read unchecked.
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
        // A continuation byte (10xxxxxx) or a byte of 0xF8 and above cannot start a character.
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
    // Indexed by length, this rejects overlong forms: C0 80 decodes to 0, below 0x80, and fails.
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return {0, 0};
    }
    return {codePoint, length};
}

bool isValidUTF8(std::string_view text) {
    while (!text.empty()) {
        // A zero length marks a malformed character; empty text passes as valid.
        const std::size_t length = decodeUtf8Front(text).second;
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace orvano
