/*
 * Reads the system's own charge limit from a property list whose "policies" entry holds a second,
 * archived property list. parse checks the outer file's boot session against the current one and
 * decodes the nested archive. It then scans the archive's "$objects" list for dictionaries with a
 * numeric "soclimit". It keeps the smallest limit from 1 to 99 among entries not marked
 * terminated. macLimitBlocking then decides whether that limit, rather than the user's target, is
 * what keeps the battery from charging.
 */
#include "OrvanoCore/MacChargeLimit.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "OrvanoCore/PropertyDictionary.hpp"

namespace orvano {

namespace {

// Folds ASCII only, so bytes outside A–Z, including UTF-8 bytes, compare unchanged.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return asciiLower(x) == asciiLower(y);
           });
}

// The integer value of a number entry, truncated toward zero; absent for other
// kinds and for floats that do not fit.
std::optional<std::int64_t> integerValue(const PropertyValue& value) {
    if (auto integer = value.asInt64()) {
        return integer;
    }
    if (std::holds_alternative<std::uint64_t>(value.storage)) {
        return std::nullopt;  // beyond the signed range: far outside 1…99 anyway
    }
    if (auto real = value.asDouble()) {
        // The 1e18 bound keeps the conversion inside int64's range of about 9.2e18. Truncation
        // turns 42.9 into 42 and -0.5 into 0.
        if (std::isfinite(*real) && std::fabs(*real) < 1e18) {
            return static_cast<std::int64_t>(std::trunc(*real));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> MacChargeLimit::parse(std::string_view data,
                                                  const std::optional<std::string>& bootSession) {
    const auto top = parsePropertyList(data);
    const PropertyDictionary* file = top ? top->asDictionary() : nullptr;
    if (!file) {
        return std::nullopt;
    }
    const PropertyValue* policiesEntry = findProperty(*file, "policies");
    const PropertyData* policies = policiesEntry ? policiesEntry->asData() : nullptr;
    if (!policies) {
        return std::nullopt;
    }
    // The check runs only when both identifiers are known. A file without a string bootSessionUUID
    // is accepted.
    if (bootSession) {
        const PropertyValue* fileSession = findProperty(*file, "bootSessionUUID");
        const std::string* fileSessionText = fileSession ? fileSession->asString() : nullptr;
        if (fileSessionText && !equalIgnoringCase(*fileSessionText, *bootSession)) {
            return std::nullopt;  // written during an earlier boot
        }
    }

    // The data bytes are viewed as text so the same parser reads the nested list.
    const auto archive = parsePropertyList(
        std::string_view(reinterpret_cast<const char*>(policies->data()), policies->size()));
    const PropertyDictionary* archiveTop = archive ? archive->asDictionary() : nullptr;
    if (!archiveTop) {
        return std::nullopt;
    }
    const PropertyValue* objectsEntry = findProperty(*archiveTop, "$objects");
    const PropertyList* objects = objectsEntry ? objectsEntry->asList() : nullptr;
    if (!objects) {
        return std::nullopt;
    }

    std::optional<std::int64_t> smallest;
    for (const auto& object : *objects) {
        const PropertyDictionary* entry = object.asDictionary();
        if (!entry) {
            continue;
        }
        const PropertyValue* limitEntry = findProperty(*entry, "soclimit");
        if (!limitEntry || !limitEntry->isNumber()) {
            continue;
        }
        const PropertyValue* terminated = findProperty(*entry, "terminated");
        // Only an explicit true skips the entry. A missing or non-boolean "terminated" keeps it.
        if (terminated && terminated->asBool() == true) {
            continue;
        }
        const auto limit = integerValue(*limitEntry);
        // Limits outside 1…99, such as 0 or 100, are skipped rather than clamped.
        if (!limit || *limit < 1 || *limit > 99) {
            continue;
        }
        // With limits 80 and 60 among the objects, the result is 60.
        smallest = smallest ? std::min(*smallest, *limit) : *limit;
    }
    return smallest;
}

std::optional<std::int64_t> MacChargeLimit::read(Env& env) {
    const auto contents = env.readFile(std::string(path));
    if (!contents) {
        return std::nullopt;
    }
    auto session = env.bootSession();
    if (session) {
        // Cuts the identifier at its first NUL byte, so the comparison sees only the text before
        // it.
        session->erase(std::find(session->begin(), session->end(), '\0'), session->end());
    }
    return parse(*contents, session);
}

std::optional<std::int64_t> macLimitBlocking(std::optional<std::int64_t> macLimit,
                                             std::int64_t target,
                                             std::optional<std::int64_t> percent, bool pluggedIn,
                                             bool isCharging) {
    if (!macLimit || !percent || !pluggedIn || isCharging) {
        return std::nullopt;
    }
    // "percent ≥ limit − 1", arranged so that neither side can overflow.
    const bool reached =
        *macLimit == std::numeric_limits<std::int64_t>::min() || *percent >= *macLimit - 1;
    // Example: limit 80, target 90, percent 79, plugged in and not charging gives 79 ≥ 79, so 80
    // is returned. At percent 78 the result is absent.
    if (*macLimit < target && reached) {
        return macLimit;
    }
    return std::nullopt;
}

}  // namespace orvano
