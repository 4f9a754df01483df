#pragma once

#include <string_view>

namespace orvano {

struct OrvanoVersion {
    // The product version.
    static constexpr std::string_view string = "0.4.1";
    // The helper's own version, sent in every HelperStatus. It differs from
    // `string` on purpose; the helper reports this one.
    static constexpr std::string_view helper = "0.3.1";
};

}  // namespace orvano
