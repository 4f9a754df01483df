/*
 * Sends one request line to the Orvano helper over a Unix-domain stream socket and reads back one
 * reply line, with sending and receiving under a single deadline. `exchange` encodes the request
 * through `Wire`, connects, writes the whole line, and reads until the first newline. It then
 * decodes the reply and uses `answersRequest` to check that the reply kind fits the request.
 * Failures are sorted into `exitUnreachable` (no listener, refusal, timeout, a close before any
 * reply) and `exitProtocol` (bad encoding, a cut-off, oversized or mismatched reply). `Descriptor`
 * closes the socket on every return path.
 */
#include "OrvanoLinux/HelperClient.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace orvano {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it when it goes out of scope. Copying is deleted so that two
// owners can never close the same descriptor.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

ClientFailure unreachable(std::string message) {
    return {exitUnreachable, std::move(message)};
}
ClientFailure protocol(std::string message) {
    return {exitProtocol, std::move(message)};
}

// A close before any reply byte arrives is treated as the helper refusing or being busy, not as a
// protocol fault.
ClientFailure closedWithoutReply() {
    return unreachable(
        "The Orvano helper closed the connection without answering: it does not admit this user "
        "or program, or all its connections are busy.");
}

// Rounds to the nearest whole second, for example 2.5 gives "3" and 0.4 gives "0".
std::string secondsText(double seconds) {
    return std::to_string(static_cast<long long>(std::llround(seconds)));
}

// Milliseconds left until `deadline`, at least 0, for poll.
int millisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The value is capped at 2^30 milliseconds so the cast to int cannot overflow. A deadline
    // already passed gives 0, which makes poll return at once.
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits until `fd` is ready for `events`; false when the deadline passed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0) {
            return true;
        }
        // After EINTR the wait is retried with the time left recomputed from the deadline. Any
        // other poll error also returns false, so callers report it as a timeout.
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

// An Error reply answers any request. SelfTest needs a SelfTest reply, RestoreNormal and Uninstall
// need Ok, and every other request needs Status.
bool answersRequest(const Request& request, const Response& response) {
    if (response.is<Response::Error>()) {
        return true;
    }
    if (request.is<Request::SelfTest>()) {
        return response.is<Response::SelfTest>();
    }
    if (request.is<Request::RestoreNormal>() || request.is<Request::Uninstall>()) {
        return response.is<Response::Ok>();
    }
    return response.is<Response::Status>();
}

ExchangeResult exchange(const std::string& socketPath, const Request& request,
                        double timeoutSeconds) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must keep a terminating zero, so a path as long as sun_path is refused. The
    // zero-initialised address supplies that terminator after the memcpy.
    if (socketPath.size() >= sizeof address.sun_path) {
        return unreachable("The socket path is too long for a Unix-domain socket: " + socketPath);
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

    auto line = Wire::encode(request);
    if (!line) {
        return protocol("Couldn't write the request: " + line.error().description);
    }

    Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return unreachable(std::string("Couldn't create a socket: ") + std::strerror(errno));
    }
    int connected;
    do {
        connected =
            ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        int error = errno;
        // Each of these three errnos means nothing is listening at the path.
        if (error == ENOENT || error == ECONNREFUSED || error == ENOTSOCK) {
            return unreachable("The Orvano helper isn't running (nothing is listening at " +
                               socketPath + ").");
        }
        if (error == EACCES || error == EPERM) {
            return unreachable("No permission to reach the Orvano helper at " + socketPath + ".");
        }
        return unreachable("Couldn't reach the Orvano helper at " + socketPath + ": " +
                           std::strerror(error));
    }

    // A negative timeout is clamped to 0, so each wait only checks readiness without blocking.
    auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)));
    auto timedOut = [&] {
        return unreachable("The Orvano helper didn't answer within " + secondsText(timeoutSeconds) +
                           " seconds.");
    };

    // The whole line goes out, however the kernel splits it.
    std::string_view pending = *line;
    while (!pending.empty()) {
        if (!waitFor(socket.get(), POLLOUT, deadline)) {
            return timedOut();
        }
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the
        // process.
        ssize_t written = ::send(socket.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            if (errno == EPIPE || errno == ECONNRESET) {
                return closedWithoutReply();
            }
            return unreachable(std::string("Couldn't send to the Orvano helper: ") +
                               std::strerror(errno));
        }
        // A partial send leaves the rest pending; for example, 60 bytes written of a 100-byte line
        // leave 40 bytes for the next round.
        pending.remove_prefix(static_cast<std::size_t>(written));
    }

    std::string received;
    std::size_t end = std::string::npos;
    char buffer[4096];
    while (end == std::string::npos) {
        if (!waitFor(socket.get(), POLLIN, deadline)) {
            return timedOut();
        }
        ssize_t count = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            if (errno == ECONNRESET && received.empty()) {
                return closedWithoutReply();
            }
            return unreachable(std::string("Couldn't read from the Orvano helper: ") +
                               std::strerror(errno));
        }
        if (count == 0) {
            if (received.empty()) {
                return closedWithoutReply();
            }
            return protocol("The Orvano helper's reply was cut off before its end of line.");
        }
        // Only the newly appended bytes are searched for the newline, so earlier bytes are not
        // scanned again.
        std::size_t searchFrom = received.size();
        received.append(buffer, static_cast<std::size_t>(count));
        end = received.find('\n', searchFrom);
        // The size limit applies only while no newline has been seen, so a complete reply is never
        // refused for its length.
        if (end == std::string::npos && received.size() > maximumReplyBytes) {
            return protocol("The Orvano helper's reply is longer than any reply can be.");
        }
    }
    // This drops the newline and any bytes that arrived after it in the same read.
    received.resize(end);

    auto response = Wire::decode<Response>(received);
    if (!response) {
        return protocol("The Orvano helper's reply couldn't be read: " +
                        response.error().description);
    }
    if (!answersRequest(request, *response)) {
        return protocol("The Orvano helper answered " + std::string(kindName(request)) +
                        " with an unexpected " + std::string(kindName(*response)) + " reply.");
    }
    // The carriage return is stripped only from the text returned with the response; decode has
    // already read the line with it.
    if (!received.empty() && received.back() == '\r') {
        received.pop_back();
    }
    return Exchange{std::move(response).value(), std::move(received)};
}

}  // namespace orvano
