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

// The address of `path`, which fits (start() checked its length).
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());  // the zero fill terminates it
    return address;
}

// The folder part of `path` ("." for a bare name).
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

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
    if (path_.size() > longestPath) {
        return failStart(ENAMETOOLONG, path_ + " is " + std::to_string(path_.size()) +
                                           " bytes long; a socket path may have at most " +
                                           std::to_string(longestPath) + ".");
    }
    if (auto error = takePath()) {
        return error;
    }

    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return failStart(EIO, "Creating a socket: " + std::string(std::strerror(errno)) + ".");
    }
    auto fail = [this](std::string cause) {
        close(fd_);
        fd_ = -1;
        return failStart(EADDRINUSE, std::move(cause));
    };

    sockaddr_un address = addressOf(path_);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        switch (error) {
            case ENOENT:
            case ENOTDIR:
                return fail("The folder " + folderOf(path_) + " does not exist.");
            case EACCES:
            case EPERM:
            case EROFS:
                return fail("Permission denied creating " + path_ + ".");
            case EADDRINUSE:
                // Something took the path between the look and the bind.
                return fail(path_ + " appeared while the helper started; it is left alone.");
            default:
                return fail("Binding " + path_ + ": " + std::strerror(error) + ".");
        }
    }
    struct stat bound {};
    if (lstat(path_.c_str(), &bound) == 0) {
        socketDevice_ = bound.st_dev;
        socketInode_ = bound.st_ino;
    }
    if (listen(fd_, listenBacklog) != 0) {
        const int error = errno;
        if (ownsSocketFile()) {
            unlink(path_.c_str());
        }
        return fail("Listening on " + path_ + ": " + std::strerror(error) + ".");
    }
    // Anyone may connect; who may talk is decided per connection.
    chmod(path_.c_str(), 0666);

    acceptThread_ = std::thread([this] { acceptLoop(); });
    return {};
}

std::error_code SocketServer::takePath() {
    struct stat found {};
    if (lstat(path_.c_str(), &found) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return {};  // free; bind() tells whether its folder exists
        }
        if (error == EACCES) {
            return failStart(EADDRINUSE, "Permission denied looking at " + path_ + ".");
        }
        return failStart(EADDRINUSE, "Looking at " + path_ + ": " + std::strerror(error) + ".");
    }
    if (!S_ISSOCK(found.st_mode)) {
        return failStart(EADDRINUSE, path_ + " is not a socket; the helper leaves it untouched.");
    }
    // A socket: taken over only when nobody answers on it. Not blocking: a
    // listener with a full backlog answers EAGAIN, and is alive.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        return failStart(EIO, "Creating a socket: " + std::string(std::strerror(errno)) + ".");
    }
    sockaddr_un address = addressOf(path_);
    const int answered =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = answered == 0 ? 0 : errno;
    close(probe);
    if (answered == 0 || error == EAGAIN || error == EINPROGRESS) {
        return failStart(EADDRINUSE, "Another helper answers on " + path_ + "; it keeps serving.");
    }
    if (error == EACCES || error == EPERM) {
        return failStart(EADDRINUSE, "Permission denied connecting to " + path_ + ".");
    }
    if (error != ECONNREFUSED && error != ENOENT) {
        return failStart(EADDRINUSE, "Connecting to " + path_ + ": " + std::strerror(error) + ".");
    }
    // Left by a helper that ended without removing it.
    if (unlink(path_.c_str()) != 0 && errno != ENOENT) {
        return failStart(EADDRINUSE,
                         "Removing the stale socket " + path_ + ": " + std::strerror(errno) + ".");
    }
    return {};
}

std::error_code SocketServer::failStart(int code, std::string cause) {
    startFailure_ = std::move(cause);
    return std::error_code(code, std::generic_category());
}

bool SocketServer::ownsSocketFile() const {
    if (socketInode_ == 0) {
        return false;
    }
    struct stat found {};
    return lstat(path_.c_str(), &found) == 0 && S_ISSOCK(found.st_mode) &&
           found.st_dev == socketDevice_ && found.st_ino == socketInode_;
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
    for (const auto& [connection, root] : connections_) {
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
        std::optional<PeerIdentity> peer;
        if (!stopping_) {
            peer = admittedPeer(connection);
        }
        if (!peer) {
            close(connection);
            continue;
        }
        admit(connection, std::move(*peer));
    }
}

void SocketServer::admit(int connection, PeerIdentity peer) {
    const bool root = peer.uid == 0;
    {
        std::lock_guard lock(connectionsMutex_);
        const auto open = static_cast<int>(connections_.size());
        const auto rootOpen =
            static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                           [](const auto& entry) { return entry.second; }));
        if (open >= slotCount || (!root && open - rootOpen >= slotCount - rootSlots)) {
            close(connection);
            return;
        }
        connections_.emplace(connection, root);
        ++running_;
    }
    auto body = [this, connection, peer = std::move(peer)] {
        serve(connection, peer);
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
    // Closed under the lock, so the number can't be reused by a new
    // connection while it is still listed; the slot is free from here.
    std::lock_guard lock(connectionsMutex_);
    connections_.erase(connection);
    close(connection);
    --running_;
    // Notified under the lock: once it is released, stop() may destroy us.
    connectionsDone_.notify_all();
}

void SocketServer::serve(int connection, const PeerIdentity& peer) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point opened = Clock::now();
    int answered = 0;
    timeval timeout = timeoutOf(options_.ioTimeout);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    LineBuffer buffer(pendingLimit);
    // Whether part of a request is pending, and when its first byte came.
    bool requestPending = false;
    Clock::time_point requestBegan;
    char chunk[readChunk];
    for (;;) {
        // Each read waits at most ioTimeout, and never past the pending
        // request's deadline or the end of the connection's life.
        double wait = options_.ioTimeout;
        const double lifeLeft = options_.connectionLifetime -
                                std::chrono::duration<double>(Clock::now() - opened).count();
        if (lifeLeft <= 0) {
            return;
        }
        wait = std::min(wait, std::max(lifeLeft, minimumWait));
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
            if (!stillAdmitted(peer)) {
                return;  // closed unanswered, as at the door
            }
            Response response = Response::error(unreadable);
            if (auto request = Wire::decode<Request>(*line)) {
                if (!runOnMain_([&] { response = handler_(request.value(), peer); })) {
                    return;  // the main loop has stopped; nobody will answer
                }
            }
            auto encoded = Wire::encode(response);
            if (!encoded || !writeAll(connection, encoded.value())) {
                return;
            }
            if (++answered >= options_.requestsPerConnection) {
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

std::optional<PeerIdentity> SocketServer::admittedPeer(int connection) {
    auto peer = env_.peerIdentity(connection);
    if (!peer) {
        return std::nullopt;
    }
    if (peer->uid == 0) {
        return std::move(peer).value();
    }
    if (!allowedClients_) {
        if (peer->uid != env_.currentUid()) {
            return std::nullopt;
        }
        return std::move(peer).value();
    }
    if (!stillAdmitted(*peer) || peer->pid <= 0 || !peer->executable ||
        std::find(allowedClients_->begin(), allowedClients_->end(), *peer->executable) ==
            allowedClients_->end()) {
        return std::nullopt;
    }
    return std::move(peer).value();
}

bool SocketServer::stillAdmitted(const PeerIdentity& peer) {
    if (peer.uid == 0 || !allowedClients_) {
        return true;  // root, or the helper's own user in a dry run
    }
    auto console = env_.consoleUser();
    return console && *console == peer.uid;
}

}  // namespace orvano
