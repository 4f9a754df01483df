/*
 * Implements the Linux environment's clocks, sleeping, file and directory access, syslog output,
 * user identity and boot identifier on top of POSIX calls. Failures come back as an absent
 * optional or an errno value, never as exceptions. readFile and writeFile retry a call that a
 * signal interrupted (EINTR), and they close their descriptor before returning. bootSession is
 * built on readFile. Both clock readings share one helper that turns a clock into fractional
 * seconds.
 */
#include "OrvanoCore/LinuxEnv.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

#include "OrvanoCore/SMCTransport.hpp"

namespace orvano {

namespace {

// Seconds plus nanoseconds as one double. For example, 5 s and 500000000 ns give 5.5.
double secondsOf(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

double LinuxEnv::awakeNow() {
    return secondsOf(CLOCK_MONOTONIC);
}

Date LinuxEnv::now() {
    return Date{secondsOf(CLOCK_REALTIME)};
}

void LinuxEnv::sleepFor(double seconds) {
    // Written as a negated comparison so that zero, negative values and NaN all return at once.
    if (!(seconds > 0)) {
        return;
    }
    timespec request{};
    // The value is split into whole and fractional parts. For example, 1.25 gives tv_sec 1 and
    // tv_nsec 250000000.
    request.tv_sec = static_cast<time_t>(seconds);
    request.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    // nanosleep writes the time still left back into request, so each retry after a signal sleeps
    // only for the rest.
    while (nanosleep(&request, &request) == -1 && errno == EINTR) {
    }
}

bool LinuxEnv::fileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

bool LinuxEnv::removeFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

std::optional<std::string> LinuxEnv::readFile(const std::string& path) {
    // An empty file yields an empty string, not an absent one. Only a failed open or read makes
    // the result absent.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string contents;
    char buffer[4096];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            close(fd);
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return contents;
}

int LinuxEnv::writeFile(const std::string& path, std::string_view contents) {
    // The file must already exist, because there is no O_CREAT. Symbolic links are refused because
    // of O_NOFOLLOW.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return errno;
    }
    ssize_t written;
    do {
        written = write(fd, contents.data(), contents.size());
    } while (written < 0 && errno == EINTR);
    // A short write counts as EIO, since the whole contents must go out in one call.
    int error =
        written < 0 ? errno : (static_cast<std::size_t>(written) == contents.size() ? 0 : EIO);
    if (close(fd) != 0 && error == 0) {
        error = errno;  // sysfs may report the driver's refusal at close
    }
    return error;
}

std::optional<std::vector<std::string>> LinuxEnv::listDirectory(const std::string& path) {
    DIR* directory = opendir(path.c_str());
    if (!directory) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    }
    closedir(directory);
    // Sorted so callers see the same order whatever order readdir returns the entries in.
    std::sort(names.begin(), names.end());
    return names;
}

void LinuxEnv::log(std::string_view line) {
    // The length is passed explicitly because a string_view need not end in a NUL. The line is
    // never used as the format string.
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
}

uid_t LinuxEnv::currentUid() {
    return getuid();
}

std::optional<std::string> LinuxEnv::bootSession() {
    auto contents = readFile("/proc/sys/kernel/random/boot_id");
    if (!contents) {
        return std::nullopt;
    }
    // Trailing line feeds and spaces are trimmed. A file holding only those counts as no
    // identifier.
    while (!contents->empty() && (contents->back() == '\n' || contents->back() == ' ')) {
        contents->pop_back();
    }
    if (contents->empty()) {
        return std::nullopt;
    }
    return contents;
}

std::unique_ptr<SMCTransport> LinuxEnv::openSMC() {
    return nullptr;
}

}  // namespace orvano
