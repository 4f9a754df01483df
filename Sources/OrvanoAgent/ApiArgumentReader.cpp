/*
 * Reads a D-Bus call's arguments through sd-bus while keeping a running tally in counted_ of the
 * wire bytes taken. Once the tally passes ApiLimits::maximumCallBytes, reading stops and refusal()
 * calls the call too large. text, flag, wholeList, value and entries read the shapes the API
 * accepts; value unwraps a variant into an ApiValue and hands any other signature to skip, so
 * those bytes are still counted. The first failure keeps its errno in error_ and every reader
 * returns false, so callers stop at the first false and ask refusal() for the answer.
 */
#include "OrvanoAgent/ApiArgumentReader.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace orvano {

namespace {

// The '\0' test is needed because strchr finds the terminator when asked for '\0', which would
// make an empty type count as whole.
bool isWholeType(char type) {
    return type != '\0' && std::strchr("ynqiuxt", type) != nullptr;
}

// Bytes of a fixed-size basic type; 0 for the others.
std::size_t fixedSize(char type) {
    switch (type) {
        case 'y':
            return 1;
        case 'n':
        case 'q':
            return 2;
        case 'b':
        case 'i':
        case 'u':
        // 'b' and 'h' are four bytes on the wire too, which is why they share the 32-bit case.
        case 'h':
            return 4;
        case 'x':
        case 't':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

// Values above INT64_MAX stop at it instead of wrapping: 18446744073709551615 becomes
// 9223372036854775807, not -1.
std::int64_t saturated(std::uint64_t value) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

template <class T>
std::int64_t asWhole(T value) {
    // Only an unsigned 64-bit value can fall outside int64_t; every narrower type converts
    // exactly.
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        return saturated(value);
    } else {
        return static_cast<std::int64_t>(value);
    }
}

template <class T>
int readWhole(sd_bus_message* message, char type, std::int64_t& out) {
    T value{};
    // out is set whatever r is; callers look at r first and must ignore out when r is not
    // positive.
    int r = sd_bus_message_read_basic(message, type, &value);
    out = asWhole(value);
    return r;
}

int readWholeOfType(sd_bus_message* message, char type, std::int64_t& out) {
    // The default serves 't'; callers reach here only with types isWholeType accepted.
    switch (type) {
        case 'y':
            return readWhole<std::uint8_t>(message, type, out);
        case 'n':
            return readWhole<std::int16_t>(message, type, out);
        case 'q':
            return readWhole<std::uint16_t>(message, type, out);
        case 'i':
            return readWhole<std::int32_t>(message, type, out);
        case 'u':
            return readWhole<std::uint32_t>(message, type, out);
        case 'x':
            return readWhole<std::int64_t>(message, type, out);
        default:
            return readWhole<std::uint64_t>(message, type, out);
    }
}

template <class T>
void copyArray(const void* data, std::size_t bytes, std::vector<std::int64_t>& out) {
    // One past the bound is enough for the checks to refuse it.
    const std::size_t count = std::min(bytes / sizeof(T), ApiLimits::maximumWeekdays + 1);
    for (std::size_t index = 0; index < count; ++index) {
        T value;
        // memcpy reads each element without relying on the array's pointer being aligned for T.
        std::memcpy(&value, static_cast<const char*>(data) + index * sizeof(T), sizeof(T));
        out.push_back(asWhole(value));
    }
}

}  // namespace

bool ApiArgumentReader::count(std::size_t bytes) {
    // Never more than the bound plus a message's 128 MiB: no overflow.
    counted_ += bytes;
    // Once set, tooLarge_ makes refusal() report size rather than error_.
    if (counted_ > ApiLimits::maximumCallBytes) {
        tooLarge_ = true;
        return false;
    }
    return true;
}

bool ApiArgumentReader::countText(const char* text, std::size_t& length) {
    if (text == nullptr) {
        return failed(-EBADMSG);
    }
    // Never looks further into the text than the bound could count.
    const std::size_t remaining = ApiLimits::maximumCallBytes - counted_;
    // remaining is at most the bound, since any overrun already returned false. Reading remaining
    // + 1 characters is enough to push the tally over: with 10 bytes left, a longer text reads as
    // 11, and 4 + 11 + 1 = 16 exceeds the bound.
    length = strnlen(text, remaining + 1);
    // Four bytes for the length word and one for the closing NUL.
    return count(4 + length + 1);
}

bool ApiArgumentReader::failed(int r) {
    // A result of 0 (no argument there) or a positive one becomes -EBADMSG, so refusal() always
    // has a real errno to name.
    error_ = r < 0 ? r : -EBADMSG;
    return false;
}

ApiError ApiArgumentReader::refusal() const {
    if (tooLarge_) {
        return ApiError{ApiErrorKind::invalidArguments,
                        "The call's arguments are larger than any valid call's (at most " +
                            std::to_string(ApiLimits::maximumCallBytes) +
                            " bytes); nothing was changed."};
    }
    return ApiError{ApiErrorKind::invalidArguments, "The call's arguments could not be read (" +
                                                        std::string(std::strerror(-error_)) +
                                                        "); nothing was changed."};
}

bool ApiArgumentReader::text(std::string& out) {
    const char* text = nullptr;
    std::size_t length = 0;
    // r of 0 means the message has no further argument, which fails like any other error.
    if (int r = sd_bus_message_read_basic(message_, 's', &text); r <= 0) {
        return failed(r);
    }
    if (!countText(text, length)) {
        return false;
    }
    // Keeping one byte past maximumTextBytes lets the later checks see that the text is too long.
    out.assign(text, std::min(length, ApiLimits::maximumTextBytes + 1));
    return true;
}

bool ApiArgumentReader::flag(bool& out) {
    int value = 0;
    if (int r = sd_bus_message_read_basic(message_, 'b', &value); r <= 0) {
        return failed(r);
    }
    out = value != 0;
    // A boolean is four bytes on the wire.
    return count(4);
}

bool ApiArgumentReader::wholeList(char type, std::vector<std::int64_t>& out) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (int r = sd_bus_message_read_array(message_, type, &data, &bytes); r < 0) {
        return failed(r);
    }
    // The length word, then padding to the elements' alignment.
    if (!count(8 + bytes)) {
        return false;
    }
    switch (type) {
        case 'y':
            copyArray<std::uint8_t>(data, bytes, out);
            break;
        case 'n':
            copyArray<std::int16_t>(data, bytes, out);
            break;
        case 'q':
            copyArray<std::uint16_t>(data, bytes, out);
            break;
        case 'i':
            copyArray<std::int32_t>(data, bytes, out);
            break;
        case 'u':
            copyArray<std::uint32_t>(data, bytes, out);
            break;
        case 'x':
            copyArray<std::int64_t>(data, bytes, out);
            break;
        default:
            copyArray<std::uint64_t>(data, bytes, out);
            break;
    }
    return true;
}

