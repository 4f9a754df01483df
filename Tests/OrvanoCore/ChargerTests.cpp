/*
 * Checks how a power adapter's dictionary becomes a ChargerInfo, how that info is judged as a
 * ChargerVerdict, and how recordCharger keeps a list of ChargerRecord entries. Those records also
 * round-trip through JSON. Tests start from one 96 W adapter dictionary and edit a fresh copy per
 * case. The Watts rating is the gate throughout: parse needs it to be a number, verdict needs it
 * usable, and recordCharger leaves the list alone without a usable one.
 */
#include "OrvanoCore/Charger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvano {
namespace {

// One UsbHvcMenu entry in millivolts and milliamps, which parse turns into volts and amps.
PropertyDictionary offerEntry(std::int64_t millivolts, std::int64_t milliamps) {
    return PropertyDictionary{{"MaxVoltage", millivolts}, {"MaxCurrent", milliamps}};
}

// A 96 W adapter negotiating 20 V at 3 A, offering up to 20 V × 4.7 A.
PropertyDictionary details() {
    // Voltage 20000 and Current 3000 read as 20 V and 3 A. The menu's largest offer, 20 × 4.7,
    // gives maxOfferWatts 94.
    return PropertyDictionary{
        {"Watts", 96},
        {"Name", "96W USB-C Power Adapter"},
        {"Manufacturer", "Maker"},
        {"SerialString", "C4H1234"},
        {"Voltage", 20000},
        {"Current", 3000},
        {"UsbHvcMenu",
         PropertyList{offerEntry(5000, 3000), offerEntry(9000, 3000), offerEntry(20000, 4700)}},
    };
}

TEST(ChargerInfoParse, ReadsEveryField) {
    auto info = ChargerInfo::parse(details());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "96W USB-C Power Adapter");
    EXPECT_EQ(info->manufacturer, "Maker");
    EXPECT_EQ(info->serial, "C4H1234");
    EXPECT_EQ(info->watts, 96.0);
    EXPECT_EQ(info->volts, 20.0);
    EXPECT_EQ(info->amps, 3.0);
    EXPECT_EQ(info->offers, (std::vector<PowerOffer>{{5.0, 3.0}, {9.0, 3.0}, {20.0, 4.7}}));
    EXPECT_EQ(info->maxOfferWatts(), 94.0);
    EXPECT_EQ(info->displayName(), "96W USB-C Power Adapter");
}

// A missing, text or boolean Watts makes parse return nothing at all.
TEST(ChargerInfoParse, RatingDecidesWhetherThereIsAnything) {
    auto without = details();
    without.erase("Watts");
    EXPECT_FALSE(ChargerInfo::parse(without));
    auto asText = details();
    asText["Watts"] = "96";
    EXPECT_FALSE(ChargerInfo::parse(asText));
    auto asBool = details();
    asBool["Watts"] = true;
    EXPECT_FALSE(ChargerInfo::parse(asBool));

    // A number that is zero, negative, NaN or infinite still yields a ChargerInfo, with watts
    // absent. The other fields are still parsed and verdict is unknown.
    for (PropertyValue unusable :
         {PropertyValue(0), PropertyValue(-60), PropertyValue(std::nan("")),
          PropertyValue(std::numeric_limits<double>::infinity())}) {
        auto entry = details();
        entry["Watts"] = unusable;
        auto info = ChargerInfo::parse(entry);
        ASSERT_TRUE(info);
        EXPECT_FALSE(info->watts);
        EXPECT_EQ(info->name, "96W USB-C Power Adapter");  // parsing went on
        EXPECT_EQ(verdict(*info), ChargerVerdict::unknown());
    }
    auto real = details();
    real["Watts"] = 60.5;
    EXPECT_EQ(ChargerInfo::parse(real)->watts, 60.5);
}

