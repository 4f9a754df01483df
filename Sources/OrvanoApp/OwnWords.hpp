#pragma once

// Errors in the programs' own words. The JSON library's text (its
// "[json.exception…]" code, then its message) is for its developers: a file
// that is not JSON is "not well-formed JSON at line 2, column 1"; any other
// of its messages keeps its words without the code.

#include <string>

#include "OrvanoCore/Result.hpp"

namespace orvano {

// The description as is when the JSON library wrote none of it; otherwise
// what came before its text, then the plain words ("X: not well-formed JSON
// at line 2, column 1."), or the plain words alone when nothing came before.
std::string ownWords(const Error& error);

}  // namespace orvano
