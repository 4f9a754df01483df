#pragma once

// Small text utilities shared by every layer: trimming attribute files and
// arguments, strict whole and decimal numbers (locale-free), UTF-8 checking.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvano {

// `text` without leading and trailing spaces, tabs and line feeds.
std::string_view trimmed(std::string_view text);

// The words of `text`, split at spaces, tabs and line feeds (views into it).
std::vector<std::string_view> words(std::string_view text);

// The whole of `text` as a signed decimal integer (no sign '+', no spaces, no
// fraction); absent when anything else is there or it does not fit 64 bits.
std::optional<std::int64_t> wholeNumber(std::string_view text);

// The whole of `text` as a finite decimal number ("40.5"), whatever the
// process locale; absent otherwise.
std::optional<double> decimalNumber(std::string_view text);

// The character at the front of `text` (not empty) and its length in bytes;
// length 0 when the front is not a well-formed UTF-8 character (overlong,
// a surrogate, past U+10FFFF, cut short).
std::pair<std::uint32_t, std::size_t> decodeUtf8Front(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool isValidUTF8(std::string_view text);

}  // namespace orvano
