#pragma once

// Slots shared between users, as a bus shares its resources between the
// users that connect to it. A user may hold at most `perUser` slots, and each
// new one only while it keeps within a 1/(n+1) share of the slots still free,
// n being the other users that hold some. One user opening many connections
// gains nothing; a newcomer is admitted while others hold theirs; a lone user
// never takes more than half of what is left. Pure.

#include <cstddef>
#include <cstdint>
#include <map>

namespace orvano {

class FairShare {
  public:
    FairShare(std::size_t capacity, std::size_t perUser) : capacity_(capacity), perUser_(perUser) {}

    // Takes a slot for `user`; false (nothing taken) when over its share.
    bool take(std::uint32_t user) {
        const std::size_t held = this->held(user);
        const std::size_t others = held_.size() - (held > 0 ? 1 : 0);
        const std::size_t free = capacity_ - total_;
        if (held >= perUser_ || (held + 1) * (others + 1) > free) {
            return false;
        }
        ++held_[user];
        ++total_;
        return true;
    }

    // Gives back a slot `user` took.
    void give(std::uint32_t user) {
        auto found = held_.find(user);
        if (found == held_.end()) {
            return;
        }
        --total_;
        if (--found->second == 0) {
            held_.erase(found);
        }
    }

    std::size_t held(std::uint32_t user) const {
        auto found = held_.find(user);
        return found == held_.end() ? 0 : found->second;
    }
    std::size_t total() const { return total_; }

  private:
    std::size_t capacity_;
    std::size_t perUser_;
    std::size_t total_ = 0;
    std::map<std::uint32_t, std::size_t> held_;
};

}  // namespace orvano
