#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace orvano::testing {

// The whole text of a file; empty when it cannot be read (the check that
// follows then fails on what it expected to find).
inline std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace orvano::testing
