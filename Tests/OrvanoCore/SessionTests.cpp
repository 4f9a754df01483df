/*
 * Tests the session state machine. advance moves calibration through chargeFull, holdFull,
 * drainToFloor, rechargeFull and done, clears the state after done, and runs top-up bookkeeping,
 * each step driven by a battery reading and a time. resolveTarget turns settings and the session
 * into a charge target and a discharge flag. calibrating builds a state already in a given phase,
 * started at the fixed time t0. The session's JSON form and the Mode limits and strings are
 * checked as well.
 */
#include "OrvanoCore/Session.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

// A fixed reference time, so expected phaseStarted values compare exactly.
constexpr Date t0{1'700'000'000.0};

SessionState calibrating(CalibrationPhase phase, std::optional<Date> started = t0) {
    SessionState session;
    session.calibration = phase;
    session.phaseStarted = started;
    return session;
}

// Each row advances once at t0 plus secondsLater. A phase moves on only when its condition holds,
// and the new phaseStarted is the reading's time. chargeFull needs 100 while plugged in; holdFull
// needs 3600 s plugged in, counted from phaseStarted; drainToFloor moves at 20 even unplugged.
// Once a phase has lasted longer than calibrationStepLimit the session is cleared, but exactly the
// limit is kept.
TEST(Session, AdvanceTable) {
    struct Case {
        const char* name;
        SessionState session;
        BatteryReading reading;
        double secondsLater;
        SessionState expected;
    };
    auto plugged = [](std::int64_t p) { return BatteryReading{p, 30.0, true, false}; };
    auto unplugged = [](std::int64_t p) { return BatteryReading{p, 30.0, false, false}; };
    const double later = 10.0;
    const Case cases[] = {
        {"chargeFull at 99 stays", calibrating(CalibrationPhase::chargeFull), plugged(99), later,
         calibrating(CalibrationPhase::chargeFull)},
        {"chargeFull at 100 unplugged stays", calibrating(CalibrationPhase::chargeFull),
         unplugged(100), later, calibrating(CalibrationPhase::chargeFull)},
        {"chargeFull at 100 plugged holds", calibrating(CalibrationPhase::chargeFull), plugged(100),
         later, calibrating(CalibrationPhase::holdFull, t0 + later)},
        {"holdFull 3599 s stays", calibrating(CalibrationPhase::holdFull), plugged(100), 3599,
         calibrating(CalibrationPhase::holdFull)},
        {"holdFull 3600 s drains", calibrating(CalibrationPhase::holdFull), plugged(100), 3600,
         calibrating(CalibrationPhase::drainToFloor, t0 + 3600)},
        {"holdFull unplugged stays", calibrating(CalibrationPhase::holdFull), unplugged(100), 3600,
         calibrating(CalibrationPhase::holdFull)},
        {"holdFull without start never moves",
         calibrating(CalibrationPhase::holdFull, std::nullopt), plugged(100), 1e9,
         calibrating(CalibrationPhase::holdFull, std::nullopt)},
        {"drain at 21 stays", calibrating(CalibrationPhase::drainToFloor), unplugged(21), later,
         calibrating(CalibrationPhase::drainToFloor)},
        {"drain at 20 recharges unplugged", calibrating(CalibrationPhase::drainToFloor),
         unplugged(20), later, calibrating(CalibrationPhase::rechargeFull, t0 + later)},
        {"recharge at 100 done", calibrating(CalibrationPhase::rechargeFull), plugged(100), later,
         calibrating(CalibrationPhase::done, t0 + later)},
        {"done clears", calibrating(CalibrationPhase::done), plugged(100), later, SessionState{}},
        {"72 h exactly is kept", calibrating(CalibrationPhase::drainToFloor), unplugged(50),
         calibrationStepLimit, calibrating(CalibrationPhase::drainToFloor)},
        {"72 h and a second abandons", calibrating(CalibrationPhase::drainToFloor), unplugged(50),
         calibrationStepLimit + 1, SessionState{}},
        {"percent absent does not move", calibrating(CalibrationPhase::chargeFull),
         BatteryReading{std::nullopt, std::nullopt, true, false}, later,
         calibrating(CalibrationPhase::chargeFull)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(advance(c.session, c.reading, t0 + c.secondsLater), c.expected);
    }
}

// A top-up begun on battery waits; the first plugged reading sets topUpPlugged, and the next
// unplugged reading clears the whole session. topUpPlugged without topUp is reset.
TEST(Session, TopUpLastsOneStayOnTheAdapter) {
    const BatteryReading plugged{60, 30.0, true, false};
    const BatteryReading unplugged{60, 30.0, false, false};
    SessionState session;
    session.topUp = true;

    session = advance(session, unplugged, t0);  // begun on battery: waits
    EXPECT_TRUE(session.topUp);
    EXPECT_FALSE(session.topUpPlugged);
    session = advance(session, plugged, t0);
    EXPECT_EQ(session.topUpPlugged, true);
    session = advance(session, plugged, t0);
    EXPECT_TRUE(session.topUp);
    session = advance(session, unplugged, t0);
    EXPECT_EQ(session, SessionState{});

    SessionState stale;
    stale.topUpPlugged = true;
    EXPECT_FALSE(advance(stale, plugged, t0).topUpPlugged);

    // The bookkeeping runs even when the percent is unknown.
    SessionState topUp;
    topUp.topUp = true;
    EXPECT_EQ(
        advance(topUp, BatteryReading{std::nullopt, std::nullopt, true, false}, t0).topUpPlugged,
        true);
}

// Without a session the limit is clamped into 20 to 100 and the discharge setting passes through.
// Top-up, chargeFull, holdFull and rechargeFull all target 100 without discharge. drainToFloor
// targets safetyFloor and discharges even when the setting is off. done adds no target of its own,
// so the top-up decides.
TEST(Session, ResolveTarget) {
    struct Case {
        const char* name;
        std::int64_t limit;
        bool discharge;
        SessionState session;
        TargetResolution expected;
    };
    SessionState topUp;
    topUp.topUp = true;
    SessionState doneWithTopUp = calibrating(CalibrationPhase::done);
    doneWithTopUp.topUp = true;
    const Case cases[] = {
        {"limit", 70, true, SessionState{}, {70, true}},
        {"limit 5 clamps to 20", 5, false, SessionState{}, {20, false}},
        {"limit 120 clamps to 100", 120, false, SessionState{}, {100, false}},
        {"top-up", 70, true, topUp, {100, false}},
        {"chargeFull", 70, true, calibrating(CalibrationPhase::chargeFull), {100, false}},
        {"holdFull", 70, true, calibrating(CalibrationPhase::holdFull), {100, false}},
        {"drainToFloor",
         70,
         false,
         calibrating(CalibrationPhase::drainToFloor),
         {safetyFloor, true}},
        {"rechargeFull", 70, true, calibrating(CalibrationPhase::rechargeFull), {100, false}},
        {"done falls through to top-up", 70, true, doneWithTopUp, {100, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChargeSettings settings;
        settings.limit = c.limit;
        settings.discharge = c.discharge;
        EXPECT_EQ(resolveTarget(settings, c.session), c.expected);
    }
}

// phaseStarted keeps its fractional seconds in the text. Absent optionals are left out, so an
// empty session writes only topUp, and explicit nulls read back as absent. A missing topUp, an
// unknown phase name or a phaseStarted given as a string all fail.
TEST(Session, JsonForm) {
    SessionState session = calibrating(CalibrationPhase::holdFull, Date{1'700'000'000.5});
    session.topUp = true;
    session.topUpPlugged = false;
    auto text = dumpJson(toJson(session));
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("\"phaseStarted\":1700000000.5"), std::string::npos) << *text;
    EXPECT_EQ(*decodeJsonText<SessionState>(*text), session);

    EXPECT_EQ(*dumpJson(toJson(SessionState{})), "{\"topUp\":false}");
    EXPECT_EQ(
        *decodeJsonText<SessionState>(R"({"topUp":false,"topUpPlugged":null,"calibration":null})"),
        SessionState{});
    EXPECT_FALSE(decodeJsonText<SessionState>("{}").ok());
    EXPECT_FALSE(decodeJsonText<SessionState>(R"({"topUp":false,"calibration":"drain"})").ok());
    EXPECT_FALSE(decodeJsonText<SessionState>(R"({"topUp":false,"phaseStarted":"2024"})").ok());
}

// desk and normal have fixed limits, travel has none, an unknown name does not parse, and allCases
// lists the modes in declaration order.
TEST(Mode, LimitsAndStrings) {
    EXPECT_EQ(limit(Mode::desk), 60);
    EXPECT_EQ(limit(Mode::normal), 80);
    EXPECT_EQ(limit(*fromString<Mode>("travel")), std::nullopt);
    EXPECT_FALSE(fromString<Mode>("office"));
    EXPECT_EQ(allCases<Mode>(), (std::vector<Mode>{Mode::desk, Mode::normal, Mode::travel}));
}

}  // namespace
}  // namespace orvano
