#pragma once

// A 128-bit universally unique identifier. Written as the standard
// 36-character hyphenated text in upper case; read in either case.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4) identifier.
    static UUID random();
    // The identifier written as "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in hex
    // digits of either case; absent for anything else.
    static std::optional<UUID> parse(std::string_view text);
    // The hyphenated form in upper case.
    std::string text() const;

    auto operator<=>(const UUID&) const = default;
};

Json toJson(const UUID& uuid);
ReadError readJson(const Json& json, UUID& out);

}  // namespace orvano
