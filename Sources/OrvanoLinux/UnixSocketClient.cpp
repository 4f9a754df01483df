/*
 * Client end of a Unix stream socket that exchanges line-delimited text with a server under
 * deadlines. open creates a non-blocking socket, connect waits out a full backlog or a pending
 * connection, send writes every byte, finishSending closes the writing side, and readLine returns
 * one line at a time. Each wait is a poll bounded by the caller's deadline, and bytes received
 * after a line feed stay in pending_ for the next readLine. The object owns its descriptor: a move
 * hands it over and leaves the source at -1, and close or the destructor releases it.
 */
#include "OrvanoLinux/UnixSocketClient.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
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
    // Rounding up turns a deadline 0.2 ms away into 1 ms instead of a 0 that would spin; the 2^30
    // cap keeps the value inside an int.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits until `fd` is ready for `events`: 0, or ETIMEDOUT when the deadline
// passed, or poll's errno.
int waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        // The timeout is recomputed on each pass, so a retry after EINTR still ends at the same
        // deadline.
        int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        // poll also counts error and hang-up events as ready; the send, recv or getsockopt that
        // follows reports them.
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

Error socketError(std::string doing, const std::string& path, int code) {
    doing += path;
    // Code 0 is what receive passes when recv returned 0.
    if (code == 0) {
        return Error{doing + ": the server closed the connection", 0};
    }
    if (code == EMSGSIZE) {
        return Error{doing + ": the line is longer than allowed", EMSGSIZE};
    }
    return Error::system(doing, code);
}

}  // namespace

Clock::time_point deadlineAfter(double seconds) {
    // A negative count of seconds is clamped to a deadline of now; 1.5 gives now plus 1.5 s.
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::max(seconds, 0.0)));
}

UnixSocketClient::~UnixSocketClient() {
    close();
}

UnixSocketClient::UnixSocketClient(UnixSocketClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      connected_(std::exchange(other.connected_, false)),
      path_(std::move(other.path_)),
      pending_(std::move(other.pending_)) {}

UnixSocketClient& UnixSocketClient::operator=(UnixSocketClient&& other) noexcept {
    // Without this check, a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        connected_ = std::exchange(other.connected_, false);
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
    connected_ = false;
}

Result<UnixSocketClient> UnixSocketClient::open(const std::string& path) {
    // The path must leave at least one zero byte in sun_path, because connect copies it into a
    // zeroed address without adding a terminator.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        return socketError("connecting to ", path, ENAMETOOLONG);
    }
    // Non-blocking throughout: every later wait is a poll with a deadline.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return socketError("creating a socket for ", path, errno);
    }
    return UnixSocketClient(fd, path);
}

Result<UnixSocketClient> UnixSocketClient::connect(const std::string& path,
                                                   Clock::time_point deadline) {
    auto client = open(path);
    if (!client) {
        return client;
    }
    // On failure the client is destroyed here, which closes its socket.
    if (auto connected = client->connect(deadline); !connected) {
        return connected.error();
    }
    return client;
}

Status UnixSocketClient::bindAbstractName(const std::string& name) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    // The leading NUL of sun_path marks the name abstract.
    if (name.size() + 1 > sizeof local.sun_path) {
        return socketError("binding the abstract name @", name, ENAMETOOLONG);
    }
    std::memcpy(local.sun_path + 1, name.data(), name.size());
    // The length counts the leading NUL and the name, with no terminator, because an abstract name
    // is exactly that many bytes: "orvano" gives offsetof(sun_path) + 7.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
        return socketError("binding the abstract name @", name, errno);
    }
    return {};
}

Status UnixSocketClient::connect(Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    auto failed = [&](int code) { return socketError("connecting to ", path_, code); };
    for (;;) {
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            connected_ = true;
            return {};
        }
        int error = errno;
        if (error == EINTR) {
            continue;
        }
        // The pause is capped at the time left, and a deadline already passed fails with ETIMEDOUT
        // instead of sleeping.
        if (error == EAGAIN) {
            if (Clock::now() >= deadline) {
                return failed(ETIMEDOUT);
            }
            std::this_thread::sleep_for(
                std::min<Clock::duration>(backlogRetryPause, deadline - Clock::now()));
            continue;
        }
        // The connection completes in the background: writability marks the end, and SO_ERROR says
        // whether it succeeded.
        if (error == EINPROGRESS) {
            if (int waited = waitFor(fd_, POLLOUT, deadline)) {
                return failed(waited);
            }
            int result = 0;
            socklen_t size = sizeof result;
            if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
                result = errno;
            }
            if (result != 0) {
                return failed(result);
            }
            connected_ = true;
            return {};
        }
        return failed(error);
    }
}

Status UnixSocketClient::send(std::string_view bytes, Clock::time_point deadline) {
    // The whole of `bytes` goes out, however the kernel splits it.
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE signal.
        ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return socketError("sending to ", path_, errno);
        }
        // The single deadline covers the whole send, not each chunk.
        if (int waited = waitFor(fd_, POLLOUT, deadline)) {
            return socketError("sending to ", path_, waited);
        }
    }
    return {};
}

Status UnixSocketClient::finishSending() {
    // Only the writing side is shut, so the server sees the end of input while replies can still
    // be read.
    if (::shutdown(fd_, SHUT_WR) != 0) {
        return socketError("finishing sending to ", path_, errno);
    }
    return {};
}

Result<std::string> UnixSocketClient::readLine(Clock::time_point deadline,
                                               std::size_t maximumBytes) {
    std::size_t searchFrom = 0;
    for (;;) {
        // The line is returned without its line feed, and what follows stays pending: "ok\nmore"
        // returns "ok" and keeps "more".
        if (auto end = pending_.find('\n', searchFrom); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        // Pending bytes with no line feed beyond maximumBytes end the read instead of growing
        // without bound.
        if (pending_.size() > maximumBytes) {
            return socketError("reading a line from ", path_, EMSGSIZE);
        }
        // Bytes already searched hold no line feed, so the next search starts at the new ones.
        searchFrom = pending_.size();
        if (auto received = receive(deadline); !received) {
            return received.error();
        }
    }
}

Status UnixSocketClient::receive(Clock::time_point deadline) {
    for (;;) {
        // A reply is rarely there the moment it is asked for: wait first.
        if (int waited = waitFor(fd_, POLLIN, deadline)) {
            return socketError("reading a line from ", path_, waited);
        }
        char chunk[4096];
        // One recv per call; readLine loops, so a line may arrive over several chunks.
        ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
        if (count > 0) {
            pending_.append(chunk, static_cast<std::size_t>(count));
            return {};
        }
        if (count == 0) {
            return socketError("reading a line from ", path_, 0);
        }
        // EAGAIN after poll reported ready leads back to another wait rather than an error.
        if (errno != EINTR && errno != EAGAIN) {
            return socketError("reading a line from ", path_, errno);
        }
    }
}

}  // namespace orvano
