#pragma once

// A property-list value: what the platform's registry entries and property-list
// files hold. Decoders read it through the typed accessors, which answer absent
// (or nullptr) on a type mismatch instead of failing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvano {

struct PropertyValue;

using PropertyList = std::vector<PropertyValue>;
using PropertyDictionary = std::map<std::string, PropertyValue>;
using PropertyData = std::vector<std::uint8_t>;

struct PropertyValue {
    using Storage = std::variant<std::int64_t, std::uint64_t, double, bool, std::string,
                                 PropertyData, PropertyList, PropertyDictionary>;
    Storage storage;

    PropertyValue() : storage(std::int64_t{0}) {}
    PropertyValue(std::int64_t value) : storage(value) {}   // NOLINT(google-explicit-constructor)
    PropertyValue(std::uint64_t value) : storage(value) {}  // NOLINT(google-explicit-constructor)
    PropertyValue(int value)
        : storage(std::int64_t{value}) {}            // NOLINT(google-explicit-constructor)
    PropertyValue(double value) : storage(value) {}  // NOLINT(google-explicit-constructor)
    PropertyValue(bool value) : storage(value) {}    // NOLINT(google-explicit-constructor)
    PropertyValue(std::string value) : storage(std::move(value)) {}         // NOLINT
    PropertyValue(const char* value) : storage(std::string(value)) {}       // NOLINT
    PropertyValue(PropertyData value) : storage(std::move(value)) {}        // NOLINT
    PropertyValue(PropertyList value) : storage(std::move(value)) {}        // NOLINT
    PropertyValue(PropertyDictionary value) : storage(std::move(value)) {}  // NOLINT

    // Any of the three number kinds (a boolean is not a number).
    bool isNumber() const;

    // The value as a signed integer: a signed integer as it is, an unsigned one
    // when it fits; floats and other kinds are absent.
    std::optional<std::int64_t> asInt64() const;
    // The value of any number kind as a float (large integers lose precision).
    std::optional<double> asDouble() const;
    std::optional<bool> asBool() const;
    const std::string* asString() const;
    const PropertyData* asData() const;
    const PropertyList* asList() const;
    const PropertyDictionary* asDictionary() const;

    bool operator==(const PropertyValue&) const = default;
};

// The entry under `key`, or nullptr.
const PropertyValue* findProperty(const PropertyDictionary& dictionary, std::string_view key);

// Nesting deeper than this is refused when decoding a property list.
inline constexpr int maxPropertyListDepth = 32;

// Decodes a property list in any encoding the platform reader takes (XML or
// binary, told apart by the first bytes). Integers are stored as signed 64-bit
// (the reader keeps them as unsigned two's complement); dates become the float
// seconds since 1970; keyed-archive UIDs become unsigned integers. Absent when
// the bytes are not a property list, nest deeper than maxPropertyListDepth, or
// hold a UTF-16 dictionary key with a NUL character (the reader cannot take
// those).
std::optional<PropertyValue> parsePropertyList(std::string_view bytes);

}  // namespace orvano
