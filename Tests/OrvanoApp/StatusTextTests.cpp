/*
 * Checks the text forms that use the helper's answer alone. These are the full status block, the
 * session and date wording, the single line for watch output, and the self-test verdicts. Dates
 * use the process's local zone, so the LocalZone fixture pins TZ to UTC around each test and
 * changes it only where a test needs another zone.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <cmath>
#include <ctime>
#include <limits>

#include "OrvanoApp/StatusText.hpp"

namespace orvano {
namespace {

// ControlOutput order, as the expected text shows: charging inhibited, discharge while plugged in,
// heat pause, idle sleep prevented, LED state. Only the first flag is printed both when true and
// when false; the others are printed only when true.
HelperStatus holdingStatus() {
    HelperStatus status;
    status.version = "0.3.1";
    status.controlAvailable = true;
    status.output = ControlOutput{true, false, false, false, LEDState::green};
    status.status = ChargeStatus::holding;
    return status;
}

TEST(StatusText, DescribesEveryFieldOfAStatus) {
    HelperStatus status = holdingStatus();
    EXPECT_EQ(describeStatus(status),
              "Helper version:   0.3.1\n"
              "Charging control: available\n"
              "Status:           holding (held at the limit, charging paused)\n"
              "Outputs:          charging inhibited, charge light green\n"
              "Session:          none\n"
              "Low-power mode:   not turned on by Orvano\n");

    // The Message line is printed only once a message is set. lowPowerByOrvano switches the
    // low-power wording.
    status.controlAvailable = false;
    status.output = ControlOutput{false, true, true, true, LEDState::system};
    status.status = ChargeStatus::normal;
    status.message = "This laptop's battery driver offers no charging control.";
    status.lowPowerByOrvano = true;
    EXPECT_EQ(describeStatus(status),
              "Helper version:   0.3.1\n"
              "Charging control: not available\n"
              "Status:           normal (charging normally, no limit held)\n"
              "Outputs:          charging allowed, running on battery while plugged in, heat "
              "pause, idle sleep prevented, charge light left to the system\n"
              "Session:          none\n"
              "Low-power mode:   on, turned on by Orvano\n"
              "Message:          This laptop's battery driver offers no charging control.\n");
}

// Dates are shown in the local time zone.
class LocalZone : public ::testing::Test {
  protected:
    // Both SetUp and TearDown reset the zone to UTC, so a test that switches to Europe/Berlin
    // cannot leak that zone into the tests after it.
    void SetUp() override { setZone("UTC"); }
    void TearDown() override { setZone("UTC"); }
    static void setZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
};

// SessionState order: topUp, topUpPlugged, calibration, phaseStarted. topUpPlugged without topUp
// reads as none. Unknown and false plugged states both read as waiting. Top-up and calibration
// parts are joined by "; ". The .5 second is dropped when the time is shown.
TEST_F(LocalZone, SessionsInWords) {
    struct Case {
        SessionState session;
        std::string_view text;
    };
    const Case cases[] = {
        {{}, "none"},
        {{false, true, std::nullopt, std::nullopt}, "none"},
        {{true, std::nullopt, std::nullopt, std::nullopt}, "top-up (waiting to be plugged in)"},
        {{true, false, std::nullopt, std::nullopt}, "top-up (waiting to be plugged in)"},
        {{true, true, std::nullopt, std::nullopt}, "top-up (plugged in)"},
        {{false, std::nullopt, CalibrationPhase::drainToFloor, std::nullopt},
         "calibration: running down"},
        {{false, std::nullopt, CalibrationPhase::chargeFull, std::nullopt},
         "calibration: charging to full"},
        {{false, std::nullopt, CalibrationPhase::rechargeFull, std::nullopt},
         "calibration: charging back to full"},
        {{false, std::nullopt, CalibrationPhase::done, std::nullopt}, "calibration: done"},
        {{true, true, CalibrationPhase::holdFull, Date{1'700'000'000.5}},
         "top-up (plugged in); calibration: holding at full since 2023-11-14 22:13:20 UTC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeSession(c.session), c.text);
    }
}

// The same instant as in the UTC tests shows one hour later here, with CET in November and CEST in
// July.
TEST_F(LocalZone, DatesAreInLocalTime) {
    setZone("Europe/Berlin");
    EXPECT_EQ(describeDate(Date{1'700'000'000.5}), "2023-11-14 23:13:20 CET");
    EXPECT_EQ(describeDate(Date{1'690'000'000.0}), "2023-07-22 06:26:40 CEST");
}

// -0.5 shows as 23:59:59 the day before, so fractions are dropped toward the earlier second, not
// toward zero. Huge values, infinity and NaN, which no calendar can show, fall back to the raw
// number followed by "seconds since 1970".
TEST_F(LocalZone, DatesNoCalendarCanShowFallBackToSeconds) {
    EXPECT_EQ(describeDate(Date{0}), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(describeDate(Date{-0.5}), "1969-12-31 23:59:59 UTC");
    EXPECT_EQ(describeDate(Date{1e300}), "1e+300 seconds since 1970");
    EXPECT_EQ(describeDate(Date{-1e20}), "-1e+20 seconds since 1970");
    EXPECT_EQ(describeDate(Date{std::numeric_limits<double>::infinity()}),
              "inf seconds since 1970");
    EXPECT_EQ(describeDate(Date{std::nan("")}), "nan seconds since 1970");
}

// The line joins status, outputs and session with "; " and contains no newline. Unavailable
// control, low power and the message are appended only when they apply.
TEST(StatusText, WatchLineIsOneLine) {
    HelperStatus status = holdingStatus();
    EXPECT_EQ(
        statusLine(status),
        "holding (held at the limit, charging paused); charging inhibited, charge light green; "
        "session none");
    status.controlAvailable = false;
    status.lowPowerByOrvano = true;
    status.message = "Text.";
    std::string line = statusLine(status);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("; control not available; low-power mode on by Orvano; Text."),
              std::string::npos);
    status.status = ChargeStatus::onBattery;
    // The second argument says whether a battery exists, and it chooses the gloss for onBattery.
    EXPECT_TRUE(statusLine(status, true).starts_with("onBattery (on battery); "));
    EXPECT_TRUE(statusLine(status, false).starts_with("onBattery (no battery); "));
}

// SelfTestResult order: charge inhibit, forced discharge, charge light, notes. Each note gets its
// own line, in the given order.
TEST(StatusText, SelfTestListsVerdictsAndNotesInOrder) {
    SelfTestResult result{true, false, true, {"First note.", "Second note."}};
    EXPECT_EQ(describeSelfTest(result),
              "Charge inhibit:   works\n"
              "Forced discharge: not confirmed\n"
              "Charge light:     works\n"
              "Note:             First note.\n"
              "Note:             Second note.\n");
}

}  // namespace
}  // namespace orvano
