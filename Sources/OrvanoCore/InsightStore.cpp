#include "OrvanoCore/InsightStore.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

namespace orvano {

InsightStore::InsightStore(Env& env, std::string folder, bool setAside)
    : env_(env), folder_(std::move(folder)), setAside_(setAside) {}

std::string InsightStore::path(std::string_view name) const {
    return folder_ + "/" + std::string(name);
}

Result<std::optional<std::string>> InsightStore::readText(std::string_view name) {
    const std::string file = path(name);
    if (!env_.fileExists(file)) {
        return std::optional<std::string>{};
    }
    auto text = env_.readFile(file);
    if (!text) {
        // It is there but cannot be read: without its bytes there is nothing
        // to set aside, so the agent starts afresh over it.
        Error why{"cannot be read"};
        if (!setAside_) {
            return Error{file + ": " + why.description};
        }
        env_.log("Orvano agent: " + file + " " + why.description + "; starting a new one");
        return std::optional<std::string>{};
    }
    if (text->size() > InsightFiles::maximumBytes) {
        Error why{"is larger than " + std::to_string(InsightFiles::maximumBytes) + " bytes"};
        if (!setAside_) {
            return Error{file + ": " + why.description};
        }
        setAside(name, *text, why);
        return std::optional<std::string>{};
    }
    return std::optional<std::string>(std::move(*text));
}

void InsightStore::setAside(std::string_view name, const std::string& contents, const Error& why) {
    const std::string file = path(name);
    // Named for the moment it was found, so a second bad file never
    // overwrites the first.
    const auto stamp = static_cast<std::int64_t>(std::floor(env_.now().secondsSince1970));
    const std::string aside = file + ".unreadable-" + std::to_string(stamp);
    const bool kept = env_.replaceFile(aside, contents) == 0;
    env_.removeFile(file);
    env_.log("Orvano agent: " + file + " could not be read (" + why.description + "); " +
             (kept ? "set aside as " + aside : std::string("could not be set aside")) +
             ", starting a new one");
}

bool InsightStore::write(std::string_view name, const std::string& text) {
    const std::string file = path(name);
    if (int error = env_.replaceFile(file, text); error != 0) {
        env_.log("Orvano agent: cannot write " + file + " (errno " + std::to_string(error) + ")");
        return false;
    }
    if (onSaved) {
        onSaved(file);
    }
    return true;
}

}  // namespace orvano
