/*
 * Tests for historyPoints and trimRecent. historyPoints picks either a recent or a coarse list of
 * charge points for a window of seconds and returns the points inside it, oldest first. trimRecent
 * keeps recent points from the last three hours, plus future ones, in their given order. Every
 * point is dated from one fixed time, so each cutoff can be hit to the second.
 */
#include "OrvanoCore/HistoryRange.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvano {
namespace {

// The fixed reference time; no test reads the clock, so results never vary between runs.
const Date now{1'700'000'000};

ChargePoint minutesAgo(double minutes, std::int64_t percent) {
    return ChargePoint{now - minutes * 60, percent, std::nullopt, std::nullopt};
}

// Reduces points to their percents, in order, so results compare as plain lists.
std::vector<std::int64_t> percents(const std::vector<ChargePoint>& points) {
    std::vector<std::int64_t> result;
    for (const auto& point : points) {
        result.push_back(point.percent);
    }
    return result;
}

TEST(HistoryPoints, ShortWindowUsesRecentListAlone) {
    // The 70-minute point lies outside the hour. The rest come back oldest first: 30 minutes ago
    // (3), then 10 minutes ago (1). The coarse point is in range but ignored, because recent has
    // something in the window.
    const std::vector<ChargePoint> recent{minutesAgo(10, 1), minutesAgo(70, 2), minutesAgo(30, 3)};
    const std::vector<ChargePoint> coarse{minutesAgo(20, 90)};
    EXPECT_EQ(percents(historyPoints(3600, recent, coarse, now)),
              (std::vector<std::int64_t>{3, 1}));
}

TEST(HistoryPoints, FallsBackToCoarseWhenRecentHasNothingInWindow) {
    const std::vector<ChargePoint> recent{minutesAgo(70, 1), minutesAgo(120, 2)};
    // Only the point 61 minutes ago (12) falls outside. The others sort to 50, 30 and 5 minutes
    // ago, giving 11, 13, 10.
    const std::vector<ChargePoint> coarse{minutesAgo(5, 10), minutesAgo(50, 11), minutesAgo(61, 12),
                                          minutesAgo(30, 13)};
    EXPECT_EQ(percents(historyPoints(3600, recent, coarse, now)),
              (std::vector<std::int64_t>{11, 13, 10}));
}

TEST(HistoryPoints, WindowsLongerThanThreeHoursAlwaysUseCoarse) {
    const std::vector<ChargePoint> recent{minutesAgo(10, 1)};
    const std::vector<ChargePoint> coarse{minutesAgo(100, 20)};
    // 10800 seconds still reads the recent list. One second more switches to coarse, even though
    // recent has a point in range. A NaN window yields nothing.
    EXPECT_EQ(percents(historyPoints(10800, recent, coarse, now)), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(percents(historyPoints(10801, recent, coarse, now)), (std::vector<std::int64_t>{20}));
    EXPECT_TRUE(historyPoints(std::nan(""), recent, coarse, now).empty());
}

TEST(HistoryPoints, CutoffIsInclusiveAndEqualDatesKeepTheirOrder) {
    // Exactly 60 minutes sits on the cutoff and is kept; 0.006 seconds further back is dropped.
    const std::vector<ChargePoint> recent{minutesAgo(60, 1), minutesAgo(60.0001, 2)};
    EXPECT_EQ(percents(historyPoints(3600, recent, {}, now)), (std::vector<std::int64_t>{1}));

    // The two points 5 minutes ago tie on date. Sorting keeps 7 before 9 as given, and both follow
    // the older 8.
    const std::vector<ChargePoint> ties{minutesAgo(5, 7), minutesAgo(9, 8), minutesAgo(5, 9)};
    EXPECT_EQ(percents(historyPoints(3600, ties, {}, now)), (std::vector<std::int64_t>{8, 7, 9}));
}

TEST(HistoryPoints, EmptyWhenNeitherListHasAPointInWindow) {
    EXPECT_TRUE(historyPoints(3600, {}, {}, now).empty());
    EXPECT_TRUE(historyPoints(3600, {minutesAgo(61, 1)}, {minutesAgo(90, 2)}, now).empty());
}

TEST(TrimRecent, KeepsThreeHoursAndFuturePointsInOrder) {
    // The point 5 minutes ahead and the one exactly 10800 seconds old are kept, and the one at
    // 10801 seconds goes. Survivors stay in input order; they are not sorted.
    const std::vector<ChargePoint> recent{minutesAgo(-5, 1), minutesAgo(180, 2),
                                          ChargePoint{now - 10801, 3, std::nullopt, std::nullopt},
                                          minutesAgo(1, 4)};
    EXPECT_EQ(percents(trimRecent(recent, now)), (std::vector<std::int64_t>{1, 2, 4}));
}

}  // namespace
}  // namespace orvano
