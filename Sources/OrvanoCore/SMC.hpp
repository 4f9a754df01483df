#pragma once

// A thin client for the System Management Controller's user client, the key
// and byte tables for charging control, and the charge-window encoding.
//
// Every call goes through one SMCTransport (from Env::openSMC). Failures are an
// absent value or false; this layer neither logs nor retries.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "OrvanoCore/SMCTransport.hpp"

namespace orvano {

class Env;

// What the SMC reports about one key.
struct KeyInfo {
    std::uint32_t dataSize = 0;  // the value's length, bytes
    std::uint32_t dataType = 0;  // four-character type code
    std::uint8_t dataAttributes = 0;

    bool operator==(const KeyInfo&) const = default;
};

// The 80-byte parameter record, as laid out for the user client. Multi-byte
// fields are little-endian; every field not listed stays zero.
namespace SMCParam {
inline constexpr std::size_t keyOffset = 0;              // 4 bytes
inline constexpr std::size_t dataSizeOffset = 28;        // 4 bytes
inline constexpr std::size_t dataTypeOffset = 32;        // 4 bytes
inline constexpr std::size_t dataAttributesOffset = 36;  // 1 byte
inline constexpr std::size_t resultOffset = 40;          // 1 byte, 0 = success
inline constexpr std::size_t commandOffset = 42;         // 1 byte
inline constexpr std::size_t bytesOffset = 48;           // 32 bytes
inline constexpr std::size_t maxBytes = 32;

inline constexpr std::uint8_t commandGetKeyInfo = 9;
inline constexpr std::uint8_t commandReadKey = 5;
inline constexpr std::uint8_t commandWriteKey = 6;

// The structure-call selector of the SMC user client.
inline constexpr std::uint32_t selector = 2;

std::uint32_t readU32(const SMCTransport::Record& record, std::size_t offset);
void writeU32(SMCTransport::Record& record, std::size_t offset, std::uint32_t value);
}  // namespace SMCParam

// The four characters of a key folded into a number, first character in the
// most significant byte ("CHTE" is 0x43485445). Absent unless exactly 4 bytes.
std::optional<std::uint32_t> smcKeyCode(std::string_view key);

class SMC {
  public:
    using Bytes = std::vector<std::uint8_t>;

    // Opens the machine's SMC user client; nullptr when there is none.
    static std::unique_ptr<SMC> open(Env& env);

    explicit SMC(std::unique_ptr<SMCTransport> transport);

    // The key's description; absent when the key is malformed, the call fails,
    // the SMC reports an error, or the declared size is 0 (a missing key).
    std::optional<KeyInfo> info(std::string_view key);
    // The key's value: its first dataSize bytes, at most 32.
    std::optional<Bytes> read(std::string_view key);
    // Writes the value; `bytes` must be exactly the key's declared size (at most
    // 32), else nothing is written. True when the SMC accepted it.
    bool write(std::string_view key, std::span<const std::uint8_t> bytes);
    bool hasKey(std::string_view key);

  private:
    std::optional<SMCTransport::Record> call(const SMCTransport::Record& input);

    std::unique_ptr<SMCTransport> transport_;
};

// Keys that control charging, and the values written to them.
namespace SMCKeys {
inline constexpr std::string_view chargeInhibit = "CHTE";   // 4 bytes, classic inhibit
inline constexpr std::string_view adapterInhibit = "CHIE";  // 1 byte, run from battery
inline constexpr std::string_view led = "ACLC";             // 1 byte, MagSafe light
inline constexpr std::string_view rangeUpper = "bfD0";      // 4 bytes, window top, percent
inline constexpr std::string_view rangeLower = "bfE0";      // 4 bytes, window bottom, percent
inline constexpr std::string_view rangeMode = "bfF0";       // 1 byte, window on/off

inline constexpr std::array<std::uint8_t, 4> inhibitOn{0x01, 0x00, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 4> inhibitOff{0x00, 0x00, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 1> adapterOff{0x08};
inline constexpr std::array<std::uint8_t, 1> adapterOn{0x00};
inline constexpr std::array<std::uint8_t, 1> ledSystem{0x00};
inline constexpr std::array<std::uint8_t, 1> ledGreen{0x03};
inline constexpr std::array<std::uint8_t, 1> ledOrange{0x04};
inline constexpr std::array<std::uint8_t, 1> rangeOn{0x02};
inline constexpr std::array<std::uint8_t, 1> rangeOff{0x00};
}  // namespace SMCKeys

// The charge window: holding at a percentage means a window 2 points wide
// whose top is that percentage.
namespace ChargeRange {
// The percentage clamped to 2...100.
std::int64_t upper(std::int64_t holding);
// upper(holding) - 2, so 0...98.
std::int64_t lower(std::int64_t holding);
// The value clamped to 0...100 as a little-endian 32-bit number.
std::array<std::uint8_t, 4> bytes(std::int64_t value);
}  // namespace ChargeRange

}  // namespace orvano
