#pragma once

// The client side of a line-oriented Unix-domain stream socket: connect, write
// bytes whole, read one line. Every wait is bounded by a deadline and every
// line by a size, so a server that stalls or streams without end cannot hold
// the caller.
//
// Failures are Errors naming the step and the path ("connecting to
// /run/x.sock: Connection refused"). Conditions that are no call's failure
// carry the errno that names them: ETIMEDOUT (the deadline passed), EMSGSIZE
// (a line outgrew its bound), ENAMETOOLONG (no room for the path in a socket
// address). Code 0 means the server closed the connection.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "OrvanoCore/Result.hpp"

namespace orvano {

class UnixSocketClient {
  public:
    using Clock = std::chrono::steady_clock;

    UnixSocketClient() = default;
    ~UnixSocketClient();
    UnixSocketClient(UnixSocketClient&& other) noexcept;
    UnixSocketClient& operator=(UnixSocketClient&& other) noexcept;
    UnixSocketClient(const UnixSocketClient&) = delete;
    UnixSocketClient& operator=(const UnixSocketClient&) = delete;

    // A socket for `path`, not yet connected. Fails when the path does not
    // fit a socket address or no socket can be made.
    static Result<UnixSocketClient> open(const std::string& path);

    // Binds the client's own abstract address (Linux's namespace of socket
    // names without a file) before connect(), so the server can tell this
    // connection apart by getpeername. Abstract names are shared by every
    // process on the machine: callers make them unique.
    Status bindAbstractName(const std::string& name);

    // Connects. A server whose backlog is full is retried until `deadline`.
    Status connect(Clock::time_point deadline);

    // open() and connect() in one.
    static Result<UnixSocketClient> connect(const std::string& path, Clock::time_point deadline);

    // Writes every byte of `bytes` (a whole line, or any part of one).
    Status send(std::string_view bytes, Clock::time_point deadline);

    // Tells the server that no more bytes follow (the sending half is shut
    // down); what it sends back can still be read.
    Status finishSending();

    // The next line without its line feed. Fails when no line feed arrives
    // before `deadline`, when more than `maximumBytes` arrive without one, or
    // when the server closes first (what it sent stays in pending()).
    Result<std::string> readLine(Clock::time_point deadline, std::size_t maximumBytes);

    // Waits for what arrives next and adds it to pending(). Fails when the
    // deadline passes first or the server has closed the connection.
    Status receive(Clock::time_point deadline);

    // Bytes received that no readLine has returned yet.
    const std::string& pending() const { return pending_; }

    bool connected() const { return connected_; }

  private:
    UnixSocketClient(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    void close();

    int fd_ = -1;
    bool connected_ = false;
    std::string path_;
    std::string pending_;
};

// The deadline `seconds` from now (a negative span is now).
UnixSocketClient::Clock::time_point deadlineAfter(double seconds);

}  // namespace orvano
