#pragma once

// How a list shown as rows follows a new version of itself without being
// rebuilt: rows are keyed by identity (a rule's id, an application's name),
// so a row whose item is still there keeps its widget, and with it the
// keyboard focus and a screen reader's place. Pure: the page applies the
// answer to its widgets.

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace orvano {

struct KeyedChange {
    // Positions in the new list whose key was shown and whose contents differ.
    std::vector<std::size_t> updated;
    // Positions in the new list whose key was not shown, in order.
    std::vector<std::size_t> inserted;
    // Keys shown that the new list no longer has, in their shown order.
    std::vector<std::string> removed;
    // The keys kept appear in another order than they were shown in.
    bool reordered = false;

    bool empty() const {
        return updated.empty() && inserted.empty() && removed.empty() && !reordered;
    }
    bool operator==(const KeyedChange&) const = default;
};

// `key(row)` names a row; keys are unique within each list (a repeated key
// in `next` counts once, at its first position; later copies are ignored).
template <class Row, class Key>
KeyedChange keyedChange(const std::vector<Row>& shown, const std::vector<Row>& next, Key key) {
    std::map<std::string, std::size_t> before;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        before.emplace(key(shown[i]), i);
    }
    KeyedChange change;
    std::map<std::string, std::size_t> after;
    std::vector<std::size_t> keptOrder;  // shown positions of kept rows, in new order
    for (std::size_t i = 0; i < next.size(); ++i) {
        const std::string k = key(next[i]);
        if (!after.emplace(k, i).second) {
            continue;
        }
        auto it = before.find(k);
        if (it == before.end()) {
            change.inserted.push_back(i);
            continue;
        }
        keptOrder.push_back(it->second);
        if (!(shown[it->second] == next[i])) {
            change.updated.push_back(i);
        }
    }
    for (const auto& row : shown) {
        const std::string k = key(row);
        if (after.count(k) == 0) {
            change.removed.push_back(k);
        }
    }
    change.reordered = !std::is_sorted(keptOrder.begin(), keptOrder.end());
    return change;
}

}  // namespace orvano
