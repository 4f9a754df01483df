/*
 * Rewrites errors carrying a JSON library exception code as a plain sentence naming what came
 * before the code.
 */
#include "orvanoctl/OwnWords.hpp"

namespace orvano {

std::string ownWords(const Error& error) {
    const std::string& text = error.description;
    auto library = text.find("[json.exception.");
    if (library == std::string::npos) {
        return text;
    }
    std::string head = text.substr(0, library);
    // Strips the ": " that joins the prefix to the code.
    while (!head.empty() && (head.back() == ' ' || head.back() == ':')) {
        head.pop_back();
    }
    return (head.empty() ? std::string("a file") : head) + ": it is not well-formed JSON.";
}

}  // namespace orvano
