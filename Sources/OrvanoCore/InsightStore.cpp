#include "OrvanoCore/InsightStore.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

namespace orvano {

std::string InsightFiles::energyViewName(OwnerId owner) {
    return std::string(energyViewPrefix) + std::to_string(owner) + ".json";
}

bool InsightStore::isPrivate(std::string_view name) {
    return name == InsightFiles::energy || name.starts_with(InsightFiles::energyViewPrefix);
}

Result<std::vector<EnergyBucket>> loadEnergyView(InsightStore& store, OwnerId reader) {
    if (reader != 0) {
        return store.load<EnergyBucket>(InsightFiles::energyViewName(reader));
    }
    auto all = store.load<EnergyBucket>(InsightFiles::energy);
    if (!all) {
        return all.error();
    }
    return readerView(*all, 0);
}

std::vector<std::string> InsightStore::names() {
    auto listed = env_.listDirectory(folder_);
    return listed ? std::move(listed).value() : std::vector<std::string>{};
}

void InsightStore::remove(std::string_view name) {
    (void)env_.removeFile(path(name));
}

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
    // One byte past the cap tells a file that is too large, without reading
    // all of it.
    auto text = env_.readFilePrefix(file, InsightFiles::maximumBytes + 1);
    if (!text) {
        // It is there but cannot be read: without its bytes there is nothing
        // to set aside, so the agent starts afresh over it.
        if (!setAside_) {
            return text.error();
        }
        env_.log("Orvano agent: " + text.error().description + "; starting a new " + file);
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
    // Named for the moment it was found; only the newest copy of each kind
    // is kept, so a file that keeps going bad cannot fill the disk.
    const auto stamp = static_cast<std::int64_t>(std::floor(env_.now().secondsSince1970));
    const std::string prefix = std::string(name) + ".unreadable-";
    const std::string aside = file + ".unreadable-" + std::to_string(stamp);
    // A private record stays private when set aside.
    const bool kept = (isPrivate(name) ? env_.replaceFileReadableBy(aside, contents, std::nullopt)
                                       : env_.replaceFile(aside, contents))
                          .ok();
    env_.removeFile(file);
    if (kept) {
        if (auto names = env_.listDirectory(folder_)) {
            for (const auto& other : *names) {
                if (other.starts_with(prefix) && path(other) != aside) {
                    env_.removeFile(path(other));
                }
            }
        }
    }
    env_.log("Orvano agent: " + file + " could not be read (" + why.description + "); " +
             (kept ? "set aside as " + aside : std::string("could not be set aside")) +
             ", starting a new one");
}

bool InsightStore::write(std::string_view name, const std::string& text,
                         std::optional<OwnerId> reader) {
    const std::string file = path(name);
    // A private file is never readable by others, not even for a moment:
    // its mode is set at creation, and onSaved does not open it up.
    const bool everyones = !reader && !isPrivate(name);
    auto written =
        everyones ? env_.replaceFile(file, text)
                  : env_.replaceFileReadableBy(
                        file, text,
                        reader ? std::optional<uid_t>(static_cast<uid_t>(*reader)) : std::nullopt);
    if (!written) {
        env_.log("Orvano agent: " + written.error().description);
        return false;
    }
    if (everyones && onSaved) {
        onSaved(file);
    }
    return true;
}

}  // namespace orvano
