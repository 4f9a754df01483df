// The agent API's checks of what a caller sends: every refusal names its
// error and range, and a refused change carries nothing.

#include "OrvanoCore/ApiValidation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvano {
namespace {

// Gives the error a result holds, or nullptr when it holds the value, so a test can assert either
// way and then read the message.
template <class T>
const ApiError* refusal(const ApiResult<T>& result) {
    return std::get_if<ApiError>(&result);
}

TEST(ApiValidationTest, SettingsChangeTakesEveryKeyAtItsBounds) {
    // Every key at an edge of its range: limit at its lowest, and sailing, heatThreshold and
    // lowPowerThreshold at their highest.
    ApiEntries entries{
        {"limit", std::int64_t{20}}, {"sailing", std::int64_t{10}},
        {"heatProtection", false},   {"heatThreshold", 45.0},
        {"discharge", true},         {"magsafeLED", true},
        {"autoLowPower", false},     {"lowPowerThreshold", std::int64_t{50}},
        {"adaptive", true},
    };
    auto result = parseSettingsChange(entries);
    // The streamed message is only evaluated when the assertion fails, which is exactly when there
    // is a refusal to dereference.
    ASSERT_EQ(refusal(result), nullptr) << refusal(result)->message;
    const auto& change = std::get<SettingsChange>(result);
    // keys() must list the changed keys in the same order as changeableKeys().
    EXPECT_EQ(change.keys(), changeableKeys());
    // Fields are in the order of the entries above. Applying the change to default settings must
    // give exactly these values.
    ChargeSettings expected{20, 10, false, 45.0, true, true, false, 50, true};
    EXPECT_EQ(change.appliedTo(ChargeSettings{}), expected);

    // A whole number of degrees is a temperature too; a partial change
    // leaves the rest as it was.
    auto partial = parseSettingsChange({{"heatThreshold", std::int64_t{30}}});
    ASSERT_EQ(refusal(partial), nullptr);
    ChargeSettings before;
    before.limit = 65;
    // appliedTo returns new settings. limit was not in the change, so its 65 survives.
    auto after = std::get<SettingsChange>(partial).appliedTo(before);
    EXPECT_EQ(after.heatThreshold, 30.0);
    EXPECT_EQ(after.limit, 65);
    EXPECT_EQ(std::get<SettingsChange>(partial).keys(), std::vector<std::string>{"heatThreshold"});
}

TEST(ApiValidationTest, RefusedSettingsChanges) {
    struct Case {
        const char* name;
        ApiEntries entries;
        ApiErrorKind kind;
        const char* message;
    };
    // Seventeen entries, one over the cap, all with the same key. The expected message is the size
    // refusal, not the repeated-key one, so the entry count is checked before duplicates.
    ApiEntries seventeen;
    for (int index = 0; index < 17; ++index) {
        seventeen.emplace_back("limit", std::int64_t{80});
    }
    // Each refusal carries its kind and an exact message naming the key and its range or type. A
    // fraction or a text for limit gets the same range message as an out-of-range number. An
    // unprintable key is described only by its byte length. One bad entry refuses the whole
    // change, even beside a valid limit.
    const Case cases[] = {
        {"limit below",
         {{"limit", std::int64_t{19}}},
         ApiErrorKind::invalidSetting,
         "limit must be a whole number of percent from 20 to 100."},
        {"limit above",
         {{"limit", std::int64_t{101}}},
         ApiErrorKind::invalidSetting,
         "limit must be a whole number of percent from 20 to 100."},
        {"limit as a fraction",
         {{"limit", 70.5}},
         ApiErrorKind::invalidSetting,
         "limit must be a whole number of percent from 20 to 100."},
        {"limit as text",
         {{"limit", std::string("70")}},
         ApiErrorKind::invalidSetting,
         "limit must be a whole number of percent from 20 to 100."},
        {"sailing above",
         {{"sailing", std::int64_t{11}}},
         ApiErrorKind::invalidSetting,
         "sailing must be a whole number of percentage points from 0 to 10."},
        {"heat threshold NaN",
         {{"heatThreshold", std::nan("")}},
         ApiErrorKind::invalidSetting,
         "heatThreshold must be a number of degrees Celsius from 30 to 45."},
        {"heat threshold infinite",
         {{"heatThreshold", std::numeric_limits<double>::infinity()}},
         ApiErrorKind::invalidSetting,
         "heatThreshold must be a number of degrees Celsius from 30 to 45."},
        {"low power below",
         {{"lowPowerThreshold", std::int64_t{9}}},
         ApiErrorKind::invalidSetting,
         "lowPowerThreshold must be a whole number of percent from 10 to 50."},
        {"flag as a number",
         {{"discharge", std::int64_t{1}}},
         ApiErrorKind::invalidSetting,
         "discharge must be true or false, not a whole number."},
        {"flag of another D-Bus type",
         {{"magsafeLED", OtherValue{"a{sv}"}}},
         ApiErrorKind::invalidSetting,
         "magsafeLED must be true or false, not a value of D-Bus type \"a{sv}\"."},
        {"unknown key",
         {{"limit", std::int64_t{70}}, {"colour", true}},
         ApiErrorKind::unknownSetting,
         "\"colour\" is not a setting; the settings are limit, sailing, heatProtection, "
         "heatThreshold, discharge, magsafeLED, autoLowPower and lowPowerThreshold."},
        {"hostile key is not echoed",
         {{"\x1b]0;owned\x07", true}},
         ApiErrorKind::unknownSetting,
         "a text of 10 bytes is not a setting; the settings are limit, sailing, heatProtection, "
         "heatThreshold, discharge, magsafeLED, autoLowPower and lowPowerThreshold."},
        {"repeated key",
         {{"limit", std::int64_t{70}}, {"limit", std::int64_t{60}}},
         ApiErrorKind::invalidSetting,
         "limit is given twice."},
        {"oversized dictionary", seventeen, ApiErrorKind::invalidSetting,
         "A change holds at most 16 entries."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = parseSettingsChange(c.entries);
        const auto* error = refusal(result);
        // ASSERT ends the case here if the change was accepted, before error is dereferenced.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_EQ(error->message, c.message);
    }
}

TEST(ApiValidationTest, ModesAndPolicy) {
    struct Case {
        const char* mode;
        std::optional<std::int64_t> limit;  // absent: refused
    };
    // Mode names map to limits of 60, 80 and 100 and are matched case-sensitively. A wrong case or
    // an empty name is refused.
    for (auto c : {Case{"desk", 60}, Case{"normal", 80}, Case{"travel", 100}, Case{"Desk", {}},
                   Case{"", {}}}) {
        SCOPED_TRACE(c.mode);
        auto result = modeChange(c.mode);
        if (c.limit) {
            ASSERT_EQ(refusal(result), nullptr);
            EXPECT_EQ(std::get<SettingsChange>(result).limit, c.limit);
            // A mode changes limit alone.
            EXPECT_EQ(std::get<SettingsChange>(result).keys(), std::vector<std::string>{"limit"});
        } else {
            ASSERT_NE(refusal(result), nullptr);
            EXPECT_EQ(refusal(result)->kind, ApiErrorKind::invalidSetting);
        }
    }
    // No key is in both lists, so there is no refusal.
    EXPECT_EQ(refuseManaged({"sailing", "heatThreshold"}, {"limit"}), std::nullopt);
    // limit is in both lists, so the refusal names limit alone. sailing and discharge are each in
    // only one list and are not mentioned.
    auto locked = refuseManaged({"sailing", "limit"}, {"limit", "discharge"});
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->kind, ApiErrorKind::managedByPolicy);
    EXPECT_EQ(locked->message,
              "limit is set by the administrator's policy (/etc/orvano/policy.json) and cannot "
              "be changed here.");
    EXPECT_EQ(apiErrorName(ApiErrorKind::managedByPolicy), "org.orvano.Error.ManagedByPolicy");
}

TEST(ApiValidationTest, ScheduleRules) {
    const UUID id = *UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // Valid entries with one weekday repeated and the id of a different rule.
    ApiEntries weekdays{{"hour", std::int64_t{7}},
                        {"minute", std::int64_t{30}},
                        {"weekdays", std::vector<std::int64_t>{2, 3, 4, 5, 6, 6}},
                        {"action", std::string("desk")},
                        // A listed rule sent back: its id is not the new rule's.
                        {"id", std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8")}};
    auto rule = parseScheduleRule(weekdays, id);
    ASSERT_EQ(refusal(rule), nullptr) << refusal(rule)->message;
    // The repeated 6 is kept once, the id comes from the argument rather than the entries, and
    // enabled, though never sent, comes out true.
    ScheduleRule expected{id, 7, 30, {2, 3, 4, 5, 6}, ScheduleAction::desk, true};
    EXPECT_EQ(std::get<ScheduleRule>(rule), expected);

    struct Case {
        const char* name;
        std::pair<std::string, ApiValue> replaced;
        ApiErrorKind kind;
    };
    // Each case swaps or adds one entry in the valid set above, so the refusal can only come from
    // that entry. The id in the entries is not used for the rule, but it must still be a rule id
    // in text. Eight weekdays are refused even though all are the same day.
    const Case cases[] = {
        {"hour 24", {"hour", std::int64_t{24}}, ApiErrorKind::invalidSetting},
        {"minute -1", {"minute", std::int64_t{-1}}, ApiErrorKind::invalidSetting},
        {"no weekday", {"weekdays", std::vector<std::int64_t>{}}, ApiErrorKind::invalidSetting},
        {"weekday 8", {"weekdays", std::vector<std::int64_t>{8}}, ApiErrorKind::invalidSetting},
        {"eight weekdays",
         {"weekdays", std::vector<std::int64_t>(8, 1)},
         ApiErrorKind::invalidSetting},
        {"unknown action", {"action", std::string("sleep")}, ApiErrorKind::invalidSetting},
        {"enabled as text", {"enabled", std::string("yes")}, ApiErrorKind::invalidSetting},
        {"unknown key", {"colour", true}, ApiErrorKind::unknownSetting},
        {"id not a rule's id", {"id", std::string("ignored")}, ApiErrorKind::invalidSetting},
        // The reader hands on at most one byte past the text bound.
        {"id a long text", {"id", std::string(65, 'a')}, ApiErrorKind::invalidSetting},
        {"id as bytes", {"id", OtherValue{"ay"}}, ApiErrorKind::invalidSetting},
        {"id as a number", {"id", std::int64_t{1}}, ApiErrorKind::invalidSetting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case, so the replacements do not build up.
        ApiEntries entries = weekdays;
        auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
            return entry.first == c.replaced.first;
        });
        if (found == entries.end()) {
            entries.push_back(c.replaced);
        } else {
            *found = c.replaced;
        }
        auto result = parseScheduleRule(entries, id);
        ASSERT_NE(refusal(result), nullptr);
        EXPECT_EQ(refusal(result)->kind, c.kind);
    }
    // All missing keys are reported together in one message.
    auto missing = parseScheduleRule({{"hour", std::int64_t{7}}}, id);
    ASSERT_NE(refusal(missing), nullptr);
    EXPECT_EQ(refusal(missing)->message,
              "A schedule rule needs hour, minute, weekdays and action.");

    // A lower-case id parses to the same UUID as the upper-case one above.
    EXPECT_EQ(std::get<UUID>(parseRuleId("0f8fad5b-d9cb-469f-a165-70867728950e")), id);
    // The largest valid call, in the reader's bytes: 16 entries of 150.
    static_assert(ApiLimits::maximumEntryBytes == 150);
    // 16 × 150 is 2400, so the call limit leaves 8 bytes over the entries. Both constants are
    // pinned at compile time.
    static_assert(ApiLimits::maximumCallBytes == 2408);
    // A truncated id is refused.
    ASSERT_NE(refusal(parseRuleId("0F8FAD5B")), nullptr);
}

}  // namespace
}  // namespace orvano
