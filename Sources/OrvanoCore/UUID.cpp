#include "OrvanoCore/UUID.hpp"

#include <uuid/uuid.h>

#include <algorithm>

namespace orvano {

UUID UUID::random() {
    UUID result;
    uuid_generate_random(result.bytes.data());
    return result;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    constexpr std::size_t length = 36;
    // uuid_parse reads a NUL-terminated text; a NUL inside `text` would make it
    // stop early, so the length and the characters are checked here first.
    if (text.size() != length || std::find(text.begin(), text.end(), '\0') != text.end()) {
        return std::nullopt;
    }
    std::array<char, length + 1> buffer{};
    std::copy(text.begin(), text.end(), buffer.begin());
    UUID result;
    if (uuid_parse(buffer.data(), result.bytes.data()) != 0) {
        return std::nullopt;
    }
    return result;
}

std::string UUID::text() const {
    std::array<char, 37> buffer{};
    uuid_unparse_upper(bytes.data(), buffer.data());
    return std::string(buffer.data());
}

Json toJson(const UUID& uuid) {
    return uuid.text();
}

ReadError readJson(const Json& json, UUID& out) {
    if (!json.is_string()) {
        return jsonTypeMismatch("a string", json);
    }
    const auto* text = json.get_ptr<const std::string*>();
    auto parsed = UUID::parse(*text);
    if (!parsed) {
        return Error{"\"" + *text + "\" is not a UUID"};
    }
    out = *parsed;
    return std::nullopt;
}

}  // namespace orvano
