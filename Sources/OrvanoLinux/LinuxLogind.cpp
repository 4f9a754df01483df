#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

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

Result<std::unique_ptr<HeldLock>> LinuxEnv::preventIdleSleep(const std::string& why) {
    constexpr std::string_view doing = "asking logind to hold off idle sleep";
    sd_bus* bus = nullptr;
    if (int r = sd_bus_open_system(&bus); r < 0) {
        return Error::system(std::string(doing) + ": connecting to the system bus", -r);
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // all zero: SD_BUS_ERROR_NULL
    int lockFd = -1;
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1",
                                           "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
    if (r >= 0) {
        r = sd_bus_message_append(call, "ssss", "idle", "Orvano", why.c_str(), "block");
    }
    if (r >= 0) {
        r = sd_bus_call(bus, call, inhibitCallTimeoutMicroseconds, &error, &reply);
    }
    int fd = -1;
    if (r >= 0) {
        r = sd_bus_message_read(reply, "h", &fd);
    }
    if (r >= 0) {
        // The descriptor belongs to the reply; keep a copy of our own.
        lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        r = lockFd < 0 ? -errno : r;
    }
    Result<std::unique_ptr<HeldLock>> result = std::unique_ptr<HeldLock>();
    if (lockFd >= 0) {
        result = std::unique_ptr<HeldLock>(std::make_unique<InhibitorLock>(lockFd));
    } else if (sd_bus_error_is_set(&error)) {
        // The bus's own words ("The name org.freedesktop.login1 was not
        // provided by any .service files") say more than the errno.
        result = Error{std::string(doing) + ": " + error.name + ": " +
                           (error.message ? error.message : "no message"),
                       sd_bus_error_get_errno(&error)};
    } else {
        result = Error::system(doing, -r);
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return result;
}

}  // namespace orvano
