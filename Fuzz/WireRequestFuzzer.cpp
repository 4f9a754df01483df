// Every byte a peer sends reaches Wire::decode<Request>. It must answer with a
// value or an error, never crash, and a decoded request must survive a round
// trip unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "OrvanoCore/Protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto request = orvano::Wire::decode<orvano::Request>(line);
    if (!request) {
        return 0;
    }
    auto encoded = orvano::Wire::encode(*request);
    if (!encoded) {
        return 0;  // a NaN-free request always encodes; a huge float may not
    }
    auto again = orvano::Wire::decode<orvano::Request>(*encoded);
    if (!again || !(*again == *request)) {
        std::abort();
    }
    return 0;
}
