#include "OrvanoCore/PropertyDictionary.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace orvano {

bool PropertyValue::isNumber() const {
    return std::holds_alternative<std::int64_t>(storage) ||
           std::holds_alternative<std::uint64_t>(storage) ||
           std::holds_alternative<double>(storage);
}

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

const PropertyValue* findProperty(const PropertyDictionary& dictionary, std::string_view key) {
    auto found = dictionary.find(std::string(key));
    return found == dictionary.end() ? nullptr : &found->second;
}

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

struct CFree {
    void operator()(char* text) const { std::free(text); }  // NOLINT(cppcoreguidelines-no-malloc)
};

std::optional<PropertyValue> convert(plist_t node, int depth) {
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
            return PropertyValue(static_cast<std::int64_t>(value));
        }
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
            return PropertyValue(from1970To2001 + seconds + microseconds / 1e6);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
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
            std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
            while (true) {
                char* rawKey = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iterator, &rawKey, &value);
                std::unique_ptr<char, CFree> key(rawKey);
                if (!value) {
                    break;
                }
                auto converted = convert(value, depth + 1);
                if (!converted || !key) {
                    return std::nullopt;
                }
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
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    std::unique_ptr<void, PlistFree> owner(root);
    return convert(root, 0);
}

}  // namespace orvano
