#pragma once

// A bare client for in-process tests against a real socket, plus a temporary
// folder to put the socket in.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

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
    // first ("<name>/<pid>": abstract names are shared by every process, and
    // test programs run side by side), so the server side can tell this
    // client apart (getpeername).
    explicit Client(const std::string& path, const std::string& name = "") {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!name.empty()) {
            const std::string localName = name + "/" + std::to_string(getpid());
            sockaddr_un local{};
            local.sun_family = AF_UNIX;
            std::memcpy(local.sun_path + 1, localName.data(),
                        std::min(localName.size(), sizeof local.sun_path - 1));
            bind(fd_, reinterpret_cast<const sockaddr*>(&local),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + localName.size()));
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }

    // True when every byte went out (false once the server has gone).
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }

    // The next line (without its line feed); absent at end of stream or when
    // nothing complete arrives within `seconds`.
    std::optional<std::string> readLine(double seconds = 5.0) {
        auto deadline = deadlineAfter(seconds);
        for (;;) {
            if (auto end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            if (!fill(deadline)) {
                return std::nullopt;
            }
        }
    }

    // Whether the server closed the connection within `seconds`, discarding
    // anything it sent before.
    bool closedWithin(double seconds) {
        auto deadline = deadlineAfter(seconds);
        while (fill(deadline)) {
        }
        return eof_;
    }

    // Everything received so far that was not read as a line.
    const std::string& pending() const { return pending_; }

  private:
    static std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
    }

    // Reads what arrives before the deadline; false at end of stream or time-out.
    bool fill(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char chunk[4096];
        ssize_t count = recv(fd_, chunk, sizeof chunk, 0);
        if (count <= 0) {
            eof_ = true;
            return false;
        }
        pending_.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    int fd_ = -1;
    std::string pending_;
    bool eof_ = false;
};

}  // namespace orvano
