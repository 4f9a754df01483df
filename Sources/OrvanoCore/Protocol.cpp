/*
 * Encodes and decodes the helper protocol's records and messages as JSON and frames them as lines.
 * Records are described by member lambdas that take an io object and the value; a message type is
 * a KindTable whose entries pair a wire key with such a lambda for its payload, one per variant
 * alternative. toJson and readJson for Request and Response only hand the variant to their table,
 * and Wire adds line framing on top of toJson and decodeJsonText.
 */
#include "OrvanoCore/Protocol.hpp"

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvano {

namespace {

// ---- Records --------------------------------------------------------------

constexpr auto helperStatusMembers = [](auto& io, auto& status) {
    // Five members are required; "message" goes through optional and "lowPowerByOrvano" through
    // defaulted, so a status object without those two can still be read.
    io.required("version", status.version)
        .required("controlAvailable", status.controlAvailable)
        .required("output", status.output)
        .required("status", status.status)
        .required("session", status.session)
        .optional("message", status.message)
        .defaulted("lowPowerByOrvano", status.lowPowerByOrvano);
};

constexpr auto selfTestResultMembers = [](auto& io, auto& result) {
    io.required("chargingInhibit", result.chargingInhibit)
        .required("adapterOff", result.adapterOff)
        .required("led", result.led)
        .required("notes", result.notes);
};

// ---- Tagged unions ---------------------------------------------------------
//
// Each message kind is one entry: its key on the wire and the members of its
// payload object. A kind without payload still carries an empty object.

constexpr auto noMembers = [](auto&, auto&) {};

// Kind is the variant alternative this entry stands for, from which KindTable builds its Variant;
// members has the same shape as the record lambdas above and is applied to that alternative's
// payload.
template <class K, class Members>
struct KindEntry {
    using Kind = K;
    std::string_view key;
    Members members;
};

// With only a key given, members defaults to noMembers, so the kind writes an empty object and
// reads one without looking at its members.
template <class K, class Members = decltype(noMembers)>
constexpr KindEntry<K, Members> kind(std::string_view key, Members members = noMembers) {
    return {key, members};
}

// The entries of one message type, one per alternative of its variant and in
// the variant's order (checked where a table is declared).
template <class... Entries>
class KindTable {
  public:
    using Variant = std::variant<typename Entries::Kind...>;

    // The keys are also copied into a flat array so that key() can index them by the variant's
    // runtime index without going through the tuple.
    constexpr explicit KindTable(Entries... entries)
        : entries_(entries...), keys_{entries.key...} {}

    std::string_view key(const Variant& message) const { return keys_[message.index()]; }

    // atIndex turns the runtime index into a constant, so std::get can reach both the active
    // alternative and its entry; the payload is then wrapped as the single member named by the
    // key, e.g. {"heartbeat":{}}.
    Json encode(const Variant& message) const {
        Json payload;
        atIndex(message.index(), [&](auto i) {
            payload = writeJsonObject(std::get<i>(message), std::get<i>(entries_).members);
        });
        Json json = Json::object();
        json[std::string(key(message))] = std::move(payload);
        return json;
    }

    // The one member naming a kind: names that match no kind are ignored;
    // none or several matching names fail. The member's value must be an
    // object, also for kinds without payload.
    ReadError decode(const Json& json, Variant& out) const {
        if (!json.is_object()) {
            return jsonTypeMismatch("an object", json);
        }
        std::optional<std::size_t> found;
        const Json* payload = nullptr;
        // Every key is looked up instead of stopping at the first hit, so an object naming two
        // kinds is refused rather than read as the first.
        for (std::size_t index = 0; index < keys_.size(); ++index) {
            auto member = json.find(keys_[index]);
            if (member == json.end()) {
                continue;
            }
            if (found) {
                return wrongKeyCount();
            }
            found = index;
            payload = &*member;
        }
        if (!found) {
            return wrongKeyCount();
        }
        if (!payload->is_object()) {
            return inMember(*found, jsonTypeMismatch("an object", *payload));
        }
        ReadError error;
        atIndex(*found, [&](auto i) {
            // The payload is read into a fresh default value and moved into out only on success,
            // so a failed read leaves out as it was.
            std::variant_alternative_t<i, Variant> value{};
            error = readJsonObject(*payload, value, std::get<i>(entries_).members);
            if (!error) {
                out.template emplace<i>(std::move(value));
            }
        });
        // Errors from inside the payload get the kind's key as a prefix, e.g. member "apply":
        // followed by the inner description.
        if (error) {
            return inMember(*found, *error);
        }
        return std::nullopt;
    }

  private:
    static Error wrongKeyCount() { return Error{"Invalid number of keys found, expected one."}; }

    Error inMember(std::size_t index, const Error& error) const {
        return Error{"member \"" + std::string(keys_[index]) + "\": " + error.description};
    }

    // Calls f with the alternative's index as a constant, so that f can name
    // the alternative's type and its entry.
    template <class F>
    static void atIndex(std::size_t index, F&& f) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            // The fold stops at the matching index; its value is not needed.
            static_cast<void>((
                (index == I ? (f(std::integral_constant<std::size_t, I>{}), true) : false) || ...));
        }
        (std::index_sequence_for<Entries...>{});
    }

    std::tuple<Entries...> entries_;
    std::array<std::string_view, sizeof...(Entries)> keys_;
};

