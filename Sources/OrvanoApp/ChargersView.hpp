#pragma once

// What the Chargers page shows: each adapter seen, with its rating and a
// verdict on it. Adapter names come from the hardware: plain text. Pure.

#include <string>
#include <vector>

#include "OrvanoCore/Charger.hpp"

namespace orvano {

struct ChargerRow {
    std::string id;  // the record's own key: one row per adapter
    std::string name;
    std::string details;   // "65 W rated · offers up to 65 W · connected 3 times"
    std::string lastSeen;  // "Last seen Sat 12 Dec, 12:01"
    std::string verdict;   // "Full speed", "Slow (under 30 W)", …
    bool slow = false;     // shown as a warning
    bool operator==(const ChargerRow&) const = default;
};

struct ChargersView {
    std::vector<ChargerRow> rows;  // most recently seen first
    std::string empty;             // "" when there are rows
    bool operator==(const ChargersView&) const = default;
};

// A verdict in words.
std::string verdictWords(const ChargerVerdict& verdict);

ChargersView chargersView(const std::vector<ChargerRecord>& records, double localOffsetSeconds);

}  // namespace orvano