TEST(ChargerInfoParse, UnusableEntriesBecomeAbsent) {
    auto entry = details();
    // An empty serial and a non-string name read as absent, but an empty manufacturer is kept. So
    // displayName, finding no name, returns the empty manufacturer rather than Charger.
    entry["SerialString"] = "";
    entry["Name"] = 7;
    entry["Manufacturer"] = "";
    // Text voltage and a missing Current both leave volts and amps absent.
    entry["Voltage"] = "20000";
    entry.erase("Current");
    auto info = ChargerInfo::parse(entry);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->serial);
    EXPECT_FALSE(info->name);
    EXPECT_EQ(info->manufacturer, "");  // an empty name is taken as it is
    EXPECT_EQ(info->displayName(), "");
    EXPECT_FALSE(info->volts);
    EXPECT_FALSE(info->amps);
}

TEST(ChargerInfoParse, Offers) {
    struct Case {
        const char* name;
        PropertyValue menu;
        std::vector<PowerOffer> expected;
    };
    // A non-dictionary element empties the whole menu. A dictionary lacking a number for either
    // field drops only that entry. A menu that is not a list gives no offers.
    const Case cases[] = {
        {"a number among dictionaries spoils the whole menu",
         PropertyList{offerEntry(20000, 3000), PropertyValue(5)},
         {}},
        {"an entry lacking the current is skipped",
         PropertyList{PropertyDictionary{{"MaxVoltage", 20000}}, offerEntry(9000, 2000)},
         {{9.0, 2.0}}},
        {"an entry with text values is skipped",
         PropertyList{PropertyDictionary{{"MaxVoltage", "20000"}, {"MaxCurrent", 3000}}},
         {}},
        {"not a list", PropertyDictionary{{"0", offerEntry(5000, 3000)}}, {}},
        {"empty list", PropertyList{}, {}},
    };
    for (const auto& c : cases) {
        auto entry = details();
        entry["UsbHvcMenu"] = c.menu;
        // parse returns a value in every case because Watts stays 96.
        EXPECT_EQ(ChargerInfo::parse(entry)->offers, c.expected) << c.name;
    }
}

TEST(ChargerInfo, MaxOfferWattsAndDisplayName) {
    ChargerInfo info;
    // Absent with no offers; otherwise each offer's volts are multiplied by its amps and the
    // largest finite product is rounded, halves away from zero.
    EXPECT_FALSE(info.maxOfferWatts());
    info.offers = {{20.0, 3.25}};  // 65 W
    EXPECT_EQ(info.maxOfferWatts(), 65.0);
    info.offers = {{5.0, 0.5}};  // 2.5 W: halves away from zero
    EXPECT_EQ(info.maxOfferWatts(), 3.0);
    // The infinite product is skipped, so 15 × 3 = 45 wins; a NaN-only menu leaves nothing to
    // take.
    info.offers = {{std::numeric_limits<double>::infinity(), 3.0}, {15.0, 3.0}};
    EXPECT_EQ(info.maxOfferWatts(), 45.0);
    info.offers = {{std::nan(""), 3.0}};
    EXPECT_FALSE(info.maxOfferWatts());

    // displayName falls back from name to manufacturer to the word Charger.
    EXPECT_EQ(ChargerInfo{}.displayName(), "Charger");
    EXPECT_EQ(ChargerInfo{.manufacturer = "Maker"}.displayName(), "Maker");
    EXPECT_EQ(ChargerInfo::unreadable, ChargerInfo{});
}

