#pragma once

// Reads what a caller sends to the agent's API (AgentApi) into the values the
// checks take (ApiValidation). Every byte of a call is the caller's choice:
// the reader looks at no more of it than the largest valid call holds
// (ApiLimits::maximumCallBytes, counted as that bound counts them) and
// refuses a call with more, so nothing of a large call is checked, kept or
// walked past the bound. Texts are handed on at most one byte past
// ApiLimits::maximumTextBytes, lists at most one entry past theirs, a
// dictionary at most one entry past its bound (the checks refuse those).

#include <cstddef>
#include <string>

#include "OrvanoCore/ApiValidation.hpp"

typedef struct sd_bus_message sd_bus_message;

namespace orvano {

class ApiArgumentReader {
  public:
    // Reads `call`'s arguments from where the message stands.
    explicit ApiArgumentReader(sd_bus_message* call) : message_(call) {}

    // An a{sv} dictionary.
    bool entries(ApiEntries& out);
    // An s.
    bool text(std::string& out);
    // A b.
    bool flag(bool& out);

    // Why the last read failed: the call is larger than any valid call, or
    // does not read as its signature says.
    ApiError refusal() const;

    // The bytes counted so far.
    std::size_t counted() const { return counted_; }

  private:
    bool count(std::size_t bytes);
    // A C string's length, counted; false past the bound.
    bool countText(const char* text, std::size_t& length);
    bool failed(int r);
    bool value(ApiValue& out);
    bool wholeList(char type, std::vector<std::int64_t>& out);
    // Walks one complete value of `type` (contents `contents` for a
    // container), counting it, keeping nothing.
    bool skip(char type, const char* contents);

    sd_bus_message* message_;
    std::size_t counted_ = 0;
    bool tooLarge_ = false;
    int error_ = 0;
};

}  // namespace orvano
