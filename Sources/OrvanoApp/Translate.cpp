/*
 * Looks texts up in the "orvano" gettext domain and fills "{}" markers in a translated pattern
 * with values in order, left to right.
 */
#include "OrvanoApp/Translate.hpp"

#include <libintl.h>

namespace orvano {

const char* _(const char* text) {
    return dgettext(textDomain, text);
}

std::string fill(std::string_view pattern, std::initializer_list<std::string> values) {
    std::string text;
    auto next = values.begin();
    std::size_t from = 0;
    while (true) {
        const auto marker = pattern.find("{}", from);
        if (marker == std::string_view::npos) {
            text += pattern.substr(from);
            return text;
        }
        text += pattern.substr(from, marker - from);
        // Markers beyond the values stay empty: fill("{} of {}", {"3"}) gives "3 of ".
        if (next != values.end()) {
            text += *next++;
        }
        from = marker + 2;
    }
}

}  // namespace orvano
