/*
 * Implements the non-template half of the strict JSON layer: parsing, writing, type names and the
 * scalar readers. parseJson hands nlohmann's parser a callback that throws TooDeep once nesting
 * reaches maxJsonDepth, and it refuses any text containing a NUL byte before parsing starts.
 * dumpJson walks the value with allNumbersFinite before writing it with strict UTF-8 handling.
 * Each readJson overload checks the JSON type before calling get<>, and the integer readers accept
 * a float only when it is whole and in range; jsonTypeMismatch builds the error text they share.
 */
#include "OrvanoCore/JsonCoding.hpp"

#include <cmath>
#include <limits>

namespace orvano {

namespace {

// Thrown from the parser callback to abandon a parse that nests too deep.
struct TooDeep {};

bool allNumbersFinite(const Json& json) {
    // Depth is bounded: values come from our own records or from parseJson,
    // which refuses anything deeper than maxJsonDepth.
    switch (json.type()) {
        case Json::value_t::number_float:
            // Only floats are checked, because integer types can never hold NaN or infinity; the
            // first non-finite value found ends the walk with false.
            return std::isfinite(json.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& element : json) {
                if (!allNumbersFinite(element)) {
                    return false;
                }
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

Result<Json> parseJson(std::string_view text) {
    // The callback returns true, so every value is kept. Throwing is the only way out, and the
    // throw leaves Json::parse and lands in the TooDeep handler below.
    auto limitDepth = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= maxJsonDepth) {
            throw TooDeep{};
        }
        return true;
    };
    // The parser stops at a NUL byte and ignores whatever follows it; no valid
    // JSON text holds a raw NUL, so refuse it rather than read half a line.
    if (text.find('\0') != std::string_view::npos) {
        return Error{"The JSON text contains a NUL byte."};
    }
    try {
        return Json::parse(text.begin(), text.end(), limitDepth);
    } catch (const TooDeep&) {
        return Error{"The JSON nests deeper than " + std::to_string(maxJsonDepth) + " levels."};
    } catch (const Json::exception& error) {
        return Error{error.what()};
    }
}

Result<std::string> dumpJson(const Json& json) {
    if (!allNumbersFinite(json)) {
        return Error{"A number that is not finite can't be written as JSON."};
    }
    try {
        // An indent of -1 gives compact output without newlines. The strict handler throws on a
        // string that is not valid UTF-8, and the catch below turns that into an Error.
        return json.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& error) {
        return Error{error.what()};
    }
}

std::string jsonTypeName(const Json& json) {
    switch (json.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        // Both integer kinds read as "an integer", because the parser stores a non-negative
        // literal as unsigned and a negative one as signed.
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "an integer";
        case Json::value_t::number_float:
            return "a number";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        default:
            return "an unsupported value";
    }
}

Error jsonTypeMismatch(std::string_view expected, const Json& found) {
    return Error{"expected " + std::string(expected) + ", found " + jsonTypeName(found)};
}

ReadError readJson(const Json& json, bool& out) {
    if (!json.is_boolean()) {
        return jsonTypeMismatch("a boolean", json);
    }
    out = json.get<bool>();
    return std::nullopt;
}

ReadError readJson(const Json& json, std::int64_t& out) {
    switch (json.type()) {
        case Json::value_t::number_integer:
            out = json.get<std::int64_t>();
            return std::nullopt;
        case Json::value_t::number_unsigned: {
            auto value = json.get<std::uint64_t>();
            // A literal such as 9223372036854775808, which is 2^63, parses as unsigned and exceeds
            // the int64 maximum, so it is refused rather than wrapped.
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return Error{"integer " + std::to_string(value) + " is out of range"};
            }
            out = static_cast<std::int64_t>(value);
            return std::nullopt;
        }
        case Json::value_t::number_float: {
            // A whole number written with a fraction or exponent ("80.0",
            // "8e1") is accepted; anything with a real fraction is not.
            double value = json.get<double>();
            // The bounds are -2^63 inclusive and 2^63 exclusive, both exact doubles. For example,
            // 80.0 gives 80; 80.5 fails the trunc test; 1e19 fails the upper bound.
            if (std::isfinite(value) && std::trunc(value) == value && value >= -0x1p63 &&
                value < 0x1p63) {
                out = static_cast<std::int64_t>(value);
                return std::nullopt;
            }
            return Error{"expected an integer, found " + json.dump()};
        }
        default:
            return jsonTypeMismatch("an integer", json);
    }
}

ReadError readJson(const Json& json, std::uint64_t& out) {
    switch (json.type()) {
        case Json::value_t::number_unsigned:
            out = json.get<std::uint64_t>();
            return std::nullopt;
        case Json::value_t::number_integer: {
            auto value = json.get<std::int64_t>();
            // For example, -1 parses as signed and would wrap to a huge value if cast, so it is
            // refused.
            if (value < 0) {
                return Error{"integer " + std::to_string(value) + " is out of range"};
            }
            out = static_cast<std::uint64_t>(value);
            return std::nullopt;
        }
        case Json::value_t::number_float: {
            double value = json.get<double>();
            // A value of -0.0 passes the value >= 0 test and reads as 0, and 2^64 itself is
            // excluded, so 1.8446744073709552e19 fails.
            if (std::isfinite(value) && std::trunc(value) == value && value >= 0 &&
                value < 0x1p64) {
                out = static_cast<std::uint64_t>(value);
                return std::nullopt;
            }
            return Error{"expected an unsigned integer, found " + json.dump()};
        }
        default:
            return jsonTypeMismatch("an unsigned integer", json);
    }
}

ReadError readJson(const Json& json, double& out) {
    // Integers pass is_number too and are converted by get<double>; an integer above 2^53 may
    // round to the nearest double.
    if (!json.is_number()) {
        return jsonTypeMismatch("a number", json);
    }
    out = json.get<double>();
    return std::nullopt;
}

ReadError readJson(const Json& json, std::string& out) {
    if (!json.is_string()) {
        return jsonTypeMismatch("a string", json);
    }
    out = json.get<std::string>();
    return std::nullopt;
}

ReadError readJson(const Json& json, Date& out) {
    // Integer and float seconds are both accepted, so a whole-second date written without a
    // fraction still reads.
    if (!json.is_number()) {
        return jsonTypeMismatch("a number of seconds since 1970", json);
    }
    out = Date{json.get<double>()};
    return std::nullopt;
}

}  // namespace orvano
