// The power-management tool's "custom" listing is parsed as text whatever it
// holds. batteryLowPowerMode must answer for any bytes; a trailing line feed
// changes nothing, and once a listing has settled the answer, lines after it
// cannot change it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "OrvanoCore/PmsetParse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view listing(reinterpret_cast<const char*>(data), size);
    const auto mode = orvano::batteryLowPowerMode(listing);
    const std::string text(listing);
    if (orvano::batteryLowPowerMode(text + "\n") != mode) {
        std::abort();
    }
    if (mode && orvano::batteryLowPowerMode(text + "\n" + text) != mode) {
        std::abort();
    }
    return 0;
}
