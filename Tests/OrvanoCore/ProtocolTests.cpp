/*
 * Pins the format of the messages exchanged with the helper. Each Request or Response encodes as
 * one JSON line ending in a line feed, with a single key naming the kind; responses that carry a
 * value hold it under "_0". Wire::encode returns a Result so it can refuse values JSON cannot
 * express. Wire::decode<T> requires exactly one known kind key and ignores extra members inside a
 * payload. The tests compare exact bytes, round-trip every kind, walk the decoding edge cases and
 * defaults, and feed malformed lines that must fail without crashing.
 */
#include "OrvanoCore/Protocol.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "OrvanoCore/Version.hpp"

namespace orvano {
namespace {

// A baseline status whose encoded form is pinned byte for byte below: control available, only
// inhibitCharging on, green LED, holding.
HelperStatus holdingStatus() {
    HelperStatus status;
    status.version = std::string(OrvanoVersion::helper);
    status.controlAvailable = true;
    status.output = ControlOutput{true, false, false, false, LEDState::green};
    status.status = ChargeStatus::holding;
    return status;
}

// Keys come out sorted with no spaces, and kinds without a payload come out as an empty object.
// Any change to field spelling or order breaks these exact lines.
TEST(Wire, EncodesTheExactLines) {
    struct Case {
        const char* name;
        Result<std::string> encoded;
        const char* line;
    };
    const Case cases[] = {
        {"hello", Wire::encode(Request::hello("0.4.1")), R"({"hello":{"version":"0.4.1"}})"},
        {"heartbeat", Wire::encode(Request::heartbeat()), R"({"heartbeat":{}})"},
        {"status request", Wire::encode(Request::status()), R"({"status":{}})"},
        {"selfTest request", Wire::encode(Request::selfTest()), R"({"selfTest":{}})"},
        {"restoreNormal", Wire::encode(Request::restoreNormal()), R"({"restoreNormal":{}})"},
        {"uninstall", Wire::encode(Request::uninstall()), R"({"uninstall":{}})"},
        {"status response", Wire::encode(Response::status(holdingStatus())),
         R"({"status":{"_0":{"controlAvailable":true,"lowPowerByOrvano":false,"output":{"adapterOff":false,"heatPaused":false,"inhibitCharging":true,"led":"green","preventIdleSleep":false},"session":{"topUp":false},"status":"holding","version":"0.3.1"}}})"},
        {"selfTest response",
         Wire::encode(Response::selfTest(SelfTestResult{true, true, false, {"a", "b"}})),
         R"({"selfTest":{"_0":{"adapterOff":true,"chargingInhibit":true,"led":false,"notes":["a","b"]}}})"},
        {"ok", Wire::encode(Response::ok()), R"({"ok":{}})"},
        {"error", Wire::encode(Response::error("Couldn't read that request.")),
         R"({"error":{"_0":"Couldn't read that request."}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.encoded.ok()) << c.encoded.error().description;
        // encode appends the one trailing line feed itself.
        EXPECT_EQ(*c.encoded, std::string(c.line) + "\n");
    }
}

TEST(Wire, EveryMessageKindRoundTrips) {
    // Positional initialisation follows ChargeSettings' field order. The .25 fraction in
    // phaseStarted checks that dates keep their sub-second part.
    ChargeSettings settings{65, 5, false, 38.5, true, true, false, 15};
    SessionState session;
    session.topUp = true;
    session.topUpPlugged = true;
    session.calibration = CalibrationPhase::drainToFloor;
    session.phaseStarted = Date{1'700'000'000.25};
    HelperStatus withMessage = holdingStatus();
    // Sets the optional fields that holdingStatus leaves out, so the round trip covers them too.
    withMessage.message = "This laptop's battery driver offers no charging control.";
    withMessage.lowPowerByOrvano = true;
    withMessage.session = session;

    const Request requests[] = {
        Request::hello("x\ny"), Request::heartbeat(), Request::apply(settings, session),
        Request::status(),      Request::selfTest(),  Request::restoreNormal(),
        Request::uninstall()};
    for (const auto& request : requests) {
        SCOPED_TRACE(kindName(request));
        auto line = Wire::encode(request);
        ASSERT_TRUE(line.ok());
        auto decoded = Wire::decode<Request>(*line);
        ASSERT_TRUE(decoded.ok()) << decoded.error().description;
        EXPECT_EQ(*decoded, request);
    }
    const Response responses[] = {
        Response::status(holdingStatus()), Response::status(withMessage),
        Response::selfTest(SelfTestResult{false, true, true, {"line\nbreak", ""}}), Response::ok(),
        Response::error("The self test just ran. Try again in a minute.")};
    for (const auto& response : responses) {
        SCOPED_TRACE(kindName(response));
        auto line = Wire::encode(response);
        ASSERT_TRUE(line.ok());
        // find returns the first line feed, so matching size - 1 means the only one is the last
        // character, even with line feeds in the notes.
        EXPECT_EQ(line->find('\n'), line->size() - 1) << "exactly one line feed, at the end";
        auto decoded = Wire::decode<Response>(*line);
        ASSERT_TRUE(decoded.ok()) << decoded.error().description;
        EXPECT_EQ(*decoded, response);
    }
}

TEST(Wire, DecodesRequestsByTheTaggedUnionRules) {
    struct Case {
        const char* line;
        std::optional<Request> expected;  // absent: fails
        const char* error = nullptr;      // the exact description, where it is fixed
    };
    // The exact error when the object does not hold exactly one known kind key.
    const char* wrongCount = "Invalid number of keys found, expected one.";
    // Any mix of trailing CR and LF and surrounding whitespace is accepted, and so is a leading
    // CR. Unknown top-level keys are ignored, so {"ping":{}} has no kind at all. A payload must be
    // an object; its extra members are ignored, but required members must be present with the
    // right type, and a non-integral limit fails. Anything after the object fails.
    const Case cases[] = {
        {"{\"heartbeat\":{}}\n", Request::heartbeat()},
        {"{\"heartbeat\":{}}\r\n", Request::heartbeat()},
        {"{\"heartbeat\":{}}\n\n\r\n\r", Request::heartbeat()},
        {"{\"heartbeat\":{}}", Request::heartbeat()},
        {" { \"heartbeat\" : { } } ", Request::heartbeat()},
        {"{}", std::nullopt, wrongCount},
        {R"({"heartbeat":{},"status":{}})", std::nullopt, wrongCount},
        {R"({"ping":{}})", std::nullopt, wrongCount},
        {R"({"heartbeat":{},"ping":1})", Request::heartbeat()},
        {R"({"heartbeat":null})", std::nullopt},
        {R"({"heartbeat":true})", std::nullopt},
        {R"({"heartbeat":[]})", std::nullopt},
        {R"({"heartbeat":{"any":1,"names":[2]}})", Request::heartbeat()},
        {R"({"hello":{}})", std::nullopt},
        {R"({"hello":{"version":3}})", std::nullopt},
        {R"({"hello":{"version":"1.0","x":0}})", Request::hello("1.0")},
        {R"({"apply":{"settings":{},"session":{"topUp":false}}})",
         Request::apply(ChargeSettings{}, SessionState{})},
        {R"({"apply":{"settings":{}}})", std::nullopt},
        {R"({"apply":{"settings":{"limit":80.5},"session":{"topUp":false}}})", std::nullopt},
        {"[]", std::nullopt},
        {"\"status\"", std::nullopt},
        {"", std::nullopt},
        {"{\"status\":{}} trailing", std::nullopt},
        {"\r{\"status\":{}}", Request::status()},
    };
    for (const auto& c : cases) {
        // PrintToString quotes and escapes the line, so control characters show in the trace.
        SCOPED_TRACE(::testing::Message()
                     << "line: " << ::testing::PrintToString(std::string(c.line)));
        auto decoded = Wire::decode<Request>(c.line);
        // Success must match whether a value is expected; on failure the decoder's message is
        // appended.
        ASSERT_EQ(decoded.ok(), c.expected.has_value())
            << (decoded.ok() ? std::string() : decoded.error().description);
        if (c.expected) {
            EXPECT_EQ(*decoded, *c.expected);
        } else if (c.error) {
            EXPECT_EQ(decoded.error().description, c.error);
        }
    }
}

TEST(Wire, DecodesStatusResponsesWithDefaults) {
    // A full holding status with "%s" as a marker where extra members are spliced in before the
    // closing braces.
    auto line = std::string(R"({"status":{"_0":{"version":"0.3.1","controlAvailable":true,)") +
                R"("output":{"inhibitCharging":true,"adapterOff":false,"heatPaused":false,)" +
                R"("preventIdleSleep":false,"led":"green"},"status":"holding",)" +
                R"("session":{"topUp":false}%s}}})";
    auto with = [&](const std::string& extra) {
        auto text = line;
        // Replaces the marker's two characters; it is not a format directive.
        text.replace(text.find("%s"), 2, extra);
        return Wire::decode<Response>(text);
    };
    // Leaving out message and lowPowerByOrvano decodes the same as holdingStatus: no message and
    // false.
    EXPECT_EQ(*with(""), Response::status(holdingStatus()));
    // A JSON null for either member counts as absent.
    EXPECT_EQ(*with(R"(,"message":null,"lowPowerByOrvano":null)"),
              Response::status(holdingStatus()));
    auto withMessage = with(R"(,"message":"m","lowPowerByOrvano":true)");
    ASSERT_TRUE(withMessage.ok());
    const auto& status = std::get<Response::Status>(withMessage->kind).value;
    EXPECT_EQ(status.message, "m");
    EXPECT_TRUE(status.lowPowerByOrvano);
    // A message of the wrong type fails the whole response.
    EXPECT_FALSE(with(R"(,"message":5)").ok());

    // An error needs its "_0" string, and a selfTest result missing members is rejected, while ok
    // ignores whatever its payload holds.
    EXPECT_FALSE(Wire::decode<Response>(R"({"error":{}})").ok());
    EXPECT_FALSE(Wire::decode<Response>(R"({"selfTest":{"_0":{"led":true}}})").ok());
    EXPECT_EQ(*Wire::decode<Response>(R"({"ok":{"x":1}})"), Response::ok());
}

TEST(Wire, WritesDatesAsSecondsAndOmitsAbsentMessage) {
    SessionState session;
    session.calibration = CalibrationPhase::holdFull;
    session.phaseStarted = Date{1'700'000'000.5};
    auto line = Wire::encode(Request::apply(ChargeSettings{}, session));
    ASSERT_TRUE(line.ok());
    // 1,700,000,000.5 must appear as a plain number of seconds, fraction included.
    EXPECT_NE(line->find("\"phaseStarted\":1700000000.5"), std::string::npos) << *line;

    auto status = Wire::encode(Response::status(holdingStatus()));
    // An absent message is left out entirely, whereas lowPowerByOrvano is written even when false.
    EXPECT_EQ(status->find("message"), std::string::npos);
    EXPECT_NE(status->find("\"lowPowerByOrvano\":false"), std::string::npos);
}

// NaN and infinity have no JSON form, so encode reports failure instead of writing a line.
TEST(Wire, EncodingFailsForNumbersJsonCannotCarry) {
    ChargeSettings settings;
    settings.heatThreshold = std::nan("");
    EXPECT_FALSE(Wire::encode(Request::apply(settings, SessionState{})).ok());
    SessionState session;
    session.phaseStarted = Date{INFINITY};
    HelperStatus status = holdingStatus();
    status.session = session;
    EXPECT_FALSE(Wire::encode(Response::status(status)).ok());
}

TEST(Wire, HostileLinesFailWithoutCrashing) {
    // Each line must yield a failed Result. The cases are nesting 65,536 levels deep, a number
    // beyond double range (1e999), an integer beyond 64 bits, and a valid message followed by a
    // NUL byte.
    const std::string lines[] = {
        std::string(65536, '['),
        std::string(65536, '{'),
        "{\"hello\":{\"version\":\"\xc3\x28\"}}",
        R"({"apply":{"settings":{"limit":1e999},"session":{"topUp":false}}})",
        R"({"apply":{"settings":{"limit":99999999999999999999999},"session":{"topUp":false}}})",
        std::string("{\"status\":{}}\0", 14),
    };
    for (const auto& line : lines) {
        // Only the first 40 bytes go into the trace, so the 64 KiB lines do not flood the output.
        SCOPED_TRACE(line.substr(0, 40));
        EXPECT_FALSE(Wire::decode<Request>(line).ok());
    }
}

TEST(OrvanoPaths, WellKnownValues) {
    // Pins the socket path and the daemon label, and checks that OrvanoVersion::string and
    // OrvanoVersion::helper differ.
    EXPECT_EQ(OrvanoPaths::socket, "/var/run/com.orvano.helper.sock");
    EXPECT_EQ(OrvanoPaths::daemonLabel, "com.orvano.helper");
    EXPECT_NE(OrvanoVersion::string, OrvanoVersion::helper);
}

}  // namespace
}  // namespace orvano
