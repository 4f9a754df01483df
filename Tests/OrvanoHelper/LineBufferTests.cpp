/*
 * Tests that LineBuffer cuts reads of any size into lines at each line feed and keeps the bytes
 * after the last one pending. An append fails once the pending bytes would reach the limit. The
 * frame helper appends each read in turn, takes out every complete line after each append, and
 * stops at the first failed append.
 */
#include "OrvanoHelper/LineBuffer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvano {
namespace {

struct Framing {
    std::vector<std::string> lines;
    std::string leftOver;
    bool dropped = false;
};

Framing frame(const std::vector<std::string>& reads, std::size_t limit) {
    LineBuffer buffer(limit);
    Framing result;
    for (const auto& chunk : reads) {
        if (!buffer.append(chunk)) {
            result.dropped = true;
            return result;
        }
        while (auto line = buffer.nextLine()) {
            result.lines.push_back(*line);
        }
    }
    // Only the count of pending bytes is kept, as a string of that length, because the cases
    // compare its size and never its content.
    result.leftOver = std::string(buffer.pendingBytes(), '?');
    return result;
}

TEST(LineBuffer, SplitsReadsIntoLines) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        std::size_t leftOver;
    };
    const Case cases[] = {
        {"two lines in one read",
         {"{\"status\":{}}\n{\"heartbeat\":{}}\n"},
         {"{\"status\":{}}", "{\"heartbeat\":{}}"},
         0},
        {"a line over three reads", {"{\"sta", "tus\"", ":{}}\n"}, {"{\"status\":{}}"}, 0},
        {"carriage return kept for the decoder", {"a\r\n"}, {"a\r"}, 0},
        {"empty lines", {"\n\n"}, {"", ""}, 0},
        {"bytes after the last line feed wait", {"a\nbc"}, {"a"}, 2},
        {"nothing", {""}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto framing = frame(c.reads, 65536);
        EXPECT_FALSE(framing.dropped);
        EXPECT_EQ(framing.lines, c.lines);
        EXPECT_EQ(framing.leftOver.size(), c.leftOver);
    }
}

TEST(LineBuffer, DropsThePeerOncePendingBytesReachTheLimit) {
    // 65535 pending bytes is one short of the 65536 limit, so the append is taken.
    EXPECT_FALSE(frame({std::string(65535, 'x')}, 65536).dropped);
    EXPECT_TRUE(frame({std::string(65536, 'x')}, 65536).dropped);
    // The limit counts pending bytes across appends: 60000 + 5536 = 65536 reaches it, although
    // neither read does alone.
    EXPECT_TRUE(frame({std::string(60000, 'x'), std::string(5536, 'x')}, 65536).dropped);
    // Lines already handed out do not count against the limit.
    auto framing = frame({std::string(60000, 'x') + "\n", std::string(60000, 'y') + "\n"}, 65536);
    // Each 60000-byte read ends in a line feed and is handed out at once, so the pending bytes
    // never add up to the limit.
    EXPECT_FALSE(framing.dropped);
    EXPECT_EQ(framing.lines.size(), 2u);
}

}  // namespace
}  // namespace orvano
