#include "OrvanoLinux/PowerEvents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/FakePowerSource.hpp"

namespace orvano {
namespace {

TEST(PowerEvents, TurnsEachMessageIntoItsCallbacksAndAcknowledgement) {
    struct Case {
        PowerMessage message;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // Sleep is never vetoed: a query is let through without any work.
        {PowerMessage::canSleep, {"acknowledge"}},
        // The system may sleep only once the hardware has been prepared.
        {PowerMessage::willSleep, {"willSleep", "acknowledge"}},
        {PowerMessage::hasPoweredOn, {"powerChange"}},
        {PowerMessage::powerSourceChanged, {"powerChange"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.message));
        std::vector<std::string> seen;
        auto source = std::make_unique<FakePowerSource>();
        FakePowerSource& fake = *source;
        fake.onAcknowledge = [&] { seen.push_back("acknowledge"); };
        PowerEvents events([&] { seen.push_back("willSleep"); },
                           [&] { seen.push_back("powerChange"); }, std::move(source));
        events.start();
        EXPECT_EQ(fake.starts, 1);
        fake.send(c.message);
        EXPECT_EQ(seen, c.expected);
    }
}

}  // namespace
}  // namespace orvano
