#pragma once

// The client side of a line-oriented Unix-domain stream socket: connect, write
// bytes whole, read one line. Every wait is bounded by a deadline and every
// line by a size, so a server that stalls or streams without end cannot hold
// the caller. Failures are values naming the step and the errno.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvano {

// What a socket client was doing when it failed.
enum class SocketStep { creating, connecting, sending, reading };

struct SocketError {
    SocketStep step = SocketStep::connecting;
    // The errno of the failed call. Conditions that are no call's failure use
    // the errno that names them: ETIMEDOUT (the deadline passed), EMSGSIZE
    // (a line outgrew its bound), ENAMETOOLONG (no room for the path in a
    // socket address). 0 means the server closed the connection.
    int code = 0;
    std::string path;  // the socket's

    bool closedByPeer() const { return code == 0; }
    // "connecting to /run/x.sock: Connection refused", one line.
    std::string describe() const;
};

class UnixSocketClient {
  public:
    using Clock = std::chrono::steady_clock;

    UnixSocketClient() = default;
    ~UnixSocketClient();
    UnixSocketClient(UnixSocketClient&& other) noexcept;
    UnixSocketClient& operator=(UnixSocketClient&& other) noexcept;
    UnixSocketClient(const UnixSocketClient&) = delete;
    UnixSocketClient& operator=(const UnixSocketClient&) = delete;

    // Connects to the socket at `path`. A server whose backlog is full is
    // retried until `deadline`.
    static std::variant<UnixSocketClient, SocketError> connect(const std::string& path,
                                                               Clock::time_point deadline);

    // Writes every byte of `bytes` (a whole line, or any part of one).
    std::optional<SocketError> send(std::string_view bytes, Clock::time_point deadline);

    // The next line without its line feed. Fails when no line feed arrives
    // before `deadline`, when more than `maximumBytes` arrive without one, or
    // when the server closes first (what it sent stays in pending()).
    std::variant<std::string, SocketError> readLine(Clock::time_point deadline,
                                                    std::size_t maximumBytes);

    // Waits for what arrives next and adds it to pending(). Fails when the
    // deadline passes first or the server has closed the connection.
    std::optional<SocketError> receive(Clock::time_point deadline);

    // Bytes received that no readLine has returned yet.
    const std::string& pending() const { return pending_; }

    bool connected() const { return fd_ >= 0; }

  private:
    explicit UnixSocketClient(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void close();

    int fd_ = -1;
    std::string path_;  // for error messages
    std::string pending_;
};

// The deadline `seconds` from now (a negative span is now).
UnixSocketClient::Clock::time_point deadlineAfter(double seconds);

}  // namespace orvano
