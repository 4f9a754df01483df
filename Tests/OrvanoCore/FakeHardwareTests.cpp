/*
 * Checks FakeHardware. It reports fixed battery readings, counts low-power reads, and records each
 * apply and restoreNormal command in a list capped at callsKept entries. Flags let the tests make
 * those commands fail, and lastApplied reads back the most recent applied output from the recorded
 * calls.
 */
#include "OrvanoCore/FakeHardware.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

using Call = FakeHardware::Call;

// The default state is 50% charge, plugged in, not charging, at 30 °C. Every optional reading is
// absent and nothing is recorded.
TEST(FakeHardware, StartsAsAPluggedInMachineAtHalfChargeWithNothingRecorded) {
    FakeHardware hardware;
    EXPECT_TRUE(hardware.controlAvailable());
    const BatteryInfo info = hardware.batteryInfo();
    EXPECT_EQ(info.percent, 50);
    EXPECT_EQ(info.temperatureC, 30.0);
    EXPECT_TRUE(info.pluggedIn);
    EXPECT_FALSE(info.isCharging);
    EXPECT_FALSE(info.cycleCount || info.designCapacity || info.rawMaxCapacity || info.voltageV ||
                 info.amperageA || info.adapterWatts || info.systemLoadW || info.nominalCapacity ||
                 info.avgTimeToFull || info.avgTimeToEmpty || info.lifetimeMinVoltageV ||
                 info.lifetimeMaxVoltageV);
    EXPECT_TRUE(info.cellVoltagesMV.empty());
    EXPECT_TRUE(info.cellCapacitiesMAh.empty());
    EXPECT_FALSE(hardware.lidClosed());
    EXPECT_FALSE(hardware.lowPowerProfile);
    EXPECT_TRUE(hardware.calls.empty());
    EXPECT_FALSE(hardware.lastApplied());
}

TEST(FakeHardware, RecordsCommandsInOrderAndLastAppliedSkipsLaterRestores) {
    FakeHardware hardware;
    const ControlOutput a{true, false, false, false, LEDState::green};
    const ControlOutput b{false, false, false, true, LEDState::orange};
    EXPECT_TRUE(hardware.apply(a));
    EXPECT_TRUE(hardware.restoreNormal());
    // lastApplied skips the restoreNormal that follows and returns the last apply output.
    EXPECT_EQ(hardware.lastApplied(), a);
    EXPECT_TRUE(hardware.apply(b));
    EXPECT_TRUE(hardware.restoreNormal());
    EXPECT_EQ(hardware.calls, (std::vector<Call>{Call::apply(a), Call::restoreNormal(),
                                                 Call::apply(b), Call::restoreNormal()}));
    EXPECT_EQ(hardware.lastApplied(), b);
}

// A dry run lasts for weeks: only the most recent calls are kept.
TEST(FakeHardware, KeepsOnlyTheMostRecentCalls) {
    FakeHardware hardware;
    const ControlOutput held{true, false, false, false, LEDState::system};
    // Three times the cap in restores overflows the list, so the oldest entries are dropped. The
    // apply issued afterwards stays second to last, and lastApplied still finds it.
    for (std::size_t index = 0; index < 3 * FakeHardware::callsKept; ++index) {
        hardware.restoreNormal();
    }
    hardware.apply(held);
    hardware.restoreNormal();
    ASSERT_EQ(hardware.calls.size(), FakeHardware::callsKept);
    EXPECT_EQ(hardware.calls[hardware.calls.size() - 2], Call::apply(held));
    EXPECT_EQ(hardware.calls.back(), Call::restoreNormal());
    EXPECT_EQ(hardware.lastApplied(), held);
}

TEST(FakeHardware, FailingCommandsAreStillRecorded) {
    FakeHardware hardware;
    // A failure shows only in the return value; the command is still recorded.
    hardware.applySucceeds = false;
    hardware.restoreSucceeds = false;
    EXPECT_FALSE(hardware.apply(ControlOutput::normal));
    EXPECT_FALSE(hardware.restoreNormal());
    EXPECT_EQ(hardware.calls,
              (std::vector<Call>{Call::apply(ControlOutput::normal), Call::restoreNormal()}));
}

TEST(FakeHardware, CallsDifferByCaseAndByOutput) {
    const ControlOutput held{true, false, false, false, LEDState::system};
    // Calls compare by kind and, for apply, by the output carried.
    EXPECT_NE(Call::apply(ControlOutput::normal), Call::restoreNormal());
    EXPECT_NE(Call::apply(ControlOutput::normal), Call::apply(held));
    EXPECT_EQ(Call::apply(held), Call::apply(held));
}

TEST(FakeHardware, LowPowerModeCountsReadsAndRemembersWrites) {
    FakeHardware hardware;
    for (int i = 0; i < 3; ++i) {
        // Each read increments lowPowerReads, a write is read back, and neither appears in calls.
        EXPECT_EQ(hardware.lowPowerBatteryProfile(), false);
    }
    EXPECT_EQ(hardware.lowPowerReads, 3);
    EXPECT_TRUE(hardware.setLowPowerBatteryProfile(true));
    EXPECT_EQ(hardware.lowPowerBatteryProfile(), true);
    EXPECT_EQ(hardware.lowPowerReads, 4);
    EXPECT_TRUE(hardware.calls.empty());
}

TEST(FakeHardware, SelfTestReportsEverythingWorkingAndRecordsNothing) {
    FakeHardware hardware;
    const SelfTestResult result = hardware.selfTest();
    // selfTest returns a fixed all-working result with one note and records no call.
    EXPECT_EQ(result, (SelfTestResult{true, true, true, {"Simulated self test."}}));
    EXPECT_TRUE(hardware.calls.empty());
}

}  // namespace
}  // namespace orvano
