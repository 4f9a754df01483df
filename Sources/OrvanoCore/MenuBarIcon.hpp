#pragma once

// The status item's look for a charging status and battery level.

#include <cstdint>
#include <optional>
#include <string>

#include "OrvanoCore/Models.hpp"

namespace orvano {

struct MenuBarIcon {
    enum class Tint { plain, green, orange };

    std::string symbol;  // system symbol name
    Tint tint = Tint::plain;
    bool showsPlug = false;  // plug badge beside the symbol

    bool operator==(const MenuBarIcon&) const = default;
};

MenuBarIcon menuBarIcon(ChargeStatus status, std::optional<std::int64_t> percent);

}  // namespace orvano
