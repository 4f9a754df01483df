/*
 * Serves structure calls from the key table. answer() decodes each record: key code at offset 0,
 * size at 28, type at 32, attributes at 36, result at 40, command at 42, data from 48. It handles
 * the key-info, read and write commands and appends every call, with its output and return code,
 * to `calls`. SimulatedTransport forwards an SMCTransport's calls to answer() through a shared
 * pointer, so a test inspects the same table the code under test changes. writes() and
 * countCommand() work from the recorded calls afterwards.
 */
#include "SimulatedSMC.hpp"

#include <algorithm>

namespace orvano {

namespace {

// Little-endian: bytes 10 00 00 00 give 16. The record must hold offset+3.
std::uint32_t u32At(const SimulatedSMC::Record& record, std::size_t offset) {
    return static_cast<std::uint32_t>(record[offset]) |
           static_cast<std::uint32_t>(record[offset + 1]) << 8 |
           static_cast<std::uint32_t>(record[offset + 2]) << 16 |
           static_cast<std::uint32_t>(record[offset + 3]) << 24;
}

void putU32(SimulatedSMC::Record& record, std::size_t offset, std::uint32_t value) {
    for (std::size_t index = 0; index < 4; ++index) {
        record[offset + index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

// The most significant byte becomes the first character: 0x41424344 gives "ABCD". Because u32At
// reads little-endian, the name's first character is record byte 3.
std::string keyName(std::uint32_t code) {
    std::string name(4, ' ');
    for (std::size_t index = 0; index < 4; ++index) {
        name[index] = static_cast<char>((code >> (8 * (3 - index))) & 0xFF);
    }
    return name;
}

// Packs characters most significant first, the inverse of keyName. Only the last four characters
// of a longer string survive the shifts.
std::uint32_t typeCode(const std::string& type) {
    std::uint32_t code = 0;
    for (char character : type) {
        code = code << 8 | static_cast<std::uint8_t>(character);
    }
    return code;
}

class SimulatedTransport : public SMCTransport {
  public:
    explicit SimulatedTransport(std::shared_ptr<SimulatedSMC> smc) : smc_(std::move(smc)) {}
    int callStruct(std::uint32_t selector, const Record& input, Record& output) override {
        return smc_->answer(selector, input, output);
    }

  private:
    std::shared_ptr<SimulatedSMC> smc_;
};

}  // namespace

std::string SimulatedSMC::Call::key() const {
    return keyName(u32At(input, 0));
}

SimulatedSMC::Key& SimulatedSMC::addKey(const std::string& name, Bytes value,
                                        std::optional<std::string> type) {
    Key key;
    key.declaredSize = static_cast<std::uint32_t>(value.size());
    // With no type given, 1 byte gives "ui8 ", 2 gives "ui16" and any other length gives "ui32".
    key.type = typeCode(type.value_or(value.size() == 1   ? "ui8 "
                                      : value.size() == 2 ? "ui16"
                                                          : "ui32"));
    key.value = std::move(value);
    // Replaces any key of the same name. The returned reference into the map stays valid until
    // that key is erased.
    return keys[name] = std::move(key);
}

std::optional<SimulatedSMC::Bytes> SimulatedSMC::value(const std::string& name) const {
    auto found = keys.find(name);
    if (found == keys.end()) {
        return std::nullopt;
    }
    return found->second.value;
}

std::vector<std::pair<std::string, SimulatedSMC::Bytes>> SimulatedSMC::writes() const {
    std::vector<std::pair<std::string, Bytes>> result;
    for (const auto& call : calls) {
        // Command 6 is a write. Failed writes are listed too, and at most 32 data bytes are taken:
        // a stated size of 40 yields 32.
        if (call.command() == 6) {
            auto size = std::min<std::uint32_t>(u32At(call.input, 28), 32);
            result.emplace_back(call.key(),
                                Bytes(call.input.begin() + 48, call.input.begin() + 48 + size));
        }
    }
    return result;
}

std::size_t SimulatedSMC::countCommand(std::uint8_t command) const {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const Call& call) { return call.command() == command; }));
}

std::unique_ptr<SMCTransport> SimulatedSMC::transport(std::shared_ptr<SimulatedSMC> smc) {
    return std::make_unique<SimulatedTransport>(std::move(smc));
}

int SimulatedSMC::answer(std::uint32_t selector, const Record& input, Record& output) {
    // The input is captured now; finish() adds the output and return code, so every path below is
    // recorded.
    Call call{selector, input, {}, 0};
    auto finish = [&](int code) {
        call.returnCode = code;
        call.output = output;
        calls.push_back(call);
        return code;
    };
    // A forced failure is recorded with `output` left untouched and takes precedence over every
    // other check.
    if (failCallsWith != 0) {
        return finish(failCallsWith);
    }
    if (selector != 2) {
        return finish(-1);
    }
    // Starting from a copy of the input means any field not set below echoes the request.
    output = input;
    std::fill(output.begin() + 40, output.begin() + 42, 0);  // result, status
    auto found = keys.find(keyName(u32At(input, 0)));
    if (found == keys.end()) {
        output[40] = resultKeyNotFound;
        // A missing key still returns 0; the error travels only in result byte 40.
        return finish(0);
    }
    Key& key = found->second;
    switch (input[42]) {
        case 9:  // key info
            putU32(output, 28, key.declaredSize);
            putU32(output, 32, key.type);
            output[36] = key.attributes;
            break;
        case 5: {  // read
            std::fill(output.begin() + 48, output.end(), 0);
            // Copies the smallest of the value's length, the declared size and 32. A 4-byte value
            // with a declared size of 2 reads as 2 bytes, and the rest of the data area stays
            // zero.
            auto count = std::min<std::size_t>({key.value.size(), key.declaredSize, 32});
            std::copy_n(key.value.begin(), count, output.begin() + 48);
            break;
        }
        case 6: {  // write
            // The stated size must match the declared size exactly, so a key declared larger than
            // 32 can never be written.
            if (u32At(input, 28) != key.declaredSize || key.declaredSize > 32) {
                output[40] = resultBadArgument;
                break;
            }
            if (key.refusesWrites) {
                output[40] = resultNotWritable;
                break;
            }
            // An ignoring key answers with success, but its value stays and onWrite is not called.
            if (!key.ignoresWrites) {
                key.value.assign(input.begin() + 48, input.begin() + 48 + key.declaredSize);
                if (onWrite) {
                    onWrite(found->first, key.value);
                }
            }
            break;
        }
        default:
            output[40] = resultBadArgument;
    }
    return finish(0);
}

}  // namespace orvano
