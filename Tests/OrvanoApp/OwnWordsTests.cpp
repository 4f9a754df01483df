// What a person reads of an error: the JSON library's code and jargon never,
// what was wrong and where always.

#include <gtest/gtest.h>

#include <string>

#include "OrvanoApp/OwnWords.hpp"

namespace orvano {
namespace {

TEST(OwnWords, TheJsonLibrarysTextBecomesWhatWasWrongAndWhere) {
    struct Case {
        std::string description;
        std::string said;
    };
    // Plain text passes unchanged. The bracketed library code and the parser's wording are
    // dropped, keeping line and column when given. A period is added only when the error follows a
    // prefix such as a path.
    const Case cases[] = {
        {"Couldn't save /x/settings.json: Permission denied.",
         "Couldn't save /x/settings.json: Permission denied."},
        {"[json.exception.parse_error.101] parse error at line 2, column 1: syntax error while "
         "parsing object - unexpected end of input; expected '}'",
         "not well-formed JSON at line 2, column 1"},
        {"/x/settings.json is not valid settings: [json.exception.parse_error.101] parse error "
         "at line 1, column 12: syntax error",
         "/x/settings.json is not valid settings: not well-formed JSON at line 1, column 12."},
        {"/x/alerts.json: [json.exception.type_error.302] type must be array, but is object",
         "/x/alerts.json: type must be array, but is object."},
        {"[json.exception.parse_error.101] parse error: unexpected end", "not well-formed JSON"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ownWords(Error{c.description}), c.said) << c.description;
    }
}

}  // namespace
}  // namespace orvano
