/*
 * Checks how a JSON policy text becomes a Policy plus a list of problem sentences, and how that
 * policy layers with the settings the user stored. parsePolicy returns a reading whose policy is
 * absent only when the text is not a usable object; its problems follow the object's key order.
 * effectiveSettings stacks four layers: built-in defaults, policy values, stored keys and locked
 * keys. storeChange, lockedChanges and keepLockedKeys decide what a user's edit writes back, and
 * describeChanges turns each field that moved into a sentence.
 */
#include "OrvanoCore/Policy.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

// Starts from the default settings and moves only the charge limit, so the expected values differ
// from the defaults in just that field.
ChargeSettings withLimit(std::int64_t limit) {
    ChargeSettings settings;
    settings.limit = limit;
    return settings;
}

// Each case parses one text and compares the whole reading: the policy or its absence, and the
// exact problem list.
TEST(Policy, Parse) {
    struct Case {
        const char* name;
        const char* text;
        // What the valid keys make of the policy; absent: none of it applies.
        std::optional<Policy> policy;
        // Expected problem sentences, word for word and in order; empty when the text parses
        // cleanly.
        std::vector<std::string> problems;
    };
    ChargeSettings limit65 = withLimit(65);
    ChargeSettings discharging;
    discharging.discharge = true;
    // The expected result of a limit of 150, which the parser brings down to 100 and reports.
    ChargeSettings capped = withLimit(100);
    // Expected values for a policy that sets limit 65 and turns adaptive charging on.
    ChargeSettings adaptive65 = withLimit(65);
    adaptive65.adaptive = true;
    // Policy's four fields are, in order: the resulting settings, the keys the policy gives a
    // value for, the locked keys and the metrics folder. A bad key or lock entry is dropped with a
    // sentence while the rest still applies; only a text that is not an object yields no policy.
    const std::vector<Case> cases{
        {"empty object", "{}", Policy{}, {}},
        // A locked limit locks adaptive charging with it, off unless the
        // policy turns it on.
        {"values and locks",
         R"({"limit": 65, "locked": ["limit", "discharge"]})",
         Policy{limit65, {"limit"}, {"adaptive", "discharge", "limit"}, std::nullopt},
         {}},
        {"a locked limit with adaptive charging on",
         R"({"limit": 65, "adaptive": true, "locked": ["limit"]})",
         Policy{adaptive65, {"adaptive", "limit"}, {"adaptive", "limit"}, std::nullopt},
         {}},
        {"adaptive charging locked alone",
         R"({"locked": ["adaptive"]})",
         Policy{ChargeSettings{}, {}, {"adaptive"}, std::nullopt},
         {}},
        {"one wrong type among good keys",
         R"({"limit": "65", "discharge": true})",
         Policy{discharging, {"discharge"}, {}, std::nullopt},
         {R"("limit": expected an integer, found a string; ignored.)"}},
        {"unknown key and unknown lock",
         R"({"limt": 65, "locked": ["limit", "colour", 3]})",
         Policy{ChargeSettings{}, {}, {"adaptive", "limit"}, std::nullopt},
         // In the keys' order, as the JSON object holds them.
         {R"("limt" is not a setting; ignored.)",
          R"("locked" names "colour", which is not a setting; ignored.)",
          R"("locked" holds an integer, not a setting name; ignored.)"}},
        {"locked not a list",
         R"({"locked": "limit"})",
         Policy{},
         {R"("locked" is not a list of setting names; nothing is locked.)"}},
        {"out of range",
         R"({"limit": 150})",
         Policy{capped, {"limit"}, {}, std::nullopt},
         {R"("limit" 150% is out of range; using 100%.)"}},
        {"metrics folder",
         R"({"metricsFolder": "/srv/metrics/orvano"})",
         Policy{ChargeSettings{}, {}, {}, "/srv/metrics/orvano"},
         {}},
        {"metrics folder climbing out",
         R"({"metricsFolder": "/srv/../etc"})",
         Policy{},
         {R"("metricsFolder" is not an absolute path without "." or ".."; ignored.)"}},
        {"metrics folder relative",
         R"({"metricsFolder": "metrics"})",
         Policy{},
         {R"("metricsFolder" is not an absolute path without "." or ".."; ignored.)"}},
        {"not an object",
         "[1]",
         std::nullopt,
         {"an array, not a JSON object; none of it applies."}},
    };
    // SCOPED_TRACE prefixes any failure in this iteration with the case name, so the failing table
    // row can be found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reading = parsePolicy(c.text);
        EXPECT_EQ(reading.policy, c.policy);
        EXPECT_EQ(reading.problems, c.problems);
    }
}

