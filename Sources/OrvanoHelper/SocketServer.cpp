#include "OrvanoHelper/SocketServer.hpp"

#include "OrvanoHelper/LineBuffer.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace orvano {

namespace {

timeval timeoutOf(double seconds) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(seconds);
    value.tv_usec = static_cast<suseconds_t>(std::lround((seconds - std::floor(seconds)) * 1e6));
    return value;
}

// After accept fails for want of descriptors, wait this long before trying
// again: the failure repeats until a connection ends, and an immediate retry
// would spin a core.
constexpr double descriptorBackOff = 0.1;  // seconds

// The shortest receive time-out set: a zero one would mean no time-out.
constexpr double minimumWait = 0.001;  // seconds

const char* const unreadable = "Couldn't read that request.";

}  // namespace

SocketServer::SocketServer(Env& env, std::string path, Clients allowedClients, Handler handler,
                           RunOnMain runOnMain, Options options)
    : env_(env),
      path_(std::move(path)),
      allowedClients_(std::move(allowedClients)),
      handler_(std::move(handler)),
      runOnMain_(std::move(runOnMain)),
      options_(options) {}

SocketServer::~SocketServer() {
    stop();
}

std::error_code SocketServer::start() {
    unlink(path_.c_str());

    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return std::error_code(EIO, std::generic_category());
    }
    auto fail = [this](int code) {
        close(fd_);
        fd_ = -1;
        return std::error_code(code, std::generic_category());
    };

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() > longestPath) {
        return fail(ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, path_.data(), path_.size());  // the zero fill terminates it

    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, listenBacklog) != 0) {
        return fail(EADDRINUSE);
    }
    // Anyone may connect; who may talk is decided per connection.
    chmod(path_.c_str(), 0666);

    acceptThread_ = std::thread([this] { acceptLoop(); });
    return {};
}

void SocketServer::stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    if (fd_ >= 0) {
        shutdown(fd_, SHUT_RDWR);  // wakes accept()
    }
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    std::unique_lock lock(connectionsMutex_);
    for (int connection : connections_) {
        shutdown(connection, SHUT_RDWR);  // wakes a read or write in progress
    }
    connectionsDone_.wait(lock, [this] { return running_ == 0; });
}

void SocketServer::acceptLoop() {
    while (!stopping_) {
        int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                env_.sleepFor(descriptorBackOff);
            }
            continue;
        }
        // The peer first: a refused one never holds a slot, so refused
        // peers can't crowd out admitted ones. Closed without a reply.
        if (stopping_ || !isAllowedPeer(connection) || !slots_.try_acquire()) {
            close(connection);
            continue;
        }
        admit(connection);
    }
}

void SocketServer::admit(int connection) {
    {
        std::lock_guard lock(connectionsMutex_);
        connections_.insert(connection);
        ++running_;
    }
    auto body = [this, connection] {
        serve(connection);
        finished(connection);
    };
    try {
        if (options_.startThread) {
            options_.startThread(body);
        } else {
            std::thread(body).detach();
        }
    } catch (const std::system_error& error) {
        // Out of threads (RLIMIT_NPROC, memory): this connection goes, the
        // server keeps serving.
        env_.log(std::string("Orvano helper: couldn't start a connection thread: ") + error.what());
        finished(connection);
    }
}

void SocketServer::finished(int connection) {
    {
        // Closed under the lock, so the number can't be reused by a new
        // connection while it is still listed.
        std::lock_guard lock(connectionsMutex_);
        connections_.erase(connection);
        close(connection);
    }
    slots_.release();
    std::lock_guard lock(connectionsMutex_);
    --running_;
    // Notified under the lock: once it is released, stop() may destroy us.
    connectionsDone_.notify_all();
}

void SocketServer::serve(int connection) {
    using Clock = std::chrono::steady_clock;
    timeval timeout = timeoutOf(options_.ioTimeout);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    LineBuffer buffer(pendingLimit);
    // Whether part of a request is pending, and when its first byte came.
    bool requestPending = false;
    Clock::time_point requestBegan;
    char chunk[readChunk];
    for (;;) {
        // Each read waits at most ioTimeout, and never past the pending
        // request's deadline.
        double wait = options_.ioTimeout;
        if (requestPending) {
            double left = options_.requestTimeout -
                          std::chrono::duration<double>(Clock::now() - requestBegan).count();
            if (left <= 0) {
                return;
            }
            wait = std::min(wait, std::max(left, minimumWait));
        }
        timeout = timeoutOf(wait);
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ssize_t count = read(connection, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;  // end of stream, error, or the receive time-out
        }
        if (!buffer.append(std::string_view(chunk, static_cast<std::size_t>(count)))) {
            return;
        }
        while (auto line = buffer.nextLine()) {
            Response response = Response::error(unreadable);
            if (auto request = Wire::decode<Request>(*line)) {
                if (!runOnMain_([&] { response = handler_(request.value()); })) {
                    return;  // the main loop has stopped; nobody will answer
                }
            }
            auto encoded = Wire::encode(response);
            if (!encoded || !writeAll(connection, encoded.value())) {
                return;
            }
        }
        if (buffer.pendingBytes() > 0 && !requestPending) {
            requestBegan = Clock::now();
        }
        requestPending = buffer.pendingBytes() > 0;
    }
}

bool SocketServer::writeAll(int connection, const std::string& bytes) {
    // A short write is continued, so the peer never sees a torn line; the
    // send time-out bounds each attempt. MSG_NOSIGNAL: a vanished peer is an
    // error here, never a SIGPIPE.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t count = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

bool SocketServer::isAllowedPeer(int connection) {
    auto peer = env_.peerIdentity(connection);
    if (!peer) {
        return false;
    }
    if (peer->uid == 0) {
        return true;
    }
    if (!allowedClients_) {
        return peer->uid == env_.currentUid();
    }
    auto console = env_.consoleUser();
    if (!console || *console != peer->uid) {
        return false;
    }
    if (peer->pid <= 0 || !peer->executable) {
        return false;
    }
    return std::find(allowedClients_->begin(), allowedClients_->end(), *peer->executable) !=
           allowedClients_->end();
}

}  // namespace orvano
