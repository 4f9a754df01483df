#pragma once

// The helper protocol: one compact JSON object per line in each direction.
// A message is a tagged union written as an object with exactly one member,
// named for its kind, whose value is always an object: labelled payloads are
// members named by the label, a single unlabelled payload is "_0".

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Session.hpp"

namespace orvano {

struct HelperStatus {
    std::string version;
    bool controlAvailable = false;
    ControlOutput output;
    ChargeStatus status = ChargeStatus::normal;
    SessionState session;
    std::optional<std::string> message;
    bool lowPowerByOrvano = false;

    bool operator==(const HelperStatus&) const = default;
};

struct SelfTestResult {
    bool chargingInhibit = false;
    bool adapterOff = false;
    bool led = false;
    std::vector<std::string> notes;

    bool operator==(const SelfTestResult&) const = default;
};

Json toJson(const HelperStatus& status);
ReadError readJson(const Json& json, HelperStatus& out);
Json toJson(const SelfTestResult& result);
ReadError readJson(const Json& json, SelfTestResult& out);

struct Request {
    struct Hello {
        std::string version;
        bool operator==(const Hello&) const = default;
    };
    struct Heartbeat {
        bool operator==(const Heartbeat&) const = default;
    };
    struct Apply {
        ChargeSettings settings;
        SessionState session;
        bool operator==(const Apply&) const = default;
    };
    struct Status {
        bool operator==(const Status&) const = default;
    };
    struct SelfTest {
        bool operator==(const SelfTest&) const = default;
    };
    struct RestoreNormal {
        bool operator==(const RestoreNormal&) const = default;
    };
    struct Uninstall {
        bool operator==(const Uninstall&) const = default;
    };
    using Kind = std::variant<Hello, Heartbeat, Apply, Status, SelfTest, RestoreNormal, Uninstall>;

    Kind kind;

    static Request hello(std::string version) { return {Hello{std::move(version)}}; }
    static Request heartbeat() { return {Heartbeat{}}; }
    static Request apply(ChargeSettings settings, SessionState session) {
        return {Apply{settings, std::move(session)}};
    }
    static Request status() { return {Status{}}; }
    static Request selfTest() { return {SelfTest{}}; }
    static Request restoreNormal() { return {RestoreNormal{}}; }
    static Request uninstall() { return {Uninstall{}}; }

    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind);
    }
    bool operator==(const Request&) const = default;
};

struct Response {
    struct Status {
        HelperStatus value;
        bool operator==(const Status&) const = default;
    };
    struct SelfTest {
        SelfTestResult value;
        bool operator==(const SelfTest&) const = default;
    };
    struct Ok {
        bool operator==(const Ok&) const = default;
    };
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };
    using Kind = std::variant<Status, SelfTest, Ok, Error>;

    Kind kind;

    static Response status(HelperStatus value) { return {Status{std::move(value)}}; }
    static Response selfTest(SelfTestResult value) { return {SelfTest{std::move(value)}}; }
    static Response ok() { return {Ok{}}; }
    static Response error(std::string message) { return {Error{std::move(message)}}; }

    template <class K>
    bool is() const {
        return std::holds_alternative<K>(kind);
    }
    bool operator==(const Response&) const = default;
};

// The kind's key on the wire ("hello", "selfTest", ...).
std::string_view kindName(const Request& request);
std::string_view kindName(const Response& response);

Json toJson(const Request& request);
ReadError readJson(const Json& json, Request& out);
Json toJson(const Response& response);
ReadError readJson(const Json& json, Response& out);

// Line framing. Stateless; safe on any thread.
struct Wire {
    // Compact JSON followed by exactly one line feed. Fails only for a value
    // JSON cannot carry (a number that is not finite).
    static Result<std::string> encode(const Request& request);
    static Result<std::string> encode(const Response& response);

    // Strips every trailing LF and CR, then reads the rest as T's JSON.
    // Never throws, never yields a partial value.
    template <class T>
    static Result<T> decode(std::string_view line);
};

extern template Result<Request> Wire::decode<Request>(std::string_view);
extern template Result<Response> Wire::decode<Response>(std::string_view);

// Well-known paths and names, as the application and the macOS install use
// them. The daemon's Linux install layout lives with the daemon.
struct OrvanoPaths {
    static constexpr std::string_view socket = "/var/run/com.orvano.helper.sock";
    static constexpr std::string_view helperBinary =
        "/Library/PrivilegedHelperTools/com.orvano.helper";
    static constexpr std::string_view daemonPlist =
        "/Library/LaunchDaemons/com.orvano.helper.plist";
    static constexpr std::string_view installedApp = "/Applications/Orvano.app";
    static constexpr std::string_view daemonLabel = "com.orvano.helper";
};

}  // namespace orvano
