#pragma once

// Builds PropertyValue trees from fuzz bytes for the decoders that read the
// platform's registry dictionaries. The same bytes always give the same tree.
// Keys are drawn mostly from a vocabulary of the names the decoder looks up,
// so the fuzzer reaches the decoder's branches instead of missing every
// lookup; the rest are arbitrary text. Nesting and sizes are bounded so one
// input stays cheap.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoCore/PropertyDictionary.hpp"

namespace orvano::fuzz {

// Reads the input front to back; past its end every read gives zeros.
class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ >= size_; }

    std::uint8_t byte() { return empty() ? 0 : data_[offset_++]; }

    // sizeof(T) bytes copied as they are (so floats include NaN, infinities
    // and subnormals), zero-padded at the end of the input.
    template <class T>
    T raw() {
        unsigned char bytes[sizeof(T)] = {};
        for (auto& b : bytes) {
            b = byte();
        }
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    // A length byte (bounded by maxLength) and that many bytes.
    std::string text(std::size_t maxLength) {
        std::size_t length = byte() % (maxLength + 1);
        std::string result;
        while (length-- > 0 && !empty()) {
            result.push_back(static_cast<char>(byte()));
        }
        return result;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

class PropertyBuilder {
  public:
    // Lists and dictionaries nest at most this deep below the top.
    static constexpr int maxDepth = 4;
    static constexpr std::size_t maxEntries = 8;
    static constexpr std::size_t maxText = 24;

    PropertyBuilder(ByteReader& in, std::initializer_list<std::string_view> keys)
        : in_(in), keys_(keys) {}

    PropertyDictionary dictionary(int depth = 0) {
        PropertyDictionary result;
        const std::size_t count = in_.byte() % (maxEntries + 1);
        for (std::size_t i = 0; i < count && !in_.empty(); ++i) {
            std::string key = this->key();
            result[std::move(key)] = value(depth + 1);
        }
        return result;
    }

    PropertyValue value(int depth) {
        const std::uint8_t tag = in_.byte();
        switch (tag % 8) {
            case 0:
                return integer(tag);
            case 1:
                return (tag & 0x80) ? PropertyValue(in_.raw<std::uint64_t>())
                                    : PropertyValue(std::uint64_t{in_.byte()});
            case 2:
                return real(tag);
            case 3:
                return PropertyValue((tag & 0x80) != 0);
            case 4:
                return PropertyValue(in_.text(maxText));
            case 5: {
                const std::string bytes = in_.text(maxText);
                return PropertyValue(PropertyData(bytes.begin(), bytes.end()));
            }
            case 6:
                if (depth < maxDepth) {
                    return PropertyValue(list(depth));
                }
                return integer(tag);
            default:
                if (depth < maxDepth) {
                    return PropertyValue(dictionary(depth));
                }
                return real(tag);
        }
    }

  private:
    std::string key() {
        const std::uint8_t choice = in_.byte();
        if (choice < 0xE0 && !keys_.empty()) {
            return std::string(keys_[choice % keys_.size()]);
        }
        return in_.text(maxText);
    }

    PropertyList list(int depth) {
        PropertyList result;
        const std::size_t count = in_.byte() % (maxEntries + 1);
        for (std::size_t i = 0; i < count && !in_.empty(); ++i) {
            result.push_back(value(depth + 1));
        }
        return result;
    }

    // Mostly plausible magnitudes (mV, mA, percent), sometimes the extremes.
    PropertyValue integer(std::uint8_t tag) {
        switch ((tag >> 3) % 4) {
            case 0:
                return PropertyValue(std::int64_t{static_cast<std::int8_t>(in_.byte())});
            case 1:
                return PropertyValue(std::int64_t{in_.raw<std::int16_t>()});
            case 2:
                return PropertyValue(std::int64_t{in_.raw<std::int32_t>()});
            default:
                return PropertyValue(in_.raw<std::int64_t>());
        }
    }

    PropertyValue real(std::uint8_t tag) {
        switch ((tag >> 3) % 4) {
            case 0:
                return PropertyValue(static_cast<double>(in_.raw<std::int16_t>()) / 8);
            case 1:
                return PropertyValue(static_cast<double>(in_.raw<float>()));
            case 2: {
                constexpr double specials[] = {
                    0.0,
                    -0.0,
                    std::numeric_limits<double>::quiet_NaN(),
                    std::numeric_limits<double>::infinity(),
                    -std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::lowest(),
                    std::numeric_limits<double>::denorm_min(),
                    9223372036854775808.0,
                };
                return PropertyValue(specials[in_.byte() % std::size(specials)]);
            }
            default:
                return PropertyValue(in_.raw<double>());
        }
    }

    ByteReader& in_;
    std::vector<std::string_view> keys_;
};

}  // namespace orvano::fuzz
