/*
 * Checks FairShare, which grants or refuses a take for each user against a total capacity and a
 * per-user ceiling, and frees a slot again on give. The cases show that a lone user stops at its
 * ceiling and never holds more than half of what is free. They also show that a newcomer is still
 * admitted, that a freed slot can be taken again, and that giving back an unheld slot has no
 * effect.
 */
#include "OrvanoCore/FairShare.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvano {
namespace {

// Takes and gives by user, in order: '+' takes (expecting `taken`), '-' gives.
struct ShareStep {
    char what;
    std::uint32_t user;
    bool taken = true;
};

TEST(FairShare, NoUserTakesOthersShare) {
    struct Case {
        const char* name;
        std::size_t capacity;
        std::size_t perUser;
        std::vector<ShareStep> steps;
    };
    const Case cases[] = {
        {"a lone user stops at its ceiling",
         64,
         3,
         {{'+', 7}, {'+', 7}, {'+', 7}, {'+', 7, false}}},
        {"a lone user never takes more than half of what is free",
         8,
         8,
         {{'+', 7}, {'+', 7}, {'+', 7}, {'+', 7}, {'+', 7, false}}},
        {"a newcomer is admitted while the first holds its share",
         8,
         8,
         {{'+', 7}, {'+', 7}, {'+', 7}, {'+', 7}, {'+', 8}, {'+', 8, false}, {'+', 9}}},
        {"what is given back can be taken again",
         64,
         2,
         {{'+', 7}, {'+', 7}, {'+', 7, false}, {'-', 7}, {'+', 7}, {'+', 7, false}}},
        {"giving what was never taken changes nothing",
         64,
         1,
         {{'-', 7}, {'+', 7}, {'+', 7, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FairShare share(c.capacity, c.perUser);
        std::size_t index = 0;
        for (const auto& step : c.steps) {
            if (step.what == '+') {
                // A failing step reports its position in the case's step list.
                EXPECT_EQ(share.take(step.user), step.taken) << "step " << index;
            } else {
                share.give(step.user);
            }
            ++index;
        }
    }
    // held counts one user's slots, and total sums the slots held by all users.
    FairShare share(64, 8);
    share.take(1);
    share.take(1);
    share.take(2);
    EXPECT_EQ(share.held(1), 2u);
    EXPECT_EQ(share.total(), 3u);
}

}  // namespace
}  // namespace orvano
