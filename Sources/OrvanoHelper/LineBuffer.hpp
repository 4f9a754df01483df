#pragma once

// Collects the bytes of one connection and hands out complete lines. Pure, so
// the framing rules are tested (and fuzzed) without a socket.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvano {

class LineBuffer {
  public:
    // `limit`: pending bytes at which the connection is given up.
    explicit LineBuffer(std::size_t limit) : limit_(limit) {}

    // Appends what one read returned. False when the bytes not yet handed out
    // reach the limit: the peer is then dropped without a reply to anything
    // still pending, whether or not this chunk held line feeds.
    bool append(std::string_view bytes) {
        pending_.append(bytes);
        return pending_.size() - start_ < limit_;
    }

    // The next complete line without its line feed, or absent when no line
    // feed is pending. Bytes after the last line feed stay for later reads.
    std::optional<std::string> nextLine() {
        std::size_t end = pending_.find('\n', start_);
        if (end == std::string::npos) {
            // Compact once everything handed out is consumed; keeps each
            // line O(length) instead of erasing from the front per line.
            pending_.erase(0, start_);
            start_ = 0;
            return std::nullopt;
        }
        std::string line = pending_.substr(start_, end - start_);
        start_ = end + 1;
        return line;
    }

    std::size_t pendingBytes() const { return pending_.size() - start_; }

  private:
    std::string pending_;
    std::size_t start_ = 0;  // first byte not yet handed out
    std::size_t limit_;
};

}  // namespace orvano
