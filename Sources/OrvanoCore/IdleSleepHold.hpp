#pragma once

// Idle sleep held off while charging is under control, through Env. Where
// nothing can hold it off, no lock is held and a later call tries again; each
// new cause is logged once, not on every tick.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/Env.hpp"

namespace orvano {

class IdleSleepHold {
  public:
    void set(Env& env, std::string_view why, bool on) {
        if (on && !lock_) {
            auto lock = env.preventIdleSleep(std::string(why));
            if (lock) {
                lock_ = std::move(*lock);
                failure_.reset();
            } else if (failure_ != lock.error().description) {
                failure_ = lock.error().description;
                env.log("Orvano helper: " + *failure_);
            }
        } else if (!on) {
            lock_.reset();
        }
    }
    bool held() const { return lock_ != nullptr; }

  private:
    std::unique_ptr<HeldLock> lock_;
    std::optional<std::string> failure_;  // the cause last logged, until a lock is held
};

}  // namespace orvano
