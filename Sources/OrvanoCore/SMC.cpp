/*
 * Builds and parses the 80-byte parameter records exchanged with the SMC user client through a
 * single transport call. Reading or writing a key takes two calls: one fetches the key's info, and
 * a second carries that info's size, type and attributes along with the command. A failed
 * transport call or a nonzero result byte makes any step give up. Key names pack big-endian into a
 * number, while the record's numeric fields are little-endian.
 */
#include "OrvanoCore/SMC.hpp"

#include <algorithm>

#include "OrvanoCore/Env.hpp"

namespace orvano {

namespace SMCParam {

std::uint32_t readU32(const SMCTransport::Record& record, std::size_t offset) {
    // Little-endian: bytes 0x2A,0x00,0x00,0x00 at `offset` give 42; all four bytes must lie inside
    // the 80-byte record.
    return static_cast<std::uint32_t>(record[offset]) |
           static_cast<std::uint32_t>(record[offset + 1]) << 8 |
           static_cast<std::uint32_t>(record[offset + 2]) << 16 |
           static_cast<std::uint32_t>(record[offset + 3]) << 24;
}

void writeU32(SMCTransport::Record& record, std::size_t offset, std::uint32_t value) {
    for (std::size_t index = 0; index < 4; ++index) {
        record[offset + index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

}  // namespace SMCParam

namespace {

SMCTransport::Record request(std::uint32_t keyCode, std::uint8_t command) {
    // Zero-initialised so every field the command does not set is sent as zero.
    SMCTransport::Record record{};
    SMCParam::writeU32(record, SMCParam::keyOffset, keyCode);
    record[SMCParam::commandOffset] = command;
    return record;
}

void putInfo(SMCTransport::Record& record, const KeyInfo& info) {
    SMCParam::writeU32(record, SMCParam::dataSizeOffset, info.dataSize);
    SMCParam::writeU32(record, SMCParam::dataTypeOffset, info.dataType);
    record[SMCParam::dataAttributesOffset] = info.dataAttributes;
}

}  // namespace

std::optional<std::uint32_t> smcKeyCode(std::string_view key) {
    if (key.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t code = 0;
    for (char character : key) {
        // The cast to uint8_t keeps a character above 0x7F from sign-extending into the higher
        // bytes.
        code = code << 8 | static_cast<std::uint8_t>(character);
    }
    return code;
}

std::unique_ptr<SMC> SMC::open(Env& env) {
    auto transport = env.openSMC();
    if (!transport) {
        return nullptr;
    }
    return std::make_unique<SMC>(std::move(transport));
}

SMC::SMC(std::unique_ptr<SMCTransport> transport) : transport_(std::move(transport)) {}

std::optional<SMCTransport::Record> SMC::call(const SMCTransport::Record& input) {
    SMCTransport::Record output{};
    // A missing transport is treated as a failed call, so callers see only an absent result.
    if (!transport_ || transport_->callStruct(SMCParam::selector, input, output) != 0) {
        return std::nullopt;
    }
    return output;
}

std::optional<KeyInfo> SMC::info(std::string_view key) {
    auto code = smcKeyCode(key);
    if (!code) {
        return std::nullopt;
    }
    auto output = call(request(*code, SMCParam::commandGetKeyInfo));
    if (!output || (*output)[SMCParam::resultOffset] != 0) {
        return std::nullopt;
    }
    KeyInfo info;
    info.dataSize = SMCParam::readU32(*output, SMCParam::dataSizeOffset);
    info.dataType = SMCParam::readU32(*output, SMCParam::dataTypeOffset);
    info.dataAttributes = (*output)[SMCParam::dataAttributesOffset];
    if (info.dataSize == 0) {
        return std::nullopt;  // a key the SMC does not really have
    }
    return info;
}

std::optional<SMC::Bytes> SMC::read(std::string_view key) {
    auto keyInfo = info(key);
    if (!keyInfo) {
        return std::nullopt;
    }
    // smcKeyCode cannot fail here, because info() already accepted the key.
    auto input = request(*smcKeyCode(key), SMCParam::commandReadKey);
    // The read command carries back the size, type and attributes the info call reported.
    putInfo(input, *keyInfo);
    auto output = call(input);
    if (!output || (*output)[SMCParam::resultOffset] != 0) {
        return std::nullopt;
    }
    // Capped at maxBytes, so a declared size above 32 still copies only the 32-byte data area
    // (offsets 48 to 79).
    auto count = std::min<std::size_t>(keyInfo->dataSize, SMCParam::maxBytes);
    auto first = output->begin() + static_cast<std::ptrdiff_t>(SMCParam::bytesOffset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(count));
}

bool SMC::write(std::string_view key, std::span<const std::uint8_t> bytes) {
    auto keyInfo = info(key);
    // A size mismatch is refused before anything is sent, so a short or long value never reaches
    // the SMC.
    if (!keyInfo || bytes.size() != keyInfo->dataSize || bytes.size() > SMCParam::maxBytes) {
        return false;
    }
    auto input = request(*smcKeyCode(key), SMCParam::commandWriteKey);
    putInfo(input, *keyInfo);
    std::copy(bytes.begin(), bytes.end(),
              input.begin() + static_cast<std::ptrdiff_t>(SMCParam::bytesOffset));
    auto output = call(input);
    return output && (*output)[SMCParam::resultOffset] == 0;
}

bool SMC::hasKey(std::string_view key) {
    return info(key).has_value();
}

namespace ChargeRange {

std::int64_t upper(std::int64_t holding) {
    // For example, holding 80 gives the window 78..80, holding 1 gives 0..2, and holding 150 gives
    // 98..100.
    return std::clamp<std::int64_t>(holding, 2, 100);
}

std::int64_t lower(std::int64_t holding) {
    return upper(holding) - 2;
}

std::array<std::uint8_t, 4> bytes(std::int64_t value) {
    // Every value up to 100 fits in the low byte, so 78 becomes {78, 0, 0, 0}.
    return {static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 100)), 0, 0, 0};
}

}  // namespace ChargeRange

}  // namespace orvano
