#include "OrvanoCore/Protocol.hpp"

#include <array>

namespace orvano {

namespace {

constexpr std::array<std::string_view, 7> requestKeys{
    "hello", "heartbeat", "apply", "status", "selfTest", "restoreNormal", "uninstall"};
constexpr std::array<std::string_view, 4> responseKeys{"status", "selfTest", "ok", "error"};

static_assert(requestKeys.size() == std::variant_size_v<Request::Kind>);
static_assert(responseKeys.size() == std::variant_size_v<Response::Kind>);

const Error wrongKeyCount{"Invalid number of keys found, expected one."};

// Finds the one member of a tagged union: names that match no kind are
// ignored; none or several matching names fail. The member's value must be an
// object, also for kinds without payload.
template <std::size_t N>
Result<std::pair<std::size_t, const Json*>> findKind(const Json& json,
                                                     const std::array<std::string_view, N>& keys) {
    if (!json.is_object()) {
        return jsonTypeMismatch("an object", json);
    }
    std::optional<std::size_t> found;
    const Json* payload = nullptr;
    for (std::size_t index = 0; index < N; ++index) {
        auto member = json.find(keys[index]);
        if (member == json.end()) {
            continue;
        }
        if (found) {
            return wrongKeyCount;
        }
        found = index;
        payload = &*member;
    }
    if (!found) {
        return wrongKeyCount;
    }
    if (!payload->is_object()) {
        return Error{"member \"" + std::string(keys[*found]) +
                     "\": " + jsonTypeMismatch("an object", *payload).description};
    }
    return std::pair{*found, payload};
}

Json tagged(std::string_view key, Json payload) {
    Json json = Json::object();
    json[std::string(key)] = std::move(payload);
    return json;
}

template <class T>
Result<std::string> encodeLine(const T& message) {
    auto text = dumpJson(toJson(message));
    if (!text) {
        return text.error();
    }
    std::string line = std::move(text).value();
    line.push_back('\n');
    return line;
}

}  // namespace

Json toJson(const HelperStatus& status) {
    return JsonObjectWriter()
        .put("version", status.version)
        .put("controlAvailable", status.controlAvailable)
        .put("output", status.output)
        .put("status", status.status)
        .put("session", status.session)
        .put("message", status.message)
        .put("lowPowerByOrvano", status.lowPowerByOrvano)
        .take();
}

ReadError readJson(const Json& json, HelperStatus& out) {
    HelperStatus status;
    JsonObjectReader reader(json);
    reader.required("version", status.version)
        .required("controlAvailable", status.controlAvailable)
        .required("output", status.output)
        .required("status", status.status)
        .required("session", status.session)
        .optional("message", status.message)
        .defaulted("lowPowerByOrvano", status.lowPowerByOrvano);
    if (!reader.error()) {
        out = std::move(status);
    }
    return reader.error();
}

Json toJson(const SelfTestResult& result) {
    return JsonObjectWriter()
        .put("chargingInhibit", result.chargingInhibit)
        .put("adapterOff", result.adapterOff)
        .put("led", result.led)
        .put("notes", result.notes)
        .take();
}

ReadError readJson(const Json& json, SelfTestResult& out) {
    SelfTestResult result;
    JsonObjectReader reader(json);
    reader.required("chargingInhibit", result.chargingInhibit)
        .required("adapterOff", result.adapterOff)
        .required("led", result.led)
        .required("notes", result.notes);
    if (!reader.error()) {
        out = std::move(result);
    }
    return reader.error();
}

std::string_view kindName(const Request& request) {
    return requestKeys[request.kind.index()];
}
std::string_view kindName(const Response& response) {
    return responseKeys[response.kind.index()];
}

Json toJson(const Request& request) {
    Json payload = std::visit(
        [](const auto& kind) -> Json {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, Request::Hello>) {
                return JsonObjectWriter().put("version", kind.version).take();
            } else if constexpr (std::is_same_v<K, Request::Apply>) {
                return JsonObjectWriter()
                    .put("settings", kind.settings)
                    .put("session", kind.session)
                    .take();
            } else {
                return Json::object();
            }
        },
        request.kind);
    return tagged(kindName(request), std::move(payload));
}

ReadError readJson(const Json& json, Request& out) {
    auto found = findKind(json, requestKeys);
    if (!found) {
        return found.error();
    }
    const auto [index, payload] = *found;
    JsonObjectReader reader(*payload);
    switch (index) {
        case 0: {
            Request::Hello hello;
            reader.required("version", hello.version);
            if (!reader.error()) {
                out = {std::move(hello)};
            }
            break;
        }
        case 1:
            out = Request::heartbeat();
            break;
        case 2: {
            Request::Apply apply;
            reader.required("settings", apply.settings).required("session", apply.session);
            if (!reader.error()) {
                out = {std::move(apply)};
            }
            break;
        }
        case 3:
            out = Request::status();
            break;
        case 4:
            out = Request::selfTest();
            break;
        case 5:
            out = Request::restoreNormal();
            break;
        default:
            out = Request::uninstall();
            break;
    }
    if (reader.error()) {
        return Error{"member \"" + std::string(requestKeys[index]) +
                     "\": " + reader.error()->description};
    }
    return std::nullopt;
}

Json toJson(const Response& response) {
    Json payload = std::visit(
        [](const auto& kind) -> Json {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, Response::Status> ||
                          std::is_same_v<K, Response::SelfTest>) {
                return JsonObjectWriter().put("_0", kind.value).take();
            } else if constexpr (std::is_same_v<K, Response::Error>) {
                return JsonObjectWriter().put("_0", kind.message).take();
            } else {
                return Json::object();
            }
        },
        response.kind);
    return tagged(kindName(response), std::move(payload));
}

ReadError readJson(const Json& json, Response& out) {
    auto found = findKind(json, responseKeys);
    if (!found) {
        return found.error();
    }
    const auto [index, payload] = *found;
    JsonObjectReader reader(*payload);
    switch (index) {
        case 0: {
            HelperStatus status;
            reader.required("_0", status);
            if (!reader.error()) {
                out = Response::status(std::move(status));
            }
            break;
        }
        case 1: {
            SelfTestResult result;
            reader.required("_0", result);
            if (!reader.error()) {
                out = Response::selfTest(std::move(result));
            }
            break;
        }
        case 2:
            out = Response::ok();
            break;
        default: {
            std::string message;
            reader.required("_0", message);
            if (!reader.error()) {
                out = Response::error(std::move(message));
            }
            break;
        }
    }
    if (reader.error()) {
        return Error{"member \"" + std::string(responseKeys[index]) +
                     "\": " + reader.error()->description};
    }
    return std::nullopt;
}

Result<std::string> Wire::encode(const Request& request) {
    return encodeLine(request);
}
Result<std::string> Wire::encode(const Response& response) {
    return encodeLine(response);
}

template <class T>
Result<T> Wire::decode(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return decodeJsonText<T>(line);
}

template Result<Request> Wire::decode<Request>(std::string_view);
template Result<Response> Wire::decode<Response>(std::string_view);

}  // namespace orvano