// The template arguments are deduced from the kind() calls; their order must follow Request::Kind,
// which the static_assert after the table checks.
constexpr KindTable requestKinds{
    kind<Request::Hello>("hello",
                         [](auto& io, auto& hello) { io.required("version", hello.version); }),
    kind<Request::Heartbeat>("heartbeat"),
    kind<Request::Apply>(
        "apply",
        [](auto& io, auto& apply) {
            io.required("settings", apply.settings).required("session", apply.session);
        }),
    kind<Request::Status>("status"),
    kind<Request::SelfTest>("selfTest"),
    kind<Request::RestoreNormal>("restoreNormal"),
    kind<Request::Uninstall>("uninstall"),
};
static_assert(std::is_same_v<decltype(requestKinds)::Variant, Request::Kind>);

// A single unlabelled payload is the member "_0".
constexpr KindTable responseKinds{
    kind<Response::Status>("status",
                           [](auto& io, auto& status) { io.required("_0", status.value); }),
    kind<Response::SelfTest>("selfTest",
                             [](auto& io, auto& selfTest) { io.required("_0", selfTest.value); }),
    kind<Response::Ok>("ok"),
    kind<Response::Error>("error", [](auto& io, auto& error) { io.required("_0", error.message); }),
};
static_assert(std::is_same_v<decltype(responseKinds)::Variant, Response::Kind>);

// Shared by both Wire::encode overloads: a failure from dumpJson is returned unchanged, and on
// success the compact text gets one line feed appended.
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

ORVANO_JSON_RECORD(HelperStatus, helperStatusMembers)

ORVANO_JSON_RECORD(SelfTestResult, selfTestResultMembers)

std::string_view kindName(const Request& request) {
    return requestKinds.key(request.kind);
}
std::string_view kindName(const Response& response) {
    return responseKinds.key(response.kind);
}

Json toJson(const Request& request) {
    return requestKinds.encode(request.kind);
}
ReadError readJson(const Json& json, Request& out) {
    return requestKinds.decode(json, out.kind);
}

Json toJson(const Response& response) {
    return responseKinds.encode(response.kind);
}
ReadError readJson(const Json& json, Response& out) {
    return responseKinds.decode(json, out.kind);
}

Result<std::string> Wire::encode(const Request& request) {
    return encodeLine(request);
}
Result<std::string> Wire::encode(const Response& response) {
    return encodeLine(response);
}

template <class T>
Result<T> Wire::decode(std::string_view line) {
    // Any mix of trailing LF and CR is removed, e.g. "\r\n" or "\n\n"; leading whitespace and line
    // breaks inside the text are left for the JSON reader.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return decodeJsonText<T>(line);
}

// These explicit instantiations pair with the extern declarations in the header, so decode is
// compiled here for Request and Response only.
template Result<Request> Wire::decode<Request>(std::string_view);
template Result<Response> Wire::decode<Response>(std::string_view);

}  // namespace orvano
