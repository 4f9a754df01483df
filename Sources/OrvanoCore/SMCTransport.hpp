#pragma once

#include <array>
#include <cstdint>

namespace orvano {

// The SMC "user client": one structure call that takes an 80-byte parameter
// record and returns one. Obtained from Env::openSMC(); closed when destroyed.
class SMCTransport {
  public:
    using Record = std::array<std::uint8_t, 80>;

    virtual ~SMCTransport() = default;

    // Returns 0 on success (output filled), else the platform's return code.
    virtual int callStruct(std::uint32_t selector, const Record& input, Record& output) = 0;
};

}  // namespace orvano
