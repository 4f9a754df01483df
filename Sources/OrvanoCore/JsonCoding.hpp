#pragma once

// The one strict JSON layer every record with a JSON form goes through.
//
// nlohmann::json on its own is too lenient for input we do not trust: get<int>()
// turns 80.5, true and 3e9 into integers, NaN is written as null, and dump(),
// copies and == recurse. So every read here checks the JSON type and the range
// first, parsing is depth-limited, and writing refuses non-finite numbers.
//
// Conventions: compact output; absent optionals are left out, never null; on
// reading, a missing or null optional is absent, a missing or null required
// member fails, a wrong type fails, unknown members are ignored.

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/Result.hpp"

namespace orvano {

using Json = nlohmann::json;

// Deepest nesting accepted when parsing. Our deepest message nests four levels
// and stored records a few more; anything deeper is hostile.
inline constexpr int maxJsonDepth = 16;

// Parses one JSON text. Invalid UTF-8, trailing garbage and nesting deeper than
// maxJsonDepth fail with a description.
Result<Json> parseJson(std::string_view text);

// Writes compact JSON. Fails when the value holds a number that is not finite
// or a string that is not valid UTF-8.
Result<std::string> dumpJson(const Json& json);

// ---- Enumerations with text values ---------------------------------------
//
// An enumeration takes part by specialising EnumStrings with its cases, in the
// order the system lists them:
//   template <> struct EnumStrings<LEDState> {
//       static constexpr std::array cases{std::pair{LEDState::system, "system"sv}, ...};
//   };
template <class E>
struct EnumStrings;

template <class E>
concept StringEnum = std::is_enum_v<E> && requires {
    EnumStrings<E>::cases;
};

template <StringEnum E>
constexpr std::string_view toString(E value) {
    for (const auto& [candidate, text] : EnumStrings<E>::cases) {
        if (candidate == value) {
            return text;
        }
    }
    return {};
}

// The case whose text is exactly `text`, or absent.
template <StringEnum E>
constexpr std::optional<E> fromString(std::string_view text) {
    for (const auto& [candidate, caseText] : EnumStrings<E>::cases) {
        if (caseText == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Every case, in the listed order.
template <StringEnum E>
std::vector<E> allCases() {
    std::vector<E> result;
    for (const auto& entry : EnumStrings<E>::cases) {
        result.push_back(entry.first);
    }
    return result;
}

// ---- Reading --------------------------------------------------------------
//
// readJson(json, out) fills `out` and returns nothing on success, or the error.
// Records provide their own overload in namespace orvano (found by ADL).
using ReadError = std::optional<Error>;

std::string jsonTypeName(const Json& json);
Error jsonTypeMismatch(std::string_view expected, const Json& found);

ReadError readJson(const Json& json, bool& out);
ReadError readJson(const Json& json, std::int64_t& out);
ReadError readJson(const Json& json, std::uint64_t& out);
ReadError readJson(const Json& json, double& out);
ReadError readJson(const Json& json, std::string& out);
ReadError readJson(const Json& json, Date& out);

template <StringEnum E>
ReadError readJson(const Json& json, E& out) {
    if (!json.is_string()) {
        return jsonTypeMismatch("a string", json);
    }
    const auto* text = json.get_ptr<const std::string*>();
    auto value = fromString<E>(*text);
    if (!value) {
        return Error{"\"" + *text + "\" is not a known value"};
    }
    out = *value;
    return std::nullopt;
}

template <class T>
ReadError readJson(const Json& json, std::vector<T>& out) {
    if (!json.is_array()) {
        return jsonTypeMismatch("an array", json);
    }
    std::vector<T> result;
    result.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        T element{};
        if (auto error = readJson(json[i], element)) {
            return Error{"element " + std::to_string(i) + ": " + error->description};
        }
        result.push_back(std::move(element));
    }
    out = std::move(result);
    return std::nullopt;
}

template <class T>
ReadError readJson(const Json& json, std::set<T>& out) {
    std::vector<T> elements;
    if (auto error = readJson(json, elements)) {
        return error;
    }
    out = std::set<T>(elements.begin(), elements.end());
    return std::nullopt;
}

template <class T>
ReadError readJson(const Json& json, std::map<std::string, T>& out) {
    if (!json.is_object()) {
        return jsonTypeMismatch("an object", json);
    }
    std::map<std::string, T> result;
    for (const auto& [key, value] : json.items()) {
        T element{};
        if (auto error = readJson(value, element)) {
            return Error{"member \"" + key + "\": " + error->description};
        }
        result.emplace(key, std::move(element));
    }
    out = std::move(result);
    return std::nullopt;
}

// Reads the members of one JSON object, keeping the first error. Usage:
//   JsonObjectReader reader(json);
//   reader.required("limit", out.limit).optional("message", out.message);
//   return reader.error();
class JsonObjectReader {
  public:
    explicit JsonObjectReader(const Json& json) : json_(json) {
        if (!json.is_object()) {
            error_ = jsonTypeMismatch("an object", json);
        }
    }

    // The member's value, or nullptr when it is missing or null.
    const Json* member(std::string_view key) const {
        if (error_) {
            return nullptr;
        }
        auto found = json_.find(key);
        if (found == json_.end() || found->is_null()) {
            return nullptr;
        }
        return &*found;
    }

    template <class T>
    JsonObjectReader& required(std::string_view key, T& out) {
        if (error_) {
            return *this;
        }
        const Json* value = member(key);
        if (!value) {
            error_ = Error{"member \"" + std::string(key) + "\" is missing"};
            return *this;
        }
        read(key, *value, out);
        return *this;
    }

    template <class T>
    JsonObjectReader& optional(std::string_view key, std::optional<T>& out) {
        if (error_) {
            return *this;
        }
        out.reset();
        if (const Json* value = member(key)) {
            T element{};
            if (read(key, *value, element)) {
                out = std::move(element);
            }
        }
        return *this;
    }

    // Keeps the value already in `out` (the record's default) when the member
    // is missing or null.
    template <class T>
    JsonObjectReader& defaulted(std::string_view key, T& out) {
        if (error_) {
            return *this;
        }
        if (const Json* value = member(key)) {
            T element{};
            if (read(key, *value, element)) {
                out = std::move(element);
            }
        }
        return *this;
    }

    void fail(Error error) {
        if (!error_) {
            error_ = std::move(error);
        }
    }
    const ReadError& error() const { return error_; }

  private:
    template <class T>
    bool read(std::string_view key, const Json& value, T& out) {
        if (auto error = readJson(value, out)) {
            error_ = Error{"member \"" + std::string(key) + "\": " + error->description};
            return false;
        }
        return true;
    }

    const Json& json_;
    ReadError error_;
};

// Reads a whole value; no partial value on failure.
template <class T>
Result<T> decodeJson(const Json& json) {
    T value{};
    if (auto error = readJson(json, value)) {
        return *error;
    }
    return value;
}

// Parses and reads one JSON text.
template <class T>
Result<T> decodeJsonText(std::string_view text) {
    auto parsed = parseJson(text);
    if (!parsed) {
        return parsed.error();
    }
    return decodeJson<T>(*parsed);
}

// ---- Writing --------------------------------------------------------------
//
// toJson(value) builds the JSON form. Records provide their own overload.
inline Json toJson(bool value) {
    return value;
}
inline Json toJson(std::int64_t value) {
    return value;
}
inline Json toJson(std::uint64_t value) {
    return value;
}
inline Json toJson(double value) {
    return value;
}
inline Json toJson(const std::string& value) {
    return value;
}
inline Json toJson(Date value) {
    return value.secondsSince1970;
}

template <StringEnum E>
Json toJson(E value) {
    return std::string(toString(value));
}

template <class T>
Json toJson(const std::vector<T>& values) {
    Json array = Json::array();
    for (const auto& value : values) {
        array.push_back(toJson(value));
    }
    return array;
}

template <class T>
Json toJson(const std::set<T>& values) {
    Json array = Json::array();
    for (const auto& value : values) {
        array.push_back(toJson(value));
    }
    return array;
}

template <class T>
Json toJson(const std::map<std::string, T>& values) {
    Json object = Json::object();
    for (const auto& [key, value] : values) {
        object[key] = toJson(value);
    }
    return object;
}

// Builds one JSON object; absent optionals are left out.
class JsonObjectWriter {
  public:
    template <class T>
    JsonObjectWriter& put(std::string_view key, const T& value) {
        json_[std::string(key)] = toJson(value);
        return *this;
    }
    template <class T>
    JsonObjectWriter& put(std::string_view key, const std::optional<T>& value) {
        if (value) {
            json_[std::string(key)] = toJson(*value);
        }
        return *this;
    }

    // The reader's vocabulary, so that one member list drives both directions
    // (see writeJsonObject). Writing, all three are put().
    template <class T>
    JsonObjectWriter& required(std::string_view key, const T& value) {
        return put(key, value);
    }
    template <class T>
    JsonObjectWriter& optional(std::string_view key, const std::optional<T>& value) {
        return put(key, value);
    }
    template <class T>
    JsonObjectWriter& defaulted(std::string_view key, const T& value) {
        return put(key, value);
    }

    Json take() { return std::move(json_); }

  private:
    Json json_ = Json::object();
};

// ---- Records ---------------------------------------------------------------
//
// A record names each member once, in a generic member list that both the
// reader and the writer walk:
//   constexpr auto ruleMembers = [](auto& io, auto& rule) {
//       io.required("id", rule.id).optional("note", rule.note);
//   };
//   ORVANO_JSON_RECORD(Rule, ruleMembers)
// which defines toJson and readJson of the record through writeJsonObject and
// readJsonObject.
// Reading starts from a default-constructed record, so a defaulted member that
// is missing keeps the record's default, and `out` is left untouched on failure.
template <class Record, class Members>
Json writeJsonObject(const Record& record, Members members) {
    JsonObjectWriter writer;
    members(writer, record);
    return writer.take();
}

template <class Record, class Members>
ReadError readJsonObject(const Json& json, Record& out, Members members) {
    Record record{};
    JsonObjectReader reader(json);
    members(reader, record);
    if (!reader.error()) {
        out = std::move(record);
    }
    return reader.error();
}

// Defines `Json toJson(const Record&)` and `ReadError readJson(const Json&,
// Record&)` from the record's member list. Write it inside the namespace that
// declares the two, where the member list is in sight.
#define ORVANO_JSON_RECORD(Record, members)             \
    Json toJson(const Record& record) {                 \
        return writeJsonObject(record, members);        \
    }                                                   \
    ReadError readJson(const Json& json, Record& out) { \
        return readJsonObject(json, out, members);      \
    }

// Encodes a whole value as compact JSON text.
template <class T>
Result<std::string> encodeJson(const T& value) {
    return dumpJson(toJson(value));
}

}  // namespace orvano
