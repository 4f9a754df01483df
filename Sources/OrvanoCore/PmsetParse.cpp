/*
 * Finds the battery low-power setting in the power-management tool's "custom" listing. It walks
 * the text line by line and tracks whether the current section header is "Battery Power:". Inside
 * that section it reads the first well-formed "lowpowermode <integer>" line.
 */
#include "OrvanoCore/PmsetParse.hpp"

#include <vector>

namespace orvano {

namespace {

// Text of only spaces and tabs gives an empty view; otherwise both ends are cut, so "  a b\t"
// gives "a b".
std::string_view trimSpacesAndTabs(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Runs of spaces yield no empty pieces, so "lowpowermode  1" still splits into two parts; a tab is
// not a separator.
std::vector<std::string_view> spaceSeparated(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start < line.size()) {
        auto end = line.find(' ', start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        if (end > start) {
            result.push_back(line.substr(start, end - start));
        }
        start = end + 1;
    }
    return result;
}

// A decimal integer: an optional sign, then one or more digits, fitting in 64
// bits. Only whether it is zero matters to the caller.
std::optional<bool> isNonZeroInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned long long magnitude = 0;
    for (char character : text) {
        if (character < '0' || character > '9') {
            return std::nullopt;
        }
        auto digit = static_cast<unsigned long long>(character - '0');
        // Checked before multiplying so the magnitude never wraps; the ceiling is the magnitude of
        // the most negative 64-bit value.
        if (magnitude > (9223372036854775808ull - digit) / 10) {
            return std::nullopt;  // does not fit in 64 bits
        }
        magnitude = magnitude * 10 + digit;
    }
    return magnitude != 0;
}

}  // namespace

std::optional<bool> batteryLowPowerMode(std::string_view pmsetCustom) {
    bool inBattery = false;
    std::size_t start = 0;
    // The <= lets the text after the last newline be read too; a trailing newline only adds an
    // empty line.
    while (start <= pmsetCustom.size()) {
        auto end = pmsetCustom.find('\n', start);
        if (end == std::string_view::npos) {
            end = pmsetCustom.size();
        }
        auto raw = pmsetCustom.substr(start, end - start);
        start = end + 1;
        if (raw.empty()) {
            continue;
        }
        auto line = trimSpacesAndTabs(raw);
        // Any line ending in a colon opens a section, so a later header ends the battery section.
        if (!line.empty() && line.back() == ':') {
            inBattery = line == "Battery Power:";
            continue;
        }
        if (!inBattery) {
            continue;
        }
        auto parts = spaceSeparated(line);
        if (parts.size() == 2 && parts[0] == "lowpowermode") {
            // A malformed value such as "on" is passed over and later lines are still tried.
            if (auto on = isNonZeroInteger(parts[1])) {
                return on;
            }
        }
    }
    return std::nullopt;
}

}  // namespace orvano
