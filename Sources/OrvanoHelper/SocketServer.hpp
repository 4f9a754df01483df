#pragma once

// The helper's only door: a Unix-domain stream socket carrying one JSON request
// per line and one JSON response per line back.
//
// Threads: one accept thread; one thread per served connection, at most four
// at a time (a fifth connection is closed at once). The accept thread checks
// the peer before anything else, so a peer that may not talk is closed at
// once and costs neither a slot nor a thread. A connection thread reads,
// splits lines and decodes; each request goes to the handler through `runOnMain`,
// which runs it on the daemon's main thread and blocks until it returns, so the
// handler (and the controller behind it) never runs concurrently with itself.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Protocol.hpp"

namespace orvano {

class SocketServer {
  public:
    using Handler = std::function<Response(const Request&)>;
    // Runs a callback on the main thread and waits for it; false when the main
    // loop has stopped and the callback will never run.
    using RunOnMain = std::function<bool(std::function<void()>)>;

    static constexpr int slotCount = 4;
    static constexpr int listenBacklog = 8;
    static constexpr std::size_t readChunk = 4096;
    static constexpr std::size_t pendingLimit = 65536;  // bytes without a line feed
    static constexpr std::size_t longestPath = 103;     // bytes
    static constexpr double ioTimeout = 5.0;            // seconds, each read and write
    // Seconds from a request's first byte to its line feed: a peer that drips
    // a byte every few seconds can't hold a slot for longer.
    static constexpr double requestTimeout = 10.0;

    // Starts `body` on a new detached thread; throws std::system_error when
    // no thread can be started (as std::thread does at RLIMIT_NPROC).
    using StartThread = std::function<void(std::function<void()> body)>;

    struct Options {
        // Both directions; only tests shorten it.
        double ioTimeout = SocketServer::ioTimeout;
        double requestTimeout = SocketServer::requestTimeout;
        // Empty: a std::thread. Tests make it fail.
        StartThread startThread = {};
    };

    // `allowedClients`: the only executables (besides root's processes)
    // admitted, and only when run by the console user; absent admits any
    // process of the helper's own user instead (dry runs).
    using Clients = std::optional<std::vector<std::string>>;
    SocketServer(Env& env, std::string path, Clients allowedClients, Handler handler,
                 RunOnMain runOnMain, Options options);
    SocketServer(Env& env, std::string path, Clients allowedClients, Handler handler,
                 RunOnMain runOnMain)
        : SocketServer(env, std::move(path), std::move(allowedClients), std::move(handler),
                       std::move(runOnMain), Options{}) {}
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Creates, binds and listens, then starts the accept thread. Fails with
    // ENAMETOOLONG (path over 103 bytes), EIO (no socket) or EADDRINUSE (bind
    // or listen failed, whatever the cause). Call once.
    std::error_code start();

    // Stops accepting, ends every connection and waits until no thread of the
    // server touches it any more. The daemon never stops its server (the
    // process ends instead); tests and orderly destruction do. Leaves the
    // socket file alone. Not on the main thread while the main loop still
    // runs: a connection waiting for the main thread would never finish.
    void stop();

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

  private:
    void acceptLoop();
    // Takes a slot and a thread for an admitted connection, or closes it.
    void admit(int connection);
    void serve(int connection);
    bool isAllowedPeer(int connection);
    bool writeAll(int connection, const std::string& bytes);
    void finished(int connection);

    Env& env_;
    const std::string path_;
    const Clients allowedClients_;
    const Handler handler_;
    const RunOnMain runOnMain_;
    const Options options_;
    std::counting_semaphore<slotCount> slots_{slotCount};
    int fd_ = -1;

    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    // Open connections, so stop() can wake their threads, and the count of
    // connection threads still running.
    std::mutex connectionsMutex_;
    std::condition_variable connectionsDone_;
    std::set<int> connections_;
    int running_ = 0;
};

}  // namespace orvano