TEST(ChargerVerdict, Rules) {
    struct Case {
        const char* name;
        ChargerInfo info;
        ChargerVerdict expected;
    };
    const std::vector<PowerOffer> full = {{20.0, 4.7}};
    // No rating gives unknown, and under 30 W gives slow. It is cableLimited when the flow is
    // between 2.9 and 3.1 A at a known voltage and an offer within half a volt promises more than
    // 3.1 A. The payload is volts × amps rounded, so 14.9 × 2.95 = 43.955 becomes 44. Anything
    // else is full speed.
    const Case cases[] = {
        {"no rating", {.volts = 20.0, .amps = 3.0, .offers = full}, ChargerVerdict::unknown()},
        {"below 30 W",
         {.watts = 29.9, .volts = 20.0, .amps = 3.0, .offers = full},
         ChargerVerdict::slow()},
        {"3 A flowing, more offered",
         {.watts = 30, .volts = 20.0, .amps = 3.0, .offers = full},
         ChargerVerdict::cableLimited(60)},
        {"less than 2.9 A flowing",
         {.watts = 30, .volts = 20.0, .amps = 2.85, .offers = full},
         ChargerVerdict::fullSpeed()},
        {"more than 3.1 A flowing",
         {.watts = 96, .volts = 20.0, .amps = 3.2, .offers = full},
         ChargerVerdict::fullSpeed()},
        {"offer at another voltage",
         {.watts = 96, .volts = 20.0, .amps = 3.0, .offers = {{15.0, 5.0}}},
         ChargerVerdict::fullSpeed()},
        {"offer within half a volt",
         {.watts = 96, .volts = 20.0, .amps = 3.0, .offers = {{20.5, 3.25}}},
         ChargerVerdict::cableLimited(60)},
        {"offer of exactly 3.1 A",
         {.watts = 96, .volts = 20.0, .amps = 3.0, .offers = {{20.0, 3.1}}},
         ChargerVerdict::fullSpeed()},
        {"payload rounded",
         {.watts = 96, .volts = 14.9, .amps = 2.95, .offers = {{15.0, 5.0}}},
         ChargerVerdict::cableLimited(44)},  // 43.955
        {"no negotiated voltage",
         {.watts = 96, .amps = 3.0, .offers = full},
         ChargerVerdict::fullSpeed()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verdict(c.info), c.expected) << c.name;
    }
}

// Each test starts from the parsed 96 W adapter, with serial C4H1234 and maxOfferWatts 94. t0 is a
// plain second count used as the base time.
class RecordChargerTest : public ::testing::Test {
  protected:
    const Date t0{1'700'000'000.0};
    ChargerInfo adapter = *ChargerInfo::parse(details());
};

TEST_F(RecordChargerTest, FirstSightingAndLaterSightings) {
    // A first sighting sets timesConnected to 1 even with false as the last argument, and
    // firstSeen and lastSeen both take the given time.
    auto records = recordCharger(adapter, {}, t0, false);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (ChargerRecord{"C4H1234", "96W USB-C Power Adapter", 96, 94, t0, t0, 1}));

    // A later sighting with false only moves lastSeen; with true, timesConnected also goes up by
    // one.
    records = recordCharger(adapter, records, t0 + 60, false);
    EXPECT_EQ(records[0].timesConnected, 1);
    EXPECT_EQ(records[0].lastSeen, t0 + 60);
    EXPECT_EQ(records[0].firstSeen, t0);

    records = recordCharger(adapter, records, t0 + 120, true);
    EXPECT_EQ(records[0].timesConnected, 2);

    // Name and first sighting stay; offers missing now keep the stored figure.
    ChargerInfo renamed = adapter;
    renamed.name = "Another name";
    renamed.offers.clear();
    records = recordCharger(renamed, records, t0 + 180, false);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "96W USB-C Power Adapter");
    EXPECT_EQ(records[0].maxOfferWatts, 94);
}

TEST_F(RecordChargerTest, BestWattsKeepsTheHighestRoundedRating) {
    auto records = recordCharger(adapter, {}, t0, true);
    // bestWatts is compared after rounding. 60.5 rounds to 61 and leaves the stored 61, while 61.5
    // rounds to 62 and replaces it.
    records[0].bestWatts = 61;
    ChargerInfo weaker = adapter;
    weaker.watts = 60.5;
    records = recordCharger(weaker, records, t0 + 1, true);
    EXPECT_EQ(records[0].bestWatts, 61);
    weaker.watts = 61.5;
    records = recordCharger(weaker, records, t0 + 2, true);
    EXPECT_EQ(records[0].bestWatts, 62);
}

TEST_F(RecordChargerTest, IdentityWithoutSerial) {
    // Without a serial the id joins displayName and the rounded maxOfferWatts with '|', or '?'
    // when there are no offers. Here 20 × 4.8 gives Charger|96.
    ChargerInfo anonymous{.watts = 96.0, .offers = {{20.0, 4.8}}};
    EXPECT_EQ(recordCharger(anonymous, {}, t0, true)[0].id, "Charger|96");
    anonymous.offers.clear();
    anonymous.manufacturer = "Maker";
    EXPECT_EQ(recordCharger(anonymous, {}, t0, true)[0].id, "Maker|?");
    ChargerInfo emptySerial = *ChargerInfo::parse([&] {
        auto entry = details();
        entry["SerialString"] = "";
        return entry;
    }());
    // An empty serial parses as absent, so the id falls back to the name and 94.
    EXPECT_EQ(recordCharger(emptySerial, {}, t0, true)[0].id, "96W USB-C Power Adapter|94");
}

