// The client reads whatever the socket gives it through Wire::decode<Response>.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OrvanoCore/Protocol.hpp"

// Passes the raw bytes to Wire::decode<Response> as one line, skips input that fails to decode or
// encode, and aborts, so the fuzzer records a crash, when re-decoding the encoded form fails or
// yields an unequal response.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto response = orvano::Wire::decode<orvano::Response>(line);
    if (!response) {
        return 0;
    }
    auto encoded = orvano::Wire::encode(*response);
    if (!encoded) {
        return 0;
    }
    auto again = orvano::Wire::decode<orvano::Response>(*encoded);
    if (!again || !(*again == *response)) {
        std::abort();
    }
    return 0;
}