// The text stops inside the locked list. Although limit was already read, the parse error discards
// the whole policy and gives a single problem.
TEST(Policy, CutShortIsOneProblemAndNothingApplies) {
    auto reading = parsePolicy(R"({"limit": 65, "locked": ["li)");
    EXPECT_EQ(reading.policy, std::nullopt);
    ASSERT_EQ(reading.problems.size(), 1U);
    // Only the prefix is fixed; the parser's own message follows inside the parentheses and is
    // printed on failure.
    EXPECT_TRUE(reading.problems[0].starts_with("not valid JSON (")) << reading.problems[0];
}

TEST(Policy, ALockedLimitKeepsAdaptiveChargingOffUnlessThePolicySetsIt) {
    // StoredSettings records which keys were present, so toJson writes back only those and not the
    // defaults.
    auto stored = decodeJsonText<StoredSettings>(R"({"adaptive": true})");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->keys, std::set<std::string>{"adaptive"});
    EXPECT_EQ(toJson(*stored), Json::parse(R"({"adaptive": true})"));
    // A wrong type for a known key rejects the whole stored text, whereas parsePolicy drops just
    // the bad key.
    EXPECT_FALSE(decodeJsonText<StoredSettings>(R"({"adaptive": "yes"})"));

    // With no policy, the stored true applies.
    EXPECT_TRUE(effectiveSettings(Policy{}, *stored).adaptive);
    // Locking the limit also locks adaptive charging. With no adaptive value in the policy it is
    // forced off, even though the user stored true.
    EXPECT_FALSE(
        effectiveSettings(*parsePolicy(R"({"locked": ["limit"]})").policy, *stored).adaptive);
    // Here the policy itself turns adaptive charging on, so it is on with nothing stored.
    EXPECT_TRUE(
        effectiveSettings(*parsePolicy(R"({"adaptive": true, "locked": ["limit"]})").policy, {})
            .adaptive);
}

// A file of thousands of wrong keys keeps a few sentences and a count, so
// neither the journal nor the agent's memory grows with the file.
TEST(Policy, ManyProblemsKeepTheFirstFewAndCountTheRest) {
    // One valid key followed by 2000 unknown ones, key0 to key1999, gives exactly 2000 problems.
    std::string text = "{\"limit\": 65";
    for (int index = 0; index < 2000; ++index) {
        text += ", \"key" + std::to_string(index) + "\": 1";
    }
    text += "}";
    auto reading = parsePolicy(text);
    ASSERT_TRUE(reading.policy);
    EXPECT_EQ(reading.policy->values.limit, 65);  // the valid key still counts
    // Only listedProblems sentences are kept, starting from the first in key order. unlisted
    // counts the other 2000 - listedProblems.
    ASSERT_EQ(reading.problems.size(), PolicyReading::listedProblems);
    EXPECT_EQ(reading.problems[0], R"("key0" is not a setting; ignored.)");
    EXPECT_EQ(reading.unlisted, 2000 - PolicyReading::listedProblems);
    // A single problem fits in the list, so unlisted stays 0.
    EXPECT_EQ(parsePolicy(R"({"limt": 1})").unlisted, 0U);
}

