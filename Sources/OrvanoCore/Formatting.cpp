#include "OrvanoCore/Formatting.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvano {

std::int64_t roundHalfAwayFromZero(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double rounded = std::round(value);  // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (rounded >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (rounded < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(rounded);
}

std::string fixedDecimals(double value, int decimals) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    if (decimals < 0) {
        decimals = 0;
    }
    // std::to_chars gives exactly what printf("%.*f") gives in the "C" locale,
    // without consulting the locale. 1e308 with 30 decimals needs ~340 chars.
    std::array<char, 400> buffer{};
    if (decimals > 40) {
        decimals = 40;
    }
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    if (error != std::errc{}) {
        return {};
    }
    return std::string(buffer.data(), end);
}

}  // namespace orvano
