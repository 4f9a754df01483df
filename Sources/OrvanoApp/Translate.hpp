#pragma once

// Texts the user reads go through gettext (text domain "orvano"); the .pot is
// built from the calls to _() by the `orvano-pot` target. Without a catalogue
// for the locale a text stays as written.

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvano {

inline constexpr const char* textDomain = "orvano";

// The translation of `text` in the current locale.
const char* _(const char* text);

// `pattern` with each "{}" replaced by the next of `values`, in order; extra
// markers stay empty, extra values are dropped. Translators may reorder the
// words around the markers but not the markers.
std::string fill(std::string_view pattern, std::initializer_list<std::string> values);

}  // namespace orvano
