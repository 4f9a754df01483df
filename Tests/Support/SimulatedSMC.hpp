#pragma once

// An SMC held in memory: a table of keys with declared sizes and types that
// answers the same 80-byte structure calls as the real user client. It records
// every call with the exact bytes that crossed, and can be told to refuse
// writes to a key, to accept a write but keep the old value, or to fail calls.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvanoCore/SMCTransport.hpp"

namespace orvano {

class SimulatedSMC {
  public:
    using Bytes = std::vector<std::uint8_t>;
    using Record = SMCTransport::Record;

    // Result bytes the simulated SMC answers with.
    static constexpr std::uint8_t resultKeyNotFound = 0x84;
    static constexpr std::uint8_t resultBadArgument = 0x89;
    static constexpr std::uint8_t resultNotWritable = 0x87;

    struct Key {
        Bytes value;  // current value; its length is not the declared size
        std::uint32_t declaredSize = 0;
        std::uint32_t type = 0;  // four-character type code
        std::uint8_t attributes = 0;
        bool refusesWrites = false;  // writes answer with an error result
        bool ignoresWrites = false;  // writes report success but the value stays
    };

    struct Call {
        std::uint32_t selector = 0;
        Record input{};
        Record output{};
        int returnCode = 0;

        std::string key() const;
        std::uint8_t command() const { return input[42]; }
    };

    std::map<std::string, Key> keys;
    std::vector<Call> calls;
    // When set, every structure call fails with this return code.
    int failCallsWith = 0;
    // Called after a write changed a key's value (a simulated machine can react).
    std::function<void(const std::string& key, const Bytes& value)> onWrite;

    // Adds a key whose declared size is the value's length. Type: "ui8 ",
    // "ui32" or "flt " by size unless given.
    Key& addKey(const std::string& name, Bytes value, std::optional<std::string> type = {});

    // The current value of a key (absent when it does not exist).
    std::optional<Bytes> value(const std::string& name) const;

    // The write commands made, in order, as key and the declared-size bytes.
    std::vector<std::pair<std::string, Bytes>> writes() const;
    std::size_t countCommand(std::uint8_t command) const;

    // A transport for SMC / Env::openSMC that answers from this table. The
    // table outlives every transport handed out.
    static std::unique_ptr<SMCTransport> transport(std::shared_ptr<SimulatedSMC> smc);

    int answer(std::uint32_t selector, const Record& input, Record& output);
};

}  // namespace orvano
