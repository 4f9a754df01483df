/*
 * Turns property-list bytes into an owned tree of PropertyValue variants. parsePropertyList first
 * scans binary lists for dictionary keys holding a NUL and refuses those lists. It then parses
 * with libplist and copies the node tree recursively through convert into strings, vectors and
 * maps before the libplist tree is freed. The PropertyValue accessors read one alternative back,
 * with asInt64 and asDouble converting between the numeric ones, and findProperty looks a key up
 * in a dictionary.
 */
#include "OrvanoCore/PropertyDictionary.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace orvano {

bool PropertyValue::isNumber() const {
    return std::holds_alternative<std::int64_t>(storage) ||
           std::holds_alternative<std::uint64_t>(storage) ||
           std::holds_alternative<double>(storage);
}

// Only the integer alternatives convert; a uint64 above the int64 maximum, or any double, gives
// nothing.
std::optional<std::int64_t> PropertyValue::asInt64() const {
    if (const auto* value = std::get_if<std::int64_t>(&storage)) {
        return *value;
    }
    if (const auto* value = std::get_if<std::uint64_t>(&storage)) {
        if (*value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*value);
        }
    }
    return std::nullopt;
}

// Every numeric alternative converts; integers beyond 2^53 may lose precision as a double.
std::optional<double> PropertyValue::asDouble() const {
    if (const auto* value = std::get_if<std::int64_t>(&storage)) {
        return static_cast<double>(*value);
    }
    if (const auto* value = std::get_if<std::uint64_t>(&storage)) {
        return static_cast<double>(*value);
    }
    if (const auto* value = std::get_if<double>(&storage)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<bool> PropertyValue::asBool() const {
    if (const auto* value = std::get_if<bool>(&storage)) {
        return *value;
    }
    return std::nullopt;
}

// The pointer accessors return null for any other alternative, and the pointer stays valid only
// while this value keeps that alternative.
const std::string* PropertyValue::asString() const {
    return std::get_if<std::string>(&storage);
}

const PropertyData* PropertyValue::asData() const {
    return std::get_if<PropertyData>(&storage);
}

const PropertyList* PropertyValue::asList() const {
    return std::get_if<PropertyList>(&storage);
}

const PropertyDictionary* PropertyValue::asDictionary() const {
    return std::get_if<PropertyDictionary>(&storage);
}

// Returns a pointer into the dictionary, or nullptr when the key is absent; the pointer is valid
// while that entry remains.
const PropertyValue* findProperty(const PropertyDictionary& dictionary, std::string_view key) {
    auto found = dictionary.find(std::string(key));
    return found == dictionary.end() ? nullptr : &found->second;
}

namespace {

// ---- Binary lists whose dictionary keys hold a NUL -------------------------
//
// libplist aborts the process (a failed assert) on any read of a dictionary key
// that holds a NUL character, and its binary reader makes such a key from a
// UTF-16 key string with a U+0000 in it (ASCII keys it cuts at the NUL). No
// genuine list has one, so the bytes are scanned for them first and the list
// refused. The scan reads only the offset table, dictionary
// objects and their key strings; whatever it cannot make sense of it skips,
// leaving the verdict on that to libplist. Each object is looked at once, so the
// work is linear in the size of the input.

std::optional<std::uint64_t> bigEndian(std::string_view bytes, std::uint64_t offset,
                                       std::uint64_t width) {
    // The offset is checked before the subtraction so bytes.size() - offset cannot wrap. Example:
    // bytes 01 02 read at offset 0 with width 2 give 258.
    if (width == 0 || width > 8 || offset > bytes.size() || width > bytes.size() - offset) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    }
    return value;
}

struct BinaryObject {
    unsigned type = 0;  // high nibble of the marker byte
    std::uint64_t count = 0;
    std::uint64_t contentOffset = 0;
};

std::optional<BinaryObject> binaryObject(std::string_view bytes, std::uint64_t offset) {
    if (offset >= bytes.size()) {
        return std::nullopt;
    }
    const auto marker = static_cast<std::uint8_t>(bytes[offset]);
    // The low nibble is the count unless it is 0x0F. Example: marker 0xDF followed by 0x11 and
    // bytes 00 20 gives type 0xD0, count 32 and content at offset + 4.
    BinaryObject object{marker & 0xF0u, marker & 0x0Fu, offset + 1};
    if (object.count == 0x0F) {  // the count follows as an integer object
        if (offset + 1 >= bytes.size()) {
            return std::nullopt;
        }
        const auto intMarker = static_cast<std::uint8_t>(bytes[offset + 1]);
        // Only an integer marker of width 1, 2, 4 or 8 bytes is accepted; anything else leaves the
        // object unreadable to the scan.
        if ((intMarker & 0xF0u) != 0x10 || (intMarker & 0x0Fu) > 3) {
            return std::nullopt;
        }
        const std::uint64_t width = std::uint64_t{1} << (intMarker & 0x0Fu);
        const auto count = bigEndian(bytes, offset + 2, width);
        if (!count) {
            return std::nullopt;
        }
        object.count = *count;
        object.contentOffset = offset + 2 + width;
    }
    return object;
}

// A UTF-16 string object (big-endian code units) with a U+0000 in it.
bool utf16HoldsNul(std::string_view bytes, const BinaryObject& object) {
    // Dividing the remaining size by 2, rather than doubling count, keeps the bound check from
    // overflowing and keeps every pair read below in range.
    if (object.type != 0x60 || object.contentOffset > bytes.size() ||
        object.count > (bytes.size() - object.contentOffset) / 2) {
        return false;
    }
    for (std::uint64_t i = 0; i < object.count; ++i) {
        const std::uint64_t at = object.contentOffset + 2 * i;
        if (bytes[at] == '\0' && bytes[at + 1] == '\0') {
            return true;
        }
    }
    return false;
}

bool binaryListHasNulKey(std::string_view bytes) {
    constexpr std::uint64_t trailerSize = 32;
    // Input shorter than 40 bytes or not starting with "bplist" is not scanned and is left to
    // libplist.
    if (bytes.size() < 8 + trailerSize || bytes.substr(0, 6) != "bplist") {
        return false;
    }
    // The last 32 bytes hold the width of table offsets, the width of object references, the
    // object count and the table's start.
    const std::uint64_t trailer = bytes.size() - trailerSize;
    const std::uint64_t offsetWidth = static_cast<std::uint8_t>(bytes[trailer + 6]);
    const std::uint64_t refWidth = static_cast<std::uint8_t>(bytes[trailer + 7]);
    const auto objectCount = bigEndian(bytes, trailer + 8, 8);
    const auto table = bigEndian(bytes, trailer + 24, 8);
    if (!objectCount || !table || *table >= bytes.size() || offsetWidth == 0 || refWidth == 0) {
        return false;
    }
    auto objectOffset = [&](std::uint64_t index) -> std::optional<std::uint64_t> {
        // The size / offsetWidth bound keeps index * offsetWidth from overflowing; reads past the
        // end then fail in bigEndian.
        if (index >= *objectCount || index > bytes.size() / offsetWidth) {
            return std::nullopt;
        }
        return bigEndian(bytes, *table + index * offsetWidth, offsetWidth);
    };

    // Indexed by byte offset, so an offset table that lists the same dictionary or key many times
    // still costs one visit each.
    std::vector<bool> dictionarySeen(bytes.size());
    std::vector<bool> keySeen(bytes.size());
    // Stops at the first index whose offset cannot be read, which is objectCount when the table is
    // whole.
    for (std::uint64_t index = 0;; ++index) {
        const auto offset = objectOffset(index);
        if (!offset) {
            break;
        }
        if (*offset >= bytes.size() || dictionarySeen[*offset]) {
            continue;
        }
        const auto dictionary = binaryObject(bytes, *offset);
        if (!dictionary || dictionary->type != 0xD0) {
            continue;
        }
        dictionarySeen[*offset] = true;
        // The key references come first, then as many value references.
        for (std::uint64_t k = 0; k < dictionary->count && k < bytes.size() / refWidth; ++k) {
            const auto keyIndex =
                bigEndian(bytes, dictionary->contentOffset + k * refWidth, refWidth);
            if (!keyIndex) {
                // An unreadable reference ends only this dictionary's keys; later dictionaries are
                // still scanned.
                break;
            }
            const auto keyOffset = objectOffset(*keyIndex);
            // A key object shared by several dictionaries is checked once.
            if (!keyOffset || *keyOffset >= bytes.size() || keySeen[*keyOffset]) {
                continue;
            }
            keySeen[*keyOffset] = true;
            const auto key = binaryObject(bytes, *keyOffset);
            if (key && utf16HoldsNul(bytes, *key)) {
                return true;
            }
        }
    }
    return false;
}

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

struct CFree {
    void operator()(char* text) const { std::free(text); }  // NOLINT(cppcoreguidelines-no-malloc)
};

std::optional<PropertyValue> convert(plist_t node, int depth) {
    // Depth counts from 0 at the root. Any child that is too deep or of an unhandled type fails
    // the whole tree.
    if (!node || depth > maxPropertyListDepth) {
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return PropertyValue(value != 0);
        }
        case PLIST_UINT: {
            // The reader has no signed node: negative integers arrive as their
            // two's complement, so the signed reading is the faithful one.
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            // Example: a stored 0xFFFFFFFFFFFFFFFF reads back as -1.
            return PropertyValue(static_cast<std::int64_t>(value));
        }
        // UIDs stay unsigned, so asInt64 reads them only up to the int64 maximum.
        case PLIST_UID: {
            std::uint64_t value = 0;
            plist_get_uid_val(node, &value);
            return PropertyValue(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return PropertyValue(value);
        }
        case PLIST_DATE: {
            // Seconds and microseconds since 2001-01-01 00:00:00 UTC.
            std::int32_t seconds = 0;
            std::int32_t microseconds = 0;
            plist_get_date_val(node, &seconds, &microseconds);
            constexpr double from1970To2001 = 978307200.0;
            // Converted to seconds since 1970, so seconds 0 and microseconds 0 give 978307200.0.
            return PropertyValue(from1970To2001 + seconds + microseconds / 1e6);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            // The explicit length keeps any embedded NUL; a null pointer becomes an empty string.
            return PropertyValue(text ? std::string(text, length) : std::string());
        }
        case PLIST_DATA: {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            PropertyData data;
            if (bytes) {
                data.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                            reinterpret_cast<const std::uint8_t*>(bytes) + length);
            }
            return PropertyValue(std::move(data));
        }
        case PLIST_ARRAY: {
            PropertyList list;
            const std::uint32_t size = plist_array_get_size(node);
            list.reserve(size);
            for (std::uint32_t i = 0; i < size; ++i) {
                auto element = convert(plist_array_get_item(node, i), depth + 1);
                if (!element) {
                    return std::nullopt;
                }
                list.push_back(std::move(*element));
            }
            return PropertyValue(std::move(list));
        }
        case PLIST_DICT: {
            PropertyDictionary dictionary;
            plist_dict_iter iterator = nullptr;
            plist_dict_new_iter(node, &iterator);
            // The iterator is released with free on every exit, including the early return below.
            std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
            while (true) {
                char* rawKey = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &rawKey, &value);
                // Owned before the end test so that a key from the final call, if any, is freed
                // too. A missing key fails the whole dictionary.
                std::unique_ptr<char, CFree> key(rawKey);
                if (!value) {
                    break;
                }
                auto converted = convert(value, depth + 1);
                if (!converted || !key) {
                    return std::nullopt;
                }
                // If a key repeats, insert_or_assign keeps its last value.
                dictionary.insert_or_assign(std::string(key.get()), std::move(*converted));
            }
            return PropertyValue(std::move(dictionary));
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<PropertyValue> parsePropertyList(std::string_view bytes) {
    // plist_from_memory takes a 32-bit length, hence the size cap; empty input never reaches
    // libplist.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max() ||
        binaryListHasNulKey(bytes)) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    // root starts null, so if no tree is produced convert returns nothing.
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    // Freed on return; by then convert has copied every value into owned storage.
    std::unique_ptr<void, PlistFree> owner(root);
    return convert(root, 0);
}

}  // namespace orvano
