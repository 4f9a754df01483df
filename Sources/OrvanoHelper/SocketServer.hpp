#pragma once

// The helper's only door: a Unix-domain stream socket carrying one JSON request
// per line and one JSON response per line back.
//
// Threads: one accept thread; one thread per served connection, at most four
// at a time (a fifth connection is closed at once), and one of the four only
// for root: whatever other peers hold, the root agent's heartbeat gets
// through. The accept thread checks the peer before anything else, so a peer
// that may not talk is closed at once and costs neither a slot nor a thread.
// A connection thread reads, splits lines and decodes; each request goes to
// the handler through `runOnMain`, which runs it on the daemon's main thread
// and blocks until it returns, so the handler (and the controller behind it)
// never runs concurrently with itself.
//
// An admitted connection is no lasting grant: it ends after a bounded time or
// number of requests, and a peer admitted as the console user is looked at
// again before each request and closed once it no longer is that user.
//
// The socket file: start() takes the path over only from a socket that
// nobody answers on (left by a helper that crashed). Anything else there (a
// regular file, a folder, a live helper) is left untouched and start() fails
// with the reason in startFailure(). ownsSocketFile() tells whether the path
// still names the socket this server bound, so the daemon removes its own
// socket only, never one a later helper put there.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Protocol.hpp"

namespace orvano {

class SocketServer {
  public:
    // Answers one request from the admitted peer `peer`.
    using Handler = std::function<Response(const Request&, const PeerIdentity& peer)>;
    // Runs a callback on the main thread and waits for it; false when the main
    // loop has stopped and the callback will never run.
    using RunOnMain = std::function<bool(std::function<void()>)>;

    static constexpr int slotCount = 4;
    // Of those, kept for root's connections: peers that are not root hold at
    // most slotCount - rootSlots at a time.
    static constexpr int rootSlots = 1;
    static constexpr int listenBacklog = 8;
    static constexpr std::size_t readChunk = 4096;
    static constexpr std::size_t pendingLimit = 65536;  // bytes without a line feed
    static constexpr std::size_t longestPath = 103;     // bytes
    static constexpr double ioTimeout = 5.0;            // seconds, each read and write
    // Seconds from a request's first byte to its line feed: a peer that drips
    // a byte every few seconds can't hold a slot for longer.
    static constexpr double requestTimeout = 10.0;
    // How long an admitted connection may live, and how many requests it may
    // send, whichever ends first: every client exchanges one request per
    // connection (the agent and watch reconnect for each heartbeat), so only a
    // peer squatting on a slot ever meets these. The count leaves room for a
    // client that pipelines ten thousand requests on one connection.
    static constexpr double connectionLifetime = 600.0;  // seconds
    static constexpr int requestsPerConnection = 100000;

    // Starts `body` on a new detached thread; throws std::system_error when
    // no thread can be started (as std::thread does at RLIMIT_NPROC).
    using StartThread = std::function<void(std::function<void()> body)>;

    struct Options {
        // Both directions; only tests shorten it.
        double ioTimeout = SocketServer::ioTimeout;
        double requestTimeout = SocketServer::requestTimeout;
        double connectionLifetime = SocketServer::connectionLifetime;
        int requestsPerConnection = SocketServer::requestsPerConnection;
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
    // ENAMETOOLONG (path over 103 bytes), EIO (no socket) or EADDRINUSE (the
    // path could not be taken or bound, whatever the cause); startFailure()
    // then says what the cause was. Call once.
    std::error_code start();
    // One sentence with the cause of start()'s failure ("The folder /x does
    // not exist."), without a line feed; empty after a successful start.
    const std::string& startFailure() const { return startFailure_; }

    // Whether the path still names the socket start() bound (the same device
    // and inode): false once it was removed or replaced.
    bool ownsSocketFile() const;

    // Stops accepting, ends every connection and waits until no thread of the
    // server touches it any more. The daemon never stops its server (the
    // process ends instead); tests and orderly destruction do. Leaves the
    // socket file alone. Not on the main thread while the main loop still
    // runs: a connection waiting for the main thread would never finish.
    void stop();

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

  private:
    // Takes the path when nothing holds it, or fails with the cause set.
    std::error_code takePath();
    std::error_code failStart(int code, std::string cause);
    void acceptLoop();
    // The peer when it may talk to the helper.
    std::optional<PeerIdentity> admittedPeer(int connection);
    // Whether the peer of an open connection may still talk (the console
    // user may have left).
    bool stillAdmitted(const PeerIdentity& peer);
    // Takes a slot and a thread for an admitted connection, or closes it.
    void admit(int connection, PeerIdentity peer);
    void serve(int connection, const PeerIdentity& peer);
    bool writeAll(int connection, const std::string& bytes);
    void finished(int connection);

    Env& env_;
    const std::string path_;
    const Clients allowedClients_;
    const Handler handler_;
    const RunOnMain runOnMain_;
    const Options options_;
    int fd_ = -1;
    std::string startFailure_;
    // The socket file start() bound.
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;

    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    // Open connections (whether each is root's), so stop() can wake their
    // threads and slots can be counted, and the count of connection threads
    // still running.
    std::mutex connectionsMutex_;
    std::condition_variable connectionsDone_;
    std::map<int, bool> connections_;
    int running_ = 0;
};

}  // namespace orvano
