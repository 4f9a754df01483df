#pragma once

// A client for in-process tests against a real socket, plus a temporary
// folder to put the socket in. The socket work is the product's
// UnixSocketClient; this adds the tests' vocabulary: yes/no answers, a line
// or nothing, and waiting for the server to hang up.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "OrvanoCore/Protocol.hpp"
#include "OrvanoLinux/UnixSocketClient.hpp"

namespace orvano {

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/orvano-test-XXXXXX";
        if (mkdtemp(pattern)) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

class Client {
  public:
    // `name`, when given, is bound as the client's own abstract address
    // first ("<name>/<pid>": test programs run side by side), so the server
    // side can tell this client apart (getpeername).
    explicit Client(const std::string& path, const std::string& name = "") {
        auto socket = UnixSocketClient::open(path);
        if (!socket) {
            return;
        }
        if (!name.empty() && !socket->bindAbstractName(name + "/" + std::to_string(getpid()))) {
            return;
        }
        if (socket->connect(deadlineAfter(5.0))) {
            socket_ = std::move(*socket);
        }
    }

    bool connected() const { return socket_.connected(); }

    // True when every byte went out (false once the server has gone). Any
    // bytes: tests write half lines and several lines at once on purpose.
    bool send(const std::string& bytes) { return socket_.send(bytes, deadlineAfter(5.0)).ok(); }

    // Sends an apply holding at `limit` (the other settings their defaults,
    // no session) and reads its reply; false when either fails.
    bool apply(std::int64_t limit) {
        ChargeSettings settings;
        settings.limit = limit;
        auto line = Wire::encode(Request::apply(settings, SessionState{}));
        return line && send(*line) && readLine().has_value();
    }

    // The next line (without its line feed); absent at end of stream or when
    // nothing complete arrives within `seconds`.
    std::optional<std::string> readLine(double seconds = 5.0) {
        auto line = socket_.readLine(deadlineAfter(seconds), unbounded);
        if (!line) {
            eof_ = eof_ || ended(line.error());
            return std::nullopt;
        }
        return std::move(line).value();
    }

    // Whether the server closed the connection within `seconds`. What it
    // sent before stays in pending().
    bool closedWithin(double seconds) {
        auto deadline = deadlineAfter(seconds);
        while (!eof_) {
            if (auto received = socket_.receive(deadline); !received) {
                eof_ = ended(received.error());
                break;
            }
        }
        return eof_;
    }

    // Hangs up and waits until the server has closed its side too, which a
    // server does only once the connection's slot is free again: true when
    // it did within `seconds`. What it sent before stays in pending().
    bool hangUp(double seconds = 5.0) {
        return socket_.finishSending().ok() && closedWithin(seconds);
    }

    // Everything received so far that was not read as a line.
    const std::string& pending() const { return socket_.pending(); }

  private:
    // A server that closes with our bytes unread resets the connection:
    // anything but the deadline means the connection is gone.
    static bool ended(const Error& error) { return error.code != ETIMEDOUT; }

    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    UnixSocketClient socket_;
    bool eof_ = false;
};

}  // namespace orvano