bool ApiArgumentReader::skip(char type, const char* contents) {
    int r = 0;
    // An array of one fixed-size type, file descriptors excepted, is taken as a single block and
    // counted by its byte length, with no per-element loop.
    if (type == 'a' && contents != nullptr && std::strlen(contents) == 1 &&
        fixedSize(contents[0]) > 0 && contents[0] != 'h') {
        // Fixed-size elements: all of them at once, however many.
        const void* data = nullptr;
        std::size_t bytes = 0;
        if ((r = sd_bus_message_read_array(message_, contents[0], &data, &bytes)) < 0) {
            return failed(r);
        }
        return count(8 + bytes);
    }
    if (type == 'a' || type == 'v' || type == 'r' || type == 'e') {
        // A variant counts its signature's length byte, the signature and its NUL; arrays, structs
        // and dict entries count 8 for length and alignment.
        if (!count(type == 'v' && contents ? std::strlen(contents) + 2 : 8)) {
            return false;
        }
        if ((r = sd_bus_message_enter_container(message_, type, contents)) <= 0) {
            return failed(r);
        }
        char inner = 0;
        const char* innerContents = nullptr;
        // peek_type returns 0 at the container's end, which ends the loop; a negative result is
        // caught below.
        while ((r = sd_bus_message_peek_type(message_, &inner, &innerContents)) > 0) {
            if (!skip(inner, innerContents)) {
                return false;
            }
        }
        if (r < 0 || (r = sd_bus_message_exit_container(message_)) < 0) {
            return failed(r);
        }
        return true;
    }
    if (type == 's' || type == 'o' || type == 'g') {
        const char* text = nullptr;
        std::size_t length = 0;
        if ((r = sd_bus_message_read_basic(message_, type, &text)) <= 0) {
            return failed(r);
        }
        return countText(text, length);
    }
    const std::size_t size = fixedSize(type);
    // A type that is neither a container, a text nor fixed-size is refused as a bad message.
    if (size == 0) {
        return failed(-EBADMSG);
    }
    // Eight aligned bytes hold any fixed-size basic type, the widest being 'x', 't' and 'd'.
    alignas(8) unsigned char value[8];
    if ((r = sd_bus_message_read_basic(message_, type, value)) <= 0) {
        return failed(r);
    }
    return count(size);
}

