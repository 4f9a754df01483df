#pragma once

// Errors in the client's own words. A file that is not JSON is described as
// such; the JSON library's own text (with its "[json.exception…]" code) is
// for developers and stays out of what the user reads.

#include <string>

#include "OrvanoCore/Result.hpp"

namespace orvano {

std::string ownWords(const Error& error);

}  // namespace orvano
