/*
 * Maps an executable path to the application it belongs to and to that application's bundle
 * folder, and converts AppEnergy and ChargePoint to and from JSON. appName walks the path one
 * slash-separated piece at a time and stops at the first bundle piece. Each readJson writes `out`
 * only when all required keys read.
 */
#include "OrvanoCore/EnergyGrouping.hpp"

namespace orvano {

namespace {

constexpr std::string_view bundleSuffix = ".app";

}  // namespace

std::optional<std::string> appName(std::string_view executablePath) {
    std::optional<std::string_view> lastPiece;
    std::size_t position = 0;
    // "/Applications/Mail.app/Contents/MacOS/Mail" returns "Mail" at the third piece.
    // "/usr/bin/ssh" runs to the end and returns "ssh".
    while (position < executablePath.size()) {
        std::size_t slash = executablePath.find('/', position);
        if (slash == std::string_view::npos) {
            slash = executablePath.size();
        }
        std::string_view piece = executablePath.substr(position, slash - position);
        position = slash + 1;
        // Leading, doubled and trailing slashes give empty pieces, which are skipped, so
        // "/usr/bin/" yields "bin".
        if (piece.empty()) {
            continue;
        }
        // Leftmost wins, so a helper bundle nested in an app books under the app.
        if (piece.ends_with(bundleSuffix)) {
            return std::string(piece.substr(0, piece.size() - bundleSuffix.size()));
        }
        lastPiece = piece;
    }
    if (!lastPiece) {
        return std::nullopt;
    }
    return std::string(*lastPiece);
}

std::optional<std::string> appBundlePath(std::string_view executablePath) {
    // The suffix must be followed by a slash, and the first match is the outermost bundle:
    // "/A.app/Contents/B.app/x" gives "/A.app". A path that merely ends in ".app" has no bundle
    // folder here, although appName still strips the suffix.
    const std::size_t found = executablePath.find(".app/");
    if (found == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(executablePath.substr(0, found + bundleSuffix.size()));
}

Json toJson(const AppEnergy& energy) {
    return JsonObjectWriter().put("name", energy.name).put("watts", energy.watts).take();
}

ReadError readJson(const Json& json, AppEnergy& out) {
    AppEnergy energy;
    JsonObjectReader reader(json);
    reader.required("name", energy.name).required("watts", energy.watts);
    if (!reader.error()) {
        out = std::move(energy);
    }
    return reader.error();
}

Json toJson(const ChargePoint& point) {
    return JsonObjectWriter()
        .put("date", point.date)
        .put("percent", point.percent)
        .put("temperatureC", point.temperatureC)
        .put("adapterWatts", point.adapterWatts)
        .take();
}

ReadError readJson(const Json& json, ChargePoint& out) {
    ChargePoint point;
    JsonObjectReader reader(json);
    reader.required("date", point.date)
        .required("percent", point.percent)
        .optional("temperatureC", point.temperatureC)
        .optional("adapterWatts", point.adapterWatts);
    if (!reader.error()) {
        out = point;
    }
    return reader.error();
}

}  // namespace orvano
