/*
 * Rewrites an Error's description when it holds the JSON library's "[json.exception." text: what
 * comes before is kept as a head, the library text is reduced to plain words, and the two are
 * joined.
 */
#include "OrvanoApp/OwnWords.hpp"

#include <string_view>

namespace orvano {

namespace {

// "[json.exception.parse_error.101] parse error at line 2, column 1: syntax
// error …" becomes "not well-formed JSON at line 2, column 1".
std::string plainJsonWords(std::string_view library) {
    if (library.starts_with("[json.exception.parse_error")) {
        const auto at = library.find(" at line ");
        const auto colon = at == std::string_view::npos ? at : library.find(':', at);
        std::string plain = "not well-formed JSON";
        if (colon != std::string_view::npos) {
            plain += library.substr(at, colon - at);
        }
        return plain;
    }
    const auto close = library.find("] ");
    // Any other library message loses everything up to its first "] ".
    return std::string(close == std::string_view::npos ? library : library.substr(close + 2));
}

}  // namespace

std::string ownWords(const Error& error) {
    const std::string& text = error.description;
    const auto library = text.find("[json.exception.");
    if (library == std::string::npos) {
        return text;
    }
    const std::string plain = plainJsonWords(std::string_view(text).substr(library));
    std::string head = text.substr(0, library);
    // Trailing spaces and colons go, so "X: " joins as "X: plain words.".
    while (!head.empty() && (head.back() == ' ' || head.back() == ':')) {
        head.pop_back();
    }
    return head.empty() ? plain : head + ": " + plain + ".";
}

}  // namespace orvano
