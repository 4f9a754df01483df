// The operating system's charging preferences file is read as it lies on disk:
// an outer property list (XML or binary) holding a keyed archive as data. The
// boot session the caller knows is taken from the input length so that the
// seeds stay plain property-list files: none, the fixtures' own in lower case
// (matches, ignoring case), or another one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/MacChargeLimit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> bootSession;
    switch (size % 3) {
        case 1:
            bootSession = "5c0b8e2a-91f4-4d7e-a1b3-6f2d9c4e8a10";
            break;
        case 2:
            bootSession = "00000000-0000-0000-0000-000000000000";
            break;
        default:
            break;
    }
    const auto limit = orvano::MacChargeLimit::parse(bytes, bootSession);
    if (limit && (*limit < 1 || *limit > 99)) {
        std::abort();  // only a limit from 1 to 99 is one
    }
    return 0;
}