TEST_F(RecordChargerTest, UnusableRatingLeavesTheListUntouched) {
    // Deliberately out of date order: an ignored adapter must not re-sort it.
    const std::vector<ChargerRecord> stored = {
        {"old", "Old", 30, std::nullopt, t0, t0, 1},
        {"new", "New", 60, std::nullopt, t0, t0 + 100, 1},
    };
    // Absent, zero, negative and NaN ratings each return the stored list unchanged, order
    // included.
    for (std::optional<double> watts : {std::optional<double>{}, {0.0}, {-5.0}, {std::nan("")}}) {
        ChargerInfo info = adapter;
        info.watts = watts;
        EXPECT_EQ(recordCharger(info, stored, t0 + 500, true), stored);
    }
}

TEST_F(RecordChargerTest, NewestFirstWithStableTies) {
    std::vector<ChargerRecord> stored = {
        {"a", "A", 30, std::nullopt, t0, t0 + 50, 3},
        {"b", "B", 60, std::nullopt, t0, t0 + 20, 1},
        {"c", "C", 60, std::nullopt, t0, t0 + 20, 1},
    };
    // Records are ordered newest lastSeen first. b and c tie at t0 + 20 and keep their order.
    auto records = recordCharger(adapter, stored, t0 + 10, true);  // older than all: goes last
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].id, "a");
    EXPECT_EQ(records[1].id, "b");
    EXPECT_EQ(records[2].id, "c");
    EXPECT_EQ(records[3].id, "C4H1234");

    // Sighting serial c at t0 + 60 updates that record and moves it ahead of a.
    ChargerInfo c{.serial = "c", .watts = 60.0};
    records = recordCharger(c, records, t0 + 60, true);
    EXPECT_EQ(records[0].id, "c");
    EXPECT_EQ(records[0].timesConnected, 2);
    EXPECT_EQ(records[1].id, "a");
    EXPECT_EQ(records[2].id, "b");
}

TEST(ChargerRecordJson, RoundTripAndRequiredMembers) {
    const ChargerRecord record{
        "C4H1234", "96W", 96, 94, Date{1'700'000'000.5}, Date{1'700'000'100.0}, 4};
    auto text = encodeJson(record);
    ASSERT_TRUE(text);
    EXPECT_EQ(decodeJsonText<ChargerRecord>(*text).value(), record);

    ChargerRecord withoutOffer = record;
    withoutOffer.maxOfferWatts.reset();
    // An absent maxOfferWatts is left out of the text, and decoding restores it as absent.
    text = encodeJson(withoutOffer);
    EXPECT_EQ(text->find("maxOfferWatts"), std::string::npos) << *text;
    EXPECT_EQ(decodeJsonText<ChargerRecord>(*text).value(), withoutOffer);

    const std::string base =
        R"("id":"x","name":"X","bestWatts":60,"firstSeen":1700000000,"lastSeen":1700000000)";
    // timesConnected is required and must be an integer: missing, text and 1.5 all fail. A null
    // maxOfferWatts decodes as absent.
    EXPECT_FALSE(decodeJsonText<ChargerRecord>("{" + base + "}"));  // timesConnected missing
    EXPECT_EQ(
        decodeJsonText<ChargerRecord>("{" + base + R"(,"timesConnected":1,"maxOfferWatts":null})")
            .value()
            .maxOfferWatts,
        std::nullopt);
    EXPECT_FALSE(decodeJsonText<ChargerRecord>("{" + base + R"(,"timesConnected":"1"})"));
    EXPECT_FALSE(decodeJsonText<ChargerRecord>("{" + base + R"(,"timesConnected":1.5})"));
}

}  // namespace
}  // namespace orvano
