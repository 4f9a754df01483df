#pragma once

// Names that come from other users' processes (argv[0], a cgroup unit name)
// are hostile input: any local user chooses them, and the root agent stores
// them and every reader shows them. One function makes such a name inert
// where it is booked, and the readers pass what they show through it again,
// so a record written before (or by hand) is shown just as safely.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoCore/AppEnergyHistory.hpp"
#include "OrvanoCore/Drain.hpp"

namespace orvano {

// Longest name kept, bytes of UTF-8.
inline constexpr std::size_t inertNameMaximumBytes = 64;

// `raw` made safe to store, encode and show: every byte that does not begin
// a well-formed UTF-8 character, every control character (C0 with tab and
// newline, DEL, C1: what makes a terminal escape sequence), every
// bidirectional override or isolate and every default-ignorable code point
// (zero-width spaces and joiners, the Hangul fillers, variation selectors:
// what draws as nothing) becomes U+FFFD; the result is cut at a
// character boundary to at most `maximumBytes`. Only as much of `raw` is
// looked at as the result can hold. Inert names pass unchanged.
std::string inertName(std::string_view raw, std::size_t maximumBytes = inertNameMaximumBytes);

// `text` for a notification body, which a server may read as markup: "&",
// "<", ">", '"' and "'" as entities.
std::string markupEscaped(std::string_view text);

// The names of loaded records through inertName (two names that become one
// are added together).
void makeNamesInert(std::vector<EnergyBucket>& buckets);
void makeNamesInert(std::vector<DrainEvent>& events);

}  // namespace orvano