TEST(Policy, Layers) {
    // Both helpers dereference without checking, so every text given to them here must parse.
    auto policyOf = [](const char* text) { return *parsePolicy(text).policy; };
    auto stored = [](const char* text) { return *decodeJsonText<StoredSettings>(text); };
    struct Case {
        const char* name;
        Policy policy;
        std::optional<StoredSettings> stored;
        std::int64_t limit;
        bool discharge;
    };
    // Each case checks limit and discharge, whose built-in defaults are 80 and false. A stored key
    // shadows only its own field: in the fourth case limit comes from storage and discharge from
    // the policy.
    const std::vector<Case> cases{
        {"nothing: built-in defaults", Policy{}, std::nullopt, 80, false},
        {"policy value beneath nothing stored", policyOf(R"({"limit": 65})"), std::nullopt, 65,
         false},
        {"stored key over the policy value", policyOf(R"({"limit": 65})"),
         stored(R"({"limit": 70})"), 70, false},
        {"a key the user did not store takes the policy's",
         policyOf(R"({"limit": 65, "discharge": true})"), stored(R"({"limit": 70})"), 70, true},
        {"locked key over the stored one", policyOf(R"({"limit": 65, "locked": ["limit"]})"),
         stored(R"({"limit": 70, "discharge": true})"), 65, true},
        {"locked without a value: the built-in default", policyOf(R"({"locked": ["limit"]})"),
         stored(R"({"limit": 70})"), 80, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = effectiveSettings(c.policy, c.stored);
        EXPECT_EQ(settings.limit, c.limit);
        EXPECT_EQ(settings.discharge, c.discharge);
    }
}

// storeChange writes the keys the user changed plus those already stored. Limit 65 came from the
// policy and did not change, so it stays out of the file and keeps following the policy; sailing
// stays stored and discharge is added.
TEST(Policy, StoringAChangeKeepsUnchangedKeysToThePolicy) {
    auto before = *decodeJsonText<StoredSettings>(R"({"sailing": 5})");
    ChargeSettings inForce = withLimit(65);  // the policy's
    inForce.sailing = 5;
    ChargeSettings wanted = inForce;
    wanted.discharge = true;
    auto next = storeChange(before, inForce, wanted);
    // encodeJson writes compact JSON with the keys sorted.
    EXPECT_EQ(*encodeJson(next), R"({"discharge":true,"sailing":5})");
    // The stored record's values still equal the wanted settings in full.
    EXPECT_EQ(next.values, wanted);
}

TEST(Policy, LockedChangesNameOnlyLockedKeysThatMove) {
    Policy policy = *parsePolicy(R"({"limit": 65, "locked": ["limit", "sailing"]})").policy;
    ChargeSettings inForce = withLimit(65);
    ChargeSettings wanted = withLimit(70);
    wanted.discharge = true;
    // Sailing is locked but unchanged, and discharge changed but is not locked, so only limit (65
    // to 70) is reported.
    EXPECT_EQ(lockedChanges(policy, inForce, wanted), std::vector<std::string>{"limit"});
    EXPECT_TRUE(lockedChanges(policy, inForce, inForce).empty());
    // What the user stored under the lock stays as it was, stored or not.
    auto before = *decodeJsonText<StoredSettings>(R"({"limit": 70})");
    // keepLockedKeys returns a locked key to how it was stored before the edit. Here the earlier
    // stored 70 stays; with nothing stored before, limit is dropped from the file and only
    // discharge is left.
    auto kept = keepLockedKeys(policy, before, storeChange(before, inForce, wanted));
    EXPECT_EQ(*encodeJson(kept), R"({"discharge":true,"limit":70})");
    kept = keepLockedKeys(policy, std::nullopt, storeChange(std::nullopt, inForce, wanted));
    EXPECT_EQ(*encodeJson(kept), R"({"discharge":true})");
}

TEST(Policy, ChangesNameEachSettingWithOldAndNewValue) {
    ChargeSettings before;
    ChargeSettings after;
    after.sailing = 5;
    after.heatThreshold = 40.5;
    after.magsafeLED = true;
    // The defaults give sailing 3, heatThreshold 40 and magsafeLED off. Each moved field becomes
    // one sentence with its units, in this order, and 40.5 keeps its decimal.
    EXPECT_EQ(describeChanges(before, after),
              (std::vector<std::string>{
                  "sailing 3 percentage points to 5 percentage points.",
                  "heatThreshold 40 degrees Celsius to 40.5 degrees Celsius.",
                  "magsafeLED off to on.",
              }));
    // Equal settings give an empty list.
    EXPECT_TRUE(describeChanges(before, before).empty());
}

}  // namespace
}  // namespace orvano
