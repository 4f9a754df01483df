/*
 * Tests the per-app energy history. Counter samples become watt-hour deltas per process name, and
 * those deltas are kept in time buckets. Compaction merges buckets older than a day into the given
 * zone's calendar hours, drops buckets older than thirty days and trims each bucket to its twenty
 * largest entries. Totals and covered seconds sum the buckets from a start time, and a usage tally
 * of front-app and screen-off time shares out the energy not measured per app. A reader view shows
 * other users' apps as one row, and the JSON form round-trips and still loads without owners.
 */
#include "OrvanoCore/AppEnergyHistory.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cmath>

namespace orvano {
namespace {

using WhMap = std::map<std::string, double>;

// ---- energyDeltaWh ---------------------------------------------------------

TEST(EnergyDeltaWh, BooksCounterDifferencesPerName) {
    // The counters run at 3.6e12 units per watt-hour, so a growth of 1.8e12 books 0.5 Wh.
    const ProcessSample before{
        {1, {"Mail", 1'000'000'000'000}},    // grows by 1.8e12 → 0.5 Wh
        {2, {"Mail", 5'000'000'000'000}},    // grows by 1.8e12 → 0.5 Wh
        {3, {"Safari", 7'200'000'000'000}},  // pid reused by another name
        {4, {"zsh", 9'000'000'000'000}},     // counter went backwards
        {5, {"idle", 42}},                   // unchanged
        {6, {"gone", 1}},                    // exited
    };
    const ProcessSample after{
        {1, {"Mail", 2'800'000'000'000}},
        {2, {"Mail", 6'800'000'000'000}},
        {3, {"Notes", 360'000'000'000}},
        {4, {"zsh", 3'600'000'000'000}},
        {5, {"idle", 42}},
        {7, {"new", 36'000'000'000}},
    };
    // The two Mail pids add up to 1.0. Pid 3 now has another name, so Notes is booked its whole
    // counter, 3.6e11 → 0.1 Wh, and Safari nothing. zsh went backwards and is likewise booked its
    // whole counter, 3.6e12 → 1.0, and new pid 7 gives 3.6e10 → 0.01. Unchanged and exited
    // processes leave no entry.
    const WhMap expected{{"Mail", 1.0}, {"Notes", 0.1}, {"zsh", 1.0}, {"new", 0.01}};
    EXPECT_EQ(energyDeltaWh(before, after), expected);
    // Names with a zero delta are left out, so a sample compared with itself gives nothing.
    EXPECT_TRUE(energyDeltaWh(after, after).empty());
}

// ---- compactBuckets --------------------------------------------------------

class CompactBuckets : public ::testing::Test {
  protected:
    // Looked up in the tz database. Compaction groups buckets by the local hours of this zone.
    static const date::time_zone* zone(const char* name) { return date::locate_zone(name); }

    // 2026-03-10 12:00:00 UTC: Berlin is at +1 h, Kolkata at +5:30.
    const Date now{1'773'144'000};
    const Date twoDaysAgo = now - 2 * 86400;  // a whole hour in both UTC and Berlin
};

TEST_F(CompactBuckets, EmptyStaysEmpty) {
    EXPECT_TRUE(compactBuckets({}, now, zone("Europe/Berlin")).empty());
}

TEST_F(CompactBuckets, MergesOneCalendarHourWithTheSecondsCapped) {
    // Three buckets in one hour, given out of order. 3 × 1500 = 4500 seconds is capped at the
    // hour's 3600, and watt-hours add up by name.
    const std::vector<EnergyBucket> buckets{
        {twoDaysAgo + 2400, 1500, {{"Mail", 0.5}, {"zsh", 0.25}}},
        {twoDaysAgo, 1500, {{"Mail", 1.0}}},
        {twoDaysAgo + 1200, 1500, {{"Safari", 2.0}}},
    };
    const std::vector<EnergyBucket> expected{
        {twoDaysAgo, 3600, {{"Mail", 1.5}, {"Safari", 2.0}, {"zsh", 0.25}}},
    };
    EXPECT_EQ(compactBuckets(buckets, now, zone("Europe/Berlin")), expected);
}

TEST_F(CompactBuckets, HoursAreThoseOfTheGivenZone) {
    // 10:20 and 10:40 UTC are 15:50 and 16:10 in Kolkata: two local hours,
    // starting at 09:30 and 10:30 UTC.
    const Date tenUtc = twoDaysAgo - 2 * 3600;
    const std::vector<EnergyBucket> buckets{
        {tenUtc + 40 * 60, 60, {{"A", 1.0}}},
        {tenUtc + 20 * 60, 60, {{"A", 2.0}}},
    };
    const std::vector<EnergyBucket> kolkata{
        {tenUtc - 30 * 60, 60, {{"A", 2.0}}},
        {tenUtc + 30 * 60, 60, {{"A", 1.0}}},
    };
    // The same two buckets become one 120-second hour in UTC but stay apart in Kolkata, whose
    // hours begin on the half hour. Results come ordered by start.
    EXPECT_EQ(compactBuckets(buckets, now, zone("Asia/Kolkata")), kolkata);
    const std::vector<EnergyBucket> utc{{tenUtc, 120, {{"A", 3.0}}}};
    EXPECT_EQ(compactBuckets(buckets, now, zone("UTC")), utc);
}

TEST_F(CompactBuckets, AgeBoundaries) {
    const Date oneDay = now - 86400;
    const Date thirtyDays = now - 2592000;
    // now is noon UTC, so one day ago and thirty days ago both fall on a whole hour.
    const std::vector<EnergyBucket> buckets{
        {now + 30, 10, {{"future", 1.0}}},   {oneDay, 10, {{"day", 1.0}}},
        {thirtyDays, 10, {{"month", 1.0}}},  {thirtyDays - 1, 10, {{"dropped", 1.0}}},
        {oneDay - 1, 10, {{"merged", 1.0}}},
    };
    // A start exactly 30 days old is kept; one second older is dropped. A start exactly one day
    // old is left alone, while one second older is merged and moved to 11:00 of that day. A future
    // start is kept unmerged. A lone bucket keeps its own 10 seconds.
    const std::vector<EnergyBucket> expected{
        {thirtyDays, 10, {{"month", 1.0}}},      // already a whole hour
        {oneDay - 3600, 10, {{"merged", 1.0}}},  // moved to its hour's start
        {oneDay, 10, {{"day", 1.0}}},
        {now + 30, 10, {{"future", 1.0}}},
    };
    EXPECT_EQ(compactBuckets(buckets, now, zone("UTC")), expected);
}

TEST_F(CompactBuckets, KeepsTheTwentyLargestEntriesOfEveryBucket) {
    WhMap many;
    for (int i = 1; i <= 25; ++i) {
        many["app" + std::to_string(i)] = i;
    }
    // One recent, unmerged bucket and one old one. The limit of twenty applies to both, keeping
    // app6 to app25, the largest values.
    const std::vector<EnergyBucket> buckets{{now - 60, 60, many}, {twoDaysAgo, 60, many}};
    const auto compacted = compactBuckets(buckets, now, zone("UTC"));
    ASSERT_EQ(compacted.size(), 2u);
    for (const auto& bucket : compacted) {
        ASSERT_EQ(bucket.wh.size(), 20u);
        for (int i = 6; i <= 25; ++i) {
            EXPECT_EQ(bucket.wh.count("app" + std::to_string(i)), 1u) << i;
        }
    }
}

TEST_F(CompactBuckets, KeepsOwnersApartWhenMergingAndCountsTheirEntriesToo) {
    EnergyBucket first{twoDaysAgo, 60, {{"Linux system", 1.0}}, {{1000, {{"firefox", 2.0}}}}};
    EnergyBucket second{
        twoDaysAgo + 60, 60, {}, {{1000, {{"firefox", 1.0}}}, {1001, {{"firefox", 4.0}}}}};
    const std::vector<EnergyBucket> expected{
        {twoDaysAgo,
         120,
         {{"Linux system", 1.0}},
         {{1000, {{"firefox", 3.0}}}, {1001, {{"firefox", 4.0}}}}}};
    // Merging adds watt-hours per owner and name, so the two users' firefox entries stay apart: 2
    // + 1 = 3 for 1000, and 4 for 1001.
    EXPECT_EQ(compactBuckets({first, second}, now, zone("UTC")), expected);

    // Twenty entries in all, whoever owns them: the smallest go.
    EnergyBucket many{now - 60, 60, {}};
    for (int i = 1; i <= 25; ++i) {
        // Even i go to owner 1000 + i and odd i are owner-less, so the twenty kept are app6 to
        // app25 across both maps. Owner 1004, at 4 Wh, loses its entry, while owner 1006 keeps
        // its.
        many.add(i % 2 == 0 ? std::optional<OwnerId>(1000 + i) : std::nullopt,
                 "app" + std::to_string(i), i);
    }
    const auto compacted = compactBuckets({many}, now, zone("UTC"));
    ASSERT_EQ(compacted.size(), 1u);
    // entries() counts owner-less and owned entries together.
    EXPECT_EQ(compacted[0].entries(), 20u);
    EXPECT_FALSE(compacted[0].owned.contains(1004));
    EXPECT_TRUE(compacted[0].owned.contains(1006));
}

TEST_F(CompactBuckets, OrdersByStartAndKeepsInputOrderForEqualStarts) {
    // Recent buckets are not merged even within one hour, so now − 60 and now − 120 stay separate.
    const std::vector<EnergyBucket> buckets{
        {now - 60, 1, {}}, {now - 120, 2, {}},  {twoDaysAgo + 7200, 3, {}},
        {now - 60, 4, {}}, {twoDaysAgo, 5, {}},
    };
    std::vector<double> seconds;
    for (const auto& bucket : compactBuckets(buckets, now, zone("UTC"))) {
        seconds.push_back(bucket.seconds);
    }
    // Sorted by start: 5 and 3 are two days old, then comes 2. Buckets 1 and 4 share a start and
    // keep their input order.
    EXPECT_EQ(seconds, (std::vector<double>{5, 3, 2, 1, 4}));
}

TEST_F(CompactBuckets, StartsTheCalendarCannotPlaceDoNotBreakTheOrdering) {
    const double nan = std::nan("");
    // A NaN start cannot be placed in any hour. The NaN watt-hour value sits in a bucket with an
    // ordinary start.
    const std::vector<EnergyBucket> buckets{
        {Date{nan}, 1, {{"a", 1.0}}},
        {now - 60, 2, {{"b", nan}}},
        {Date{nan}, 3, {{"a", 1.0}}},
        {now - 120, 4, {}},
    };
    const auto compacted = compactBuckets(buckets, now, zone("UTC"));
    // The two NaN-start buckets become one, placed after every other bucket, with their watt-hours
    // summed.
    ASSERT_EQ(compacted.size(), 3u);
    EXPECT_EQ(compacted[0].seconds, 4);
    EXPECT_EQ(compacted[1].seconds, 2);
    EXPECT_TRUE(std::isnan(compacted[2].start.secondsSince1970));
    EXPECT_EQ(compacted[2].wh, (WhMap{{"a", 2.0}}));
}

// ---- totals ----------------------------------------------------------------

TEST(AppTotals, SumsBucketsFromSinceOnLargestFirst) {
    const Date since{5000};
    const std::vector<EnergyBucket> buckets{
        {since - 0.001, 100, {{"early", 50.0}}},
        {since, 60, {{"A", 1.0}, {"B", 3.0}, {"zero", 0.0}}},
        {since + 60, 30, {{"A", 4.0}}},
    };
    // Only buckets starting at or after since count, so "early", a thousandth of a second before,
    // is left out. Totals run from largest down and keep a zero entry.
    const std::vector<AppEnergyTotal> expected{{"A", 5.0}, {"B", 3.0}, {"zero", 0.0}};
    EXPECT_EQ(appTotals(buckets, since), expected);
    // The seconds of the counted buckets: 60 + 30.
    EXPECT_EQ(coveredSeconds(buckets, since), 90);
    EXPECT_EQ(coveredSeconds(buckets, since + 1000), 0);
    EXPECT_TRUE(appTotals(buckets, since + 1000).empty());
}

// ---- groupName ---------------------------------------------------------------

TEST(GroupName, ResponsibleAppBundleWinsOverOwnPath) {
    struct Case {
        const char* own;
        std::optional<std::string> responsible;
        std::optional<std::string> expected;
    };
    // A responsible path inside a ".app/" bundle gives the bundle's name. Any other responsible
    // path is ignored, and the last component of the own path is used. An empty own path, or one
    // with no component such as "///", gives no name.
    const Case cases[] = {
        {"/usr/libexec/helper", "/Applications/Xcode.app/Contents/MacOS/Xcode", "Xcode"},
        {"/usr/libexec/helper", "/usr/bin/login", "helper"},
        {"/usr/libexec/helper", std::nullopt, "helper"},
        {"/Applications/Mail.app/Contents/MacOS/Mail", "/sbin/launchd", "Mail"},
        // ".app" without a slash after it does not make the responsible path a bundle.
        {"/bin/zsh", "/Applications/Term.app", "zsh"},
        {"", std::nullopt, std::nullopt},
        {"///", "/usr/bin/x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own);
        EXPECT_EQ(groupName(c.own, c.responsible), c.expected);
    }
}

// ---- UsageTally and attributeEnergy ------------------------------------------

TEST(UsageTally, AddCapsIntervalsAndBooksFrontOrScreenOffTime) {
    UsageTally tally;
    // The 45-second interval is capped at 30 seconds, and energy is watts times capped seconds: 10
    // × 30 / 3600 Wh.
    tally.add(10.0, 45, std::string("A"));
    EXPECT_EQ(tally.frontSeconds, (WhMap{{"A", 30}}));
    EXPECT_DOUBLE_EQ(tally.macWh, 10.0 * 30 / 3600);

    const UsageTally afterFirst = tally;
    tally.add(10.0, 0, std::string("A"));
    tally.add(10.0, -5, std::nullopt);
    tally.add(10.0, std::nan(""), std::nullopt);
    // A zero, negative or NaN interval changes nothing at all.
    EXPECT_EQ(tally, afterFirst);

    // With no watts or negative watts, the time is still booked but no energy is. With no front
    // app, the time counts as screen-off.
    tally.add(std::nullopt, 12, std::nullopt);
    tally.add(-3.0, 8, std::string("B"));
    EXPECT_EQ(tally.screenOffSeconds, 12);
    EXPECT_EQ(tally.frontSeconds, (WhMap{{"A", 30}, {"B", 8}}));
    EXPECT_DOUBLE_EQ(tally.macWh, 10.0 * 30 / 3600);
}

TEST(AttributeEnergy, SharesTheResidualByForegroundTime) {
    UsageTally tally;
    tally.macWh = 10;
    tally.frontSeconds = {{"A", 60}, {"B", 20}};
    tally.screenOffSeconds = 20;
    // The Mac's 10 Wh less the measured 4 Wh leaves 6 Wh, shared by time out of 100 seconds. A has
    // 60 %, so 4 + 3.6 = 7.6; B has 20 %, so 1.2. The 20 % screen-off share goes to "Linux
    // system", also 1.2.
    const auto result = attributeEnergy({{"A", 4.0}}, tally);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_DOUBLE_EQ(result.at("A"), 7.6);
    EXPECT_DOUBLE_EQ(result.at("B"), 1.2);
    EXPECT_DOUBLE_EQ(result.at("Linux system"), 1.2);
}

TEST(AttributeEnergy, MeasuredEnergyIsNeverReduced) {
    UsageTally tally;
    tally.macWh = 10;
    tally.frontSeconds = {{"A", 60}};
    const WhMap enough{{"A", 4.0}, {"B", 6.0}};
    // 10 Wh measured equals the Mac's 10 Wh, so nothing is left to share.
    EXPECT_EQ(attributeEnergy(enough, tally), enough);
    const WhMap more{{"A", 11.0}};
    // Measuring more than the Mac used leaves a negative residual, and no entry is lowered.
    EXPECT_EQ(attributeEnergy(more, tally), more);
}

TEST(AttributeEnergy, WithoutRecordedTimeTheSystemTakesTheResidual) {
    UsageTally tally;
    tally.macWh = 5;
    // The residual, 5 − 1.5 = 3.5 Wh, is added to the existing 0.5 for "Linux system", giving 4.0.
    EXPECT_EQ(attributeEnergy({{"A", 1.0}, {"Linux system", 0.5}}, tally),
              (WhMap{{"A", 1.0}, {"Linux system", 4.0}}));
}

// ---- readerView and foldSmallestEntries --------------------------------------

TEST(ReaderView, AUserSeesTheirOwnAppsByNameAndEveryoneElseAsOneRow) {
    // Alice (1000) and Bob (1001) both run firefox; root runs a backup; a
    // name from before owners were kept ("old") is anyone's.
    const std::vector<EnergyBucket> buckets{{Date{100},
                                             60,
                                             {{"Linux system", 1.0}, {"old", 0.5}},
                                             {{0, {{"backup", 0.25}}},
                                              {1000, {{"firefox", 2.0}, {"vim", 0.125}}},
                                              {1001, {{"firefox", 4.0}}}}}};
    struct Case {
        OwnerId reader;
        WhMap seen;
    };
    // Reader 0 sees every name, with firefox summed over both owners. Any other reader sees "Linux
    // system" and their own entries by name; everything else, owner-less "old" included, becomes
    // one "Other users" row. For 1000 that is 0.5 + 0.25 + 4 = 4.75; for 1001 it is 0.5 + 0.25 + 2
    // + 0.125 = 2.875.
    const Case cases[] = {
        {0,
         {{"Linux system", 1.0}, {"old", 0.5}, {"backup", 0.25}, {"firefox", 6.0}, {"vim", 0.125}}},
        {1000, {{"Linux system", 1.0}, {"firefox", 2.0}, {"vim", 0.125}, {"Other users", 4.75}}},
        {1001, {{"Linux system", 1.0}, {"firefox", 4.0}, {"Other users", 2.875}}},
        // Someone with nothing recorded sees only the system and the others.
        {1002, {{"Linux system", 1.0}, {"Other users", 6.875}}},
    };
    for (const auto& c : cases) {
        const auto view = readerView(buckets, c.reader);
        ASSERT_EQ(view.size(), 1u);
        EXPECT_EQ(view[0].wh, c.seen) << "reader " << c.reader;
        // The view has no owner map left, while start and seconds are kept.
        EXPECT_TRUE(view[0].owned.empty()) << "reader " << c.reader;
        EXPECT_EQ(view[0].start, buckets[0].start);
        EXPECT_EQ(view[0].seconds, 60);
    }
}

TEST(FoldSmallestEntries, KeepsTheLargestOwnedOrNotAndGivesTheRestToTheSystem) {
    EnergyBucket bucket{Date{0},
                        60,
                        {{"Linux system", 10.0}, {"a", 1.0}, {"b", 5.0}},
                        {{1000, {{"c", 4.0}, {"d", 0.5}}}, {1001, {{"e", 3.0}}}}};
    // Keep three. "Linux system" is not counted among them, so b at 5, c at 4 and e at 3 stay,
    // whatever their owner. a at 1 plus d at 0.5 makes 1.5, which is added to "Linux system" for
    // 11.5. Owner 1000 keeps only c.
    foldSmallestEntries(bucket, 3);
    const EnergyBucket expected{Date{0},
                                60,
                                {{"Linux system", 11.5}, {"b", 5.0}},
                                {{1000, {{"c", 4.0}}}, {1001, {{"e", 3.0}}}}};
    EXPECT_EQ(bucket, expected);
}

// ---- JSON ------------------------------------------------------------------

TEST(EnergyBucketJson, RoundTripsAndRequiresEveryMember) {
    const EnergyBucket bucket{Date{1'700'000'000.5}, 60, {{"Mail", 0.25}, {"Linux system", 1.0}}};
    // An empty owner map writes no "owned" member, and a fractional start is kept as it is.
    EXPECT_EQ(
        toJson(bucket),
        Json::parse(R"({"start":1700000000.5,"seconds":60,"wh":{"Mail":0.25,"Linux system":1}})"));
    EXPECT_EQ(*decodeJson<EnergyBucket>(toJson(bucket)), bucket);
    EXPECT_TRUE(decodeJsonText<EnergyBucket>(R"({"start":1,"seconds":2,"wh":{}})").ok());
    // start, seconds and wh are all required, and wh must be an object of numbers.
    EXPECT_FALSE(decodeJsonText<EnergyBucket>(R"({"start":1,"seconds":2})").ok());
    EXPECT_FALSE(decodeJsonText<EnergyBucket>(R"({"start":1,"wh":{}})").ok());
    EXPECT_FALSE(decodeJsonText<EnergyBucket>(R"({"start":1,"seconds":2,"wh":{"A":"x"}})").ok());
    EXPECT_FALSE(decodeJsonText<EnergyBucket>(R"({"start":1,"seconds":2,"wh":[]})").ok());
}

TEST(EnergyBucketJson, OwnersAreKeptByUserIdAndFilesWithoutThemStillLoad) {
    const EnergyBucket bucket{Date{1'700'000'000},
                              60,
                              {{"Linux system", 1.0}},
                              {{1000, {{"firefox", 0.5}}}, {0, {{"backup", 0.25}}}}};
    // Owner ids are written as decimal text keys.
    EXPECT_EQ(toJson(bucket), Json::parse(R"({"start":1700000000,"seconds":60,
        "wh":{"Linux system":1},"owned":{"0":{"backup":0.25},"1000":{"firefox":0.5}}})"));
    EXPECT_EQ(*decodeJson<EnergyBucket>(toJson(bucket)), bucket);
    // Written before owners were kept: everything loads as owner-less.
    auto old = decodeJsonText<EnergyBucket>(R"({"start":1,"seconds":2,"wh":{"firefox":3}})");
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(old->wh, (WhMap{{"firefox", 3.0}}));
    EXPECT_TRUE(old->owned.empty());
    // A null "owned" loads like a missing one.
    EXPECT_TRUE(
        decodeJsonText<EnergyBucket>(R"({"start":1,"seconds":2,"wh":{},"owned":null})").ok());
    // Owner keys must be plain decimal text. A sign, a leading zero, letters, an empty key,
    // exponent form or a space is refused. So is 4294967296, one past the largest 32-bit unsigned
    // value.
    for (const char* key : {"-1", "01", "x", "", "4294967296", "1e3", " 1"}) {
        const std::string text =
            std::string(R"({"start":1,"seconds":2,"wh":{},"owned":{")") + key + R"(":{"a":1}}})";
        EXPECT_FALSE(decodeJsonText<EnergyBucket>(text).ok()) << key;
    }
    // "owned" must be an object, and its inner values must be numbers.
    EXPECT_FALSE(
        decodeJsonText<EnergyBucket>(R"({"start":1,"seconds":2,"wh":{},"owned":[]})").ok());
    EXPECT_FALSE(
        decodeJsonText<EnergyBucket>(R"({"start":1,"seconds":2,"wh":{},"owned":{"7":{"a":"b"}}})")
            .ok());
}

}  // namespace
}  // namespace orvano
