#include "OrvanoLinux/UnixSocketClient.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace orvano {

namespace {

using Clock = UnixSocketClient::Clock;

// Between tries at a server whose backlog is full: Linux reports that as
// EAGAIN and offers nothing to wait on.
constexpr auto backlogRetryPause = std::chrono::milliseconds(5);

// Milliseconds left until `deadline`, at least 0, for poll.
int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits until `fd` is ready for `events`: 0, or ETIMEDOUT when the deadline
// passed, or poll's errno.
int waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0) {
            return 0;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

const char* stepText(SocketStep step) {
    switch (step) {
        case SocketStep::creating:
            return "creating a socket for ";
        case SocketStep::connecting:
            return "connecting to ";
        case SocketStep::sending:
            return "sending to ";
        case SocketStep::reading:
            return "reading a line from ";
    }
    return "";
}

}  // namespace

std::string SocketError::describe() const {
    std::string cause;
    if (closedByPeer()) {
        cause = "the server closed the connection";
    } else if (code == EMSGSIZE) {
        cause = "the line is longer than allowed";
    } else {
        cause = std::strerror(code);
    }
    return stepText(step) + path + ": " + cause;
}

Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::max(seconds, 0.0)));
}

UnixSocketClient::~UnixSocketClient() {
    close();
}

UnixSocketClient::UnixSocketClient(UnixSocketClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      pending_(std::move(other.pending_)) {}

UnixSocketClient& UnixSocketClient::operator=(UnixSocketClient&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        pending_ = std::move(other.pending_);
    }
    return *this;
}

void UnixSocketClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::variant<UnixSocketClient, SocketError> UnixSocketClient::connect(const std::string& path,
                                                                      Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return SocketError{SocketStep::connecting, ENAMETOOLONG, path};
    }
    std::memcpy(address.sun_path, path.data(), path.size());

    // Non-blocking throughout: every later wait is a poll with a deadline.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return SocketError{SocketStep::creating, errno, path};
    }
    UnixSocketClient client(fd, path);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return client;
        }
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN) {
            if (Clock::now() >= deadline) {
                return SocketError{SocketStep::connecting, ETIMEDOUT, path};
            }
            std::this_thread::sleep_for(
                std::min<Clock::duration>(backlogRetryPause, deadline - Clock::now()));
            continue;
        }
        if (error == EINPROGRESS) {
            if (int waited = waitFor(fd, POLLOUT, deadline)) {
                return SocketError{SocketStep::connecting, waited, path};
            }
            int result = 0;
            socklen_t size = sizeof result;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
                result = errno;
            }
            if (result == 0) {
                return client;
            }
            return SocketError{SocketStep::connecting, result, path};
        }
        return SocketError{SocketStep::connecting, error, path};
    }
}

std::optional<SocketError> UnixSocketClient::send(std::string_view bytes,
                                                  Clock::time_point deadline) {
    // The whole of `bytes` goes out, however the kernel splits it.
    while (!bytes.empty()) {
        ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return SocketError{SocketStep::sending, errno, path_};
        }
        if (int waited = waitFor(fd_, POLLOUT, deadline)) {
            return SocketError{SocketStep::sending, waited, path_};
        }
    }
    return std::nullopt;
}

std::variant<std::string, SocketError> UnixSocketClient::readLine(Clock::time_point deadline,
                                                                  std::size_t maximumBytes) {
    std::size_t searchFrom = 0;
    for (;;) {
        if (auto end = pending_.find('\n', searchFrom); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (pending_.size() > maximumBytes) {
            return SocketError{SocketStep::reading, EMSGSIZE, path_};
        }
        searchFrom = pending_.size();
        if (auto error = receive(deadline)) {
            return *error;
        }
    }
}

std::optional<SocketError> UnixSocketClient::receive(Clock::time_point deadline) {
    for (;;) {
        // A reply is rarely there the moment it is asked for: wait first.
        if (int waited = waitFor(fd_, POLLIN, deadline)) {
            return SocketError{SocketStep::reading, waited, path_};
        }
        char chunk[4096];
        ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
        if (count > 0) {
            pending_.append(chunk, static_cast<std::size_t>(count));
            return std::nullopt;
        }
        if (count == 0) {
            return SocketError{SocketStep::reading, 0, path_};
        }
        if (errno != EINTR && errno != EAGAIN) {
            return SocketError{SocketStep::reading, errno, path_};
        }
    }
}

}  // namespace orvano
