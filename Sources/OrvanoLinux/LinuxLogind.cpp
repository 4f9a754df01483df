#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

#include "OrvanoLinux/LinuxEnv.hpp"

namespace orvano {

namespace {

// logind keeps the inhibitor while any copy of the returned descriptor is
// open; closing ours releases it.
class InhibitorLock final : public HeldLock {
  public:
    explicit InhibitorLock(int fd) : fd_(fd) {}
    ~InhibitorLock() override { close(fd_); }
    InhibitorLock(const InhibitorLock&) = delete;
    InhibitorLock& operator=(const InhibitorLock&) = delete;

  private:
    int fd_;
};

// Longest the main thread waits for logind to answer.
constexpr std::uint64_t inhibitCallTimeoutMicroseconds = 2'000'000;

}  // namespace

std::unique_ptr<HeldLock> LinuxEnv::preventIdleSleep(const std::string& why) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return nullptr;  // no system bus: nothing to hold, and nothing wrong
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int lockFd = -1;
    if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1",
                                       "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       "Inhibit") >= 0 &&
        sd_bus_message_append(call, "ssss", "idle", "Orvano", why.c_str(), "block") >= 0 &&
        sd_bus_call(bus, call, inhibitCallTimeoutMicroseconds, &error, &reply) >= 0) {
        int fd = -1;
        if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
            // The descriptor belongs to the reply; keep a copy of our own.
            lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    if (lockFd < 0) {
        return nullptr;
    }
    return std::make_unique<InhibitorLock>(lockFd);
}

}  // namespace orvano