bool ApiArgumentReader::value(ApiValue& out) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(message_, &type, &contents);
    // Each value must come wrapped in a variant; a bare value is refused.
    if (r <= 0 || type != 'v' || contents == nullptr) {
        return failed(r);
    }
    const std::string signature = contents;
    if (!count(signature.size() + 2)) {
        return false;
    }
    if ((r = sd_bus_message_enter_container(message_, 'v', contents)) <= 0) {
        return failed(r);
    }
    bool read = true;
    if (signature == "b") {
        bool flag = false;
        read = this->flag(flag);
        out = flag;
    } else if (signature.size() == 1 && isWholeType(signature[0])) {
        std::int64_t whole = 0;
        if ((r = readWholeOfType(message_, signature[0], whole)) <= 0) {
            return failed(r);
        }
        read = count(fixedSize(signature[0]));
        out = whole;
    } else if (signature == "d") {
        double decimal = 0;
        if ((r = sd_bus_message_read_basic(message_, 'd', &decimal)) <= 0) {
            return failed(r);
        }
        read = count(8);
        out = decimal;
    } else if (signature == "s") {
        std::string text;
        read = this->text(text);
        out = std::move(text);
    } else if (signature.size() == 2 && signature[0] == 'a' && isWholeType(signature[1])) {
        std::vector<std::int64_t> list;
        read = wholeList(signature[1], list);
        out = std::move(list);
    } else {
        char inner = 0;
        const char* innerContents = nullptr;
        if ((r = sd_bus_message_peek_type(message_, &inner, &innerContents)) <= 0) {
            return failed(r);
        }
        read = skip(inner, innerContents);
        out = OtherValue{signature};
    }
    if (!read) {
        return false;
    }
    if ((r = sd_bus_message_exit_container(message_)) < 0) {
        return failed(r);
    }
    return true;
}

bool ApiArgumentReader::entries(ApiEntries& out) {
    int r = sd_bus_message_enter_container(message_, 'a', "{sv}");
    if (r <= 0) {
        return failed(r);
    }
    // The array's length word and padding.
    if (!count(8)) {
        return false;
    }
    while ((r = sd_bus_message_enter_container(message_, 'e', "sv")) > 0) {
        std::string key;
        ApiValue value;
        // Each dict entry starts on an 8-byte boundary, so it counts 8 before its key and value.
        if (!count(8) || !text(key) || !this->value(value)) {
            return false;
        }
        if ((r = sd_bus_message_exit_container(message_)) < 0) {
            return failed(r);
        }
        out.emplace_back(std::move(key), std::move(value));
        // Stopping here leaves the array entered, with the rest of it unread.
        if (out.size() > ApiLimits::maximumEntries) {
            return true;  // the checks refuse it; nothing more of it is read
        }
    }
    // An error from entering the next entry lands here rather than ending the loop quietly.
    if (r < 0 || (r = sd_bus_message_exit_container(message_)) < 0) {
        return failed(r);
    }
    return true;
}

}  // namespace orvano
