#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "OrvanoLinux/LinuxEnv.hpp"

namespace orvano {

namespace {

constexpr std::string_view deletedSuffix = " (deleted)";

// A descriptor that pins `pid`: while it is open the number can't name
// another process without the descriptor noticing the first one ended.
int openPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// A pidfd polls readable once its process has ended.
bool stillRunning(int pidfd) {
    pollfd wait{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&wait, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

std::optional<std::string> executableOf(pid_t pid) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(4096, '\0');
    ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    // The kernel marks an executable unlinked since it started; whatever now
    // sits at that path is not what runs.
    if (target.size() >= deletedSuffix.size() &&
        target.compare(target.size() - deletedSuffix.size(), deletedSuffix.size(), deletedSuffix) ==
            0) {
        return std::nullopt;
    }
    return target;
}

}  // namespace

std::optional<uid_t> LinuxEnv::consoleUser() {
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", nullptr, &uid) < 0) {
        return std::nullopt;
    }
    return uid;
}

Result<PeerIdentity> LinuxEnv::peerIdentity(int socketFd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return Error::system("reading the peer's credentials", errno);
    }
    if (size != sizeof credentials) {
        return Error::system("reading the peer's credentials", EPROTO);
    }
    PeerIdentity peer;
    peer.uid = credentials.uid;
    peer.pid = credentials.pid;
    if (credentials.pid <= 0) {
        return peer;
    }
    // Pin the process, read its executable, then make sure the pinned process
    // is still the one running: otherwise the number may have been reused and
    // the path read belongs to a stranger.
    int pidfd = openPidfd(credentials.pid);
    if (pidfd < 0) {
        return peer;
    }
    auto executable = executableOf(credentials.pid);
    if (executable && stillRunning(pidfd)) {
        peer.executable = std::move(executable);
    }
    close(pidfd);
    return peer;
}

}  // namespace orvano
