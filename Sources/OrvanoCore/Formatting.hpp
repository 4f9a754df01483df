#pragma once

// Number formatting shared by every text the core library shows: one rounding
// rule and one fixed-decimal form, independent of the process locale.

#include <cstdint>
#include <string>

namespace orvano {

// Nearest integer, halves away from zero (2.5 → 3, −2.5 → −3). NaN gives 0;
// values beyond the signed 64-bit range saturate at its ends.
std::int64_t roundHalfAwayFromZero(double value);

// The printf "%.<decimals>f" text of `value`, always with '.' as the decimal
// separator. `decimals` is taken within 0…40. Non-finite values give "nan",
// "inf" or "-inf".
std::string fixedDecimals(double value, int decimals);

}  // namespace orvano
