#include "OrvanoHelper/SocketServer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "Support/FakeEnv.hpp"
#include "Support/LoopThread.hpp"
#include "Support/SocketClient.hpp"

namespace orvano {
namespace {

const std::string statusLine = "{\"status\":{}}\n";
const std::string heartbeatLine = "{\"heartbeat\":{}}\n";
const std::string allowedClient = "/usr/bin/orvanoctl";
const std::string sessionClient = "/usr/bin/orvano-session";
const SocketServer::Clients allowedClients = std::vector{allowedClient, sessionClient};
constexpr uid_t consoleUid = 1000;

// Every connection is the one peer the test describes (FakeEnv matches by
// descriptor, which a test can't know for accepted sockets). The console user
// may change while connections are open: connection threads read it.
class PeerEnv : public FakeEnv {
  public:
    std::optional<PeerIdentity> peer;
    Result<PeerIdentity> peerIdentity(int) override {
        if (!peer) {
            return Error::system("reading the peer's credentials", ENOTCONN);
        }
        return *peer;
    }
    void setConsole(std::optional<uid_t> uid) {
        std::lock_guard lock(consoleMutex_);
        console = uid;
    }
    std::optional<uid_t> consoleUser() override {
        std::lock_guard lock(consoleMutex_);
        return console;
    }

  private:
    std::mutex consoleMutex_;
};

// Tells peers apart by the abstract name a test client bound (Client's
// `name`, unique while it is bound): a name starting "admitted" is the console
// user running the client, "root" a root process (the agent), any other peer
// is another user, whose check takes a while, like a slow /proc read. The log
// is read while the accept thread writes it.
class TwoPeersEnv : public FakeEnv {
  public:
    Result<PeerIdentity> peerIdentity(int connection) override {
        sockaddr_un address{};
        socklen_t size = sizeof address;
        getpeername(connection, reinterpret_cast<sockaddr*>(&address), &size);
        std::string name;
        if (size > offsetof(sockaddr_un, sun_path) + 1) {
            name.assign(address.sun_path + 1, size - offsetof(sockaddr_un, sun_path) - 1);
        }
        if (name.starts_with("admitted")) {
            return PeerIdentity{consoleUid, 4242, allowedClient};
        }
        if (name.starts_with("root")) {
            return PeerIdentity{0, 4141, "/usr/libexec/orvano/orvano-agent"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return PeerIdentity{1001, 4343, allowedClient};
    }
    void log(std::string_view line) override {
        std::lock_guard lock(mutex);
        logLines.emplace_back(line);
    }
    std::vector<std::string> logged() {
        std::lock_guard lock(mutex);
        return logLines;
    }
    std::mutex mutex;
};

std::optional<Response> decoded(const std::optional<std::string>& line) {
    if (!line) {
        return std::nullopt;
    }
    auto response = Wire::decode<Response>(*line);
    if (!response) {
        return std::nullopt;
    }
    return response.value();
}

class SocketServerTest : public ::testing::Test {
  protected:
    SocketServerTest() {
        env.uid = 0;
        env.console = consoleUid;
        env.peer = PeerIdentity{consoleUid, 4242, allowedClient};
    }
    ~SocketServerTest() override {
        // The server first: its connection threads may still hand requests
        // to the loop.
        if (server) {
            server->stop();
        }
        runner.stop();
    }

    std::error_code start(SocketServer::Clients allowed = allowedClients,
                          SocketServer::Options options = {}) {
        server = std::make_unique<SocketServer>(env, path, std::move(allowed), handler(),
                                                runner.loop().submitter(), options);
        return server->start();
    }

    // Answers a status request with a status naming its sequence number, a
    // heartbeat with ok; runs on the loop thread only.
    SocketServer::Handler handler() {
        return [this](const Request& request, const PeerIdentity&) {
            handled.push_back(request);
            if (request.is<Request::Heartbeat>()) {
                return Response::ok();
            }
            HelperStatus status;
            status.version = std::to_string(handled.size());
            return Response::status(status);
        };
    }

    std::size_t handledCount() {
        return runner.loop().callSync([this] { return handled.size(); }).value_or(0);
    }

    TempFolder folder;
    std::string path = folder / "helper.sock";
    PeerEnv env;
    LoopThread runner;
    std::vector<Request> handled;  // loop thread only
    std::unique_ptr<SocketServer> server;
};

TEST_F(SocketServerTest, AnswersTwoRequestsFromOneWriteInOrder) {
    ASSERT_FALSE(start());
    Client client(path);
    ASSERT_TRUE(client.send(statusLine + heartbeatLine));
    auto first = decoded(client.readLine());
    auto second = decoded(client.readLine());
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->is<Response::Status>());
    EXPECT_EQ(*second, Response::ok());
}

TEST_F(SocketServerTest, AnswersARequestSplitOverWritesOnceItsLineEnds) {
    ASSERT_FALSE(start());
    Client client(path);
    ASSERT_TRUE(client.send("{\"sta"));
    ASSERT_TRUE(client.send("tus\":"));
    EXPECT_FALSE(client.readLine(0.2));
    ASSERT_TRUE(client.send("{}}\n"));
    auto response = decoded(client.readLine());
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->is<Response::Status>());
    EXPECT_EQ(handledCount(), 1u);
}

TEST_F(SocketServerTest, AcceptsACarriageReturnBeforeTheLineFeed) {
    ASSERT_FALSE(start());
    Client client(path);
    ASSERT_TRUE(client.send("{\"heartbeat\":{}}\r\n"));
    EXPECT_EQ(decoded(client.readLine()), Response::ok());
}

TEST_F(SocketServerTest, AnswersUndecodableLinesAndKeepsTheConnection) {
    ASSERT_FALSE(start());
    Client client(path);
    for (std::string line : {"", "garbage", "{}", "{\"status\":{}", "{\"reboot\":{}}",
                             "{\"status\":{},\"heartbeat\":{}}", "[1,2]"}) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(client.send(line + "\n"));
        EXPECT_EQ(decoded(client.readLine()), Response::error("Couldn't read that request."));
    }
    ASSERT_TRUE(client.send(heartbeatLine));
    EXPECT_EQ(decoded(client.readLine()), Response::ok());
    EXPECT_EQ(handledCount(), 1u);
}

TEST_F(SocketServerTest, ClosesASilentConnectionAfterFiveSeconds) {
    ASSERT_FALSE(start());  // the real time-out
    Client client(path);
    auto opened = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.closedWithin(8.0));
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    EXPECT_GE(waited, 4.5);
    EXPECT_LT(waited, 7.0);
}

// Every read comes within the read time-out, but one request may take only
// so long from its first byte to its line feed: a peer dripping bytes can't
// keep a slot. Whole requests, however many, each start afresh.
TEST_F(SocketServerTest, ClosesARequestThatDripsPastItsDeadline) {
    SocketServer::Options options;
    options.ioTimeout = 0.5;
    options.requestTimeout = 1.0;
    ASSERT_FALSE(start(allowedClients, options));

    Client steady(path);
    for (int i = 0; i < 6; ++i) {  // 1.8 s of heartbeats, each in two halves
        ASSERT_TRUE(steady.send(heartbeatLine.substr(0, 5)));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(steady.send(heartbeatLine.substr(5)));
        ASSERT_EQ(decoded(steady.readLine()), Response::ok()) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }

    Client drip(path);
    auto opened = std::chrono::steady_clock::now();
    bool closed = false;
    for (char byte : std::string(20, ' ')) {  // one byte each 0.2 s for 4 s
        if (!drip.send(std::string(1, byte)) || drip.closedWithin(0.2)) {
            closed = true;
            break;
        }
    }
    double open = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    EXPECT_TRUE(closed);
    EXPECT_GE(open, 0.9);
    EXPECT_LT(open, 2.0);
}

TEST_F(SocketServerTest, ClosesAFifthConnectionAtOnceAndFreesSlotsAfterUse) {
    env.peer = PeerIdentity{0, 4141, std::nullopt};  // root may take every slot
    ASSERT_FALSE(start());
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Client>(path));
        ASSERT_TRUE(held.back()->send(heartbeatLine));
        ASSERT_EQ(decoded(held.back()->readLine()), Response::ok()) << i;
    }
    Client fifth(path);
    fifth.send(heartbeatLine);
    EXPECT_TRUE(fifth.closedWithin(2.0));
    EXPECT_TRUE(fifth.pending().empty());

    held.clear();  // the four hang up; their slots come back
    std::optional<Response> answer;
    for (int attempt = 0; attempt < 50 && !answer; ++attempt) {
        Client again(path);
        again.send(heartbeatLine);
        answer = decoded(again.readLine(1.0));
    }
    EXPECT_EQ(answer, Response::ok());
}

// Four connections of the console user squatting on the slots (each keeps
// sending heartbeats): only three get in, and the root agent, connecting
// afresh for each request as it does, gets every answer meanwhile.
TEST(SocketServerAdmission, KeepsOneSlotForRootWhateverOthersHold) {
    TempFolder folder;
    std::string path = folder / "helper.sock";
    TwoPeersEnv env;
    env.uid = 0;
    env.console = consoleUid;
    LoopThread runner;
    SocketServer server(
        env, path, allowedClients,
        [](const Request&, const PeerIdentity&) { return Response::ok(); },
        runner.loop().submitter());
    ASSERT_FALSE(server.start());

    std::vector<std::unique_ptr<Client>> squatters;
    int squatting = 0;
    for (int index = 0; index < SocketServer::slotCount; ++index) {
        auto squatter = std::make_unique<Client>(path, "admitted" + std::to_string(index));
        squatter->send(heartbeatLine);
        if (decoded(squatter->readLine()) == Response::ok()) {
            ++squatting;
            squatters.push_back(std::move(squatter));
        } else {
            EXPECT_TRUE(squatter->closedWithin(3.0));
        }
    }
    EXPECT_EQ(squatting, SocketServer::slotCount - SocketServer::rootSlots);

    constexpr int requests = 20;
    int answered = 0;
    for (int index = 0; index < requests; ++index) {
        for (auto& squatter : squatters) {  // still there, still talking
            ASSERT_TRUE(squatter->send(heartbeatLine));
            ASSERT_EQ(decoded(squatter->readLine()), Response::ok());
        }
        Client agent(path, "root");
        agent.send(heartbeatLine);
        if (decoded(agent.readLine()) == Response::ok()) {
            ++answered;
        }
    }
    EXPECT_EQ(answered, requests);
    server.stop();
    runner.stop();
}

// An admitted connection is no lasting grant: it ends after its time or its
// number of requests, whichever comes first, however busy it keeps.
TEST_F(SocketServerTest, EndsAConnectionAfterItsLifetimeOrItsRequests) {
    struct Case {
        const char* name;
        double lifetime;
        int requests;
        int answeredAtMost;
    };
    for (auto c : {Case{"lifetime", 1.0, 1000, 20}, Case{"requests", 600.0, 3, 3}}) {
        SCOPED_TRACE(c.name);
        if (server) {
            server->stop();
        }
        SocketServer::Options options;
        options.connectionLifetime = c.lifetime;
        options.requestsPerConnection = c.requests;
        ASSERT_FALSE(start(allowedClients, options));
        Client client(path);
        auto opened = std::chrono::steady_clock::now();
        int answered = 0;
        // A heartbeat each 0.1 s for up to 3 s.
        for (int index = 0; index < 30; ++index) {
            if (!client.send(heartbeatLine) || decoded(client.readLine()) != Response::ok()) {
                break;
            }
            ++answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(client.closedWithin(2.0));
        double open =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
        EXPECT_LE(answered, c.answeredAtMost);
        EXPECT_GE(answered, std::min(c.answeredAtMost, 3));
        EXPECT_LT(open, 2.5);
    }
}

// The console user is looked at again before each request: a person who left
// the console (or a session switch) loses the connection, unanswered; root
// and a dry run's own user are not asked about.
TEST_F(SocketServerTest, ClosesAConnectionWhosePeerIsNoLongerTheConsoleUser) {
    struct Case {
        const char* name;
        PeerIdentity peer;
        bool dryRun;
        bool keeps;
    };
    const std::vector<Case> cases = {
        {"console user", {consoleUid, 7, allowedClient}, false, false},
        {"root", {0, 7, std::nullopt}, false, true},
        {"dry run: the helper's own user", {1500, 7, "/bin/nc"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (server) {
            server->stop();
        }
        env.peer = c.peer;
        env.uid = 1500;
        env.setConsole(consoleUid);
        ASSERT_FALSE(start(c.dryRun ? std::nullopt : allowedClients));
        Client client(path);
        ASSERT_TRUE(client.send(heartbeatLine));
        ASSERT_EQ(decoded(client.readLine()), Response::ok());
        env.setConsole(2000);  // someone else at the console now
        client.send(heartbeatLine);
        if (c.keeps) {
            EXPECT_EQ(decoded(client.readLine()), Response::ok());
        } else {
            EXPECT_TRUE(client.closedWithin(3.0));
            EXPECT_TRUE(client.pending().empty());
        }
    }
}

TEST_F(SocketServerTest, DropsAConnectionWhosePendingBytesReachTheCap) {
    struct Case {
        std::size_t junk;  // bytes before the line feed
        bool answered;
    };
    for (auto [junk, answered] : {Case{60'000, true}, Case{65'536, false}, Case{70'000, false}}) {
        SCOPED_TRACE(junk);
        if (!server) {
            ASSERT_FALSE(start());
        }
        Client client(path);
        client.send(std::string(junk, 'x') + "\n" + heartbeatLine);
        if (answered) {
            EXPECT_EQ(decoded(client.readLine()), Response::error("Couldn't read that request."));
            EXPECT_EQ(decoded(client.readLine()), Response::ok());
        } else {
            EXPECT_TRUE(client.closedWithin(3.0));
            EXPECT_TRUE(client.pending().empty());
        }
    }
}

TEST_F(SocketServerTest, AdmitsOnlyTrustedPeers) {
    struct Case {
        const char* name;
        std::optional<PeerIdentity> peer;
        std::optional<uid_t> console;
        bool dryRun;  // no allowed client: the helper's own user instead
        bool admitted;
    };
    const uid_t helperUid = 1500;
    const std::vector<Case> cases = {
        {"root running anything", PeerIdentity{0, 7, "/usr/bin/python3"}, consoleUid, false, true},
        {"root with no console user", PeerIdentity{0, 7, std::nullopt}, std::nullopt, false, true},
        {"console user running the client", PeerIdentity{consoleUid, 7, allowedClient}, consoleUid,
         false, true},
        {"console user running the session service", PeerIdentity{consoleUid, 7, sessionClient},
         consoleUid, false, true},
        {"console user running another program", PeerIdentity{consoleUid, 7, "/usr/bin/orvanoctl2"},
         consoleUid, false, false},
        {"console user, executable deleted or unreadable", PeerIdentity{consoleUid, 7, {}},
         consoleUid, false, false},
        {"console user without a process id", PeerIdentity{consoleUid, 0, allowedClient},
         consoleUid, false, false},
        {"another user running the client", PeerIdentity{1001, 7, allowedClient}, consoleUid, false,
         false},
        {"nobody at the console", PeerIdentity{consoleUid, 7, allowedClient}, std::nullopt, false,
         false},
        {"peer unknown", std::nullopt, consoleUid, false, false},
        {"dry run: the helper's own user, any program", PeerIdentity{helperUid, 7, "/bin/nc"},
         std::nullopt, true, true},
        {"dry run: root", PeerIdentity{0, 7, "/bin/nc"}, std::nullopt, true, true},
        {"dry run: the console user", PeerIdentity{consoleUid, 7, allowedClient}, consoleUid, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (server) {
            server->stop();  // no thread of it reads the environment any more
        }
        env.peer = c.peer;
        env.console = c.console;
        env.uid = helperUid;
        ASSERT_FALSE(start(c.dryRun ? std::nullopt : allowedClients));
        Client client(path);
        client.send(heartbeatLine);
        if (c.admitted) {
            EXPECT_EQ(decoded(client.readLine()), Response::ok());
        } else {
            EXPECT_TRUE(client.closedWithin(3.0));
            EXPECT_TRUE(client.pending().empty());
        }
    }
}

// Peers that may never talk, connecting as fast as they can, must not crowd
// out the one that may: they are refused before a slot or a thread is spent.
TEST(SocketServerAdmission, RefusedPeersCostNeitherASlotNorAThread) {
    TempFolder folder;
    std::string path = folder / "helper.sock";
    TwoPeersEnv env;
    env.uid = 0;
    env.console = consoleUid;
    LoopThread runner;
    std::atomic<int> threads{0};
    SocketServer::Options options;
    options.startThread = [&](std::function<void()> body) {
        ++threads;
        std::thread(std::move(body)).detach();
    };
    SocketServer server(
        env, path, allowedClients,
        [](const Request&, const PeerIdentity&) { return Response::ok(); },
        runner.loop().submitter(), options);
    ASSERT_FALSE(server.start());

    std::atomic<bool> flooding{true};
    std::atomic<int> refused{0};
    std::vector<std::thread> flooders;
    for (int index = 0; index < 6; ++index) {
        flooders.emplace_back([&] {
            while (flooding) {
                Client stranger(path);
                stranger.send(heartbeatLine);
                if (stranger.closedWithin(5.0) && stranger.pending().empty()) {
                    ++refused;
                }
            }
        });
    }
    int answered = 0;
    constexpr int requests = 20;
    for (int index = 0; index < requests; ++index) {
        Client admitted(path, "admitted");
        admitted.send(heartbeatLine);
        if (decoded(admitted.readLine()) == Response::ok()) {
            ++answered;
        }
    }
    flooding = false;
    for (auto& flooder : flooders) {
        flooder.join();
    }
    server.stop();
    runner.stop();

    EXPECT_EQ(answered, requests);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(threads, requests) << "one thread per admitted connection, none for refused ones";
}

// A thread that can't be started (the process is at its limit) costs that one
// connection: it is closed, its slot comes back, one line is logged, and the
// server keeps serving.
TEST(SocketServerAdmission, ClosesTheConnectionWhenNoThreadCanBeStarted) {
    TempFolder folder;
    std::string path = folder / "helper.sock";
    TwoPeersEnv env;
    env.uid = 0;
    env.console = consoleUid;
    LoopThread runner;
    // More failures in a row than there are slots: a slot that was not
    // given back would show.
    constexpr int failures = SocketServer::slotCount + 2;
    std::atomic<int> starts{0};
    SocketServer::Options options;
    options.startThread = [&](std::function<void()> body) {
        if (++starts <= failures) {
            throw std::system_error(EAGAIN, std::generic_category(), "thread");
        }
        std::thread(std::move(body)).detach();
    };
    SocketServer server(
        env, path, allowedClients,
        [](const Request&, const PeerIdentity&) { return Response::ok(); },
        runner.loop().submitter(), options);
    ASSERT_FALSE(server.start());

    for (int index = 0; index < failures; ++index) {
        Client unlucky(path, "admitted");
        unlucky.send(heartbeatLine);
        EXPECT_TRUE(unlucky.closedWithin(3.0)) << index;
        EXPECT_TRUE(unlucky.pending().empty()) << index;
    }
    Client served(path, "admitted");
    served.send(heartbeatLine);
    EXPECT_EQ(decoded(served.readLine()), Response::ok());
    server.stop();
    runner.stop();

    auto lines = env.logged();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(failures));
    EXPECT_EQ(lines[0].rfind("Orvano helper: couldn't start a connection thread: ", 0), 0u)
        << lines[0];
}

TEST_F(SocketServerTest, ReportsStartFailuresWithTheirCodesAndCauses) {
    // 103 bytes is the longest path that binds; one more is refused up front.
    std::string base = folder.path() + "/";
    std::string longest = base + std::string(103 - base.size(), 'p');
    ASSERT_EQ(longest.size(), 103u);
    path = longest;
    EXPECT_FALSE(start());
    EXPECT_EQ(server->startFailure(), "");
    server->stop();

    path = longest + "q";
    auto error = start();
    EXPECT_EQ(error, std::error_code(ENAMETOOLONG, std::generic_category()));
    EXPECT_EQ(error.message(), "File name too long");
    EXPECT_EQ(server->startFailure(),
              path + " is 104 bytes long; a socket path may have at most 103.");

    path = folder / "missing-folder/helper.sock";
    EXPECT_EQ(start(), std::error_code(EADDRINUSE, std::generic_category()));
    EXPECT_EQ(server->startFailure(),
              "The folder " + folder / "missing-folder" + " does not exist.");

    if (geteuid() != 0) {  // root writes into any folder
        std::filesystem::create_directory(folder / "closed");
        std::filesystem::permissions(folder / "closed", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
        path = folder / "closed/helper.sock";
        EXPECT_EQ(start(), std::error_code(EADDRINUSE, std::generic_category()));
        EXPECT_EQ(server->startFailure(), "Permission denied creating " + path + ".");
    }
}

// Only a socket nobody answers on (left by a helper that crashed) is taken
// over; whatever else is on the path stays as it was, and the cause says why.
TEST_F(SocketServerTest, TakesThePathOnlyFromASocketNobodyAnswersOn) {
    struct Case {
        const char* name;
        std::function<void()> prepare;  // puts something on `path`
        std::string failure;            // empty: the server starts
    };
    std::unique_ptr<SocketServer> live;
    const std::vector<Case> cases = {
        {"nothing there", [] {}, ""},
        {"a stale socket",
         [&] {
             // Stopped without removing its file, as after a crash.
             SocketServer earlier(env, path, allowedClients, handler(), runner.loop().submitter());
             ASSERT_FALSE(earlier.start());
         },
         ""},
        {"a regular file", [&] { std::ofstream(path) << "keep me\n"; },
         path + " is not a socket; the helper leaves it untouched."},
        {"a folder", [&] { std::filesystem::create_directory(path); },
         path + " is not a socket; the helper leaves it untouched."},
        {"a helper that answers",
         [&] {
             live = std::make_unique<SocketServer>(env, path, allowedClients, handler(),
                                                   runner.loop().submitter());
             ASSERT_FALSE(live->start());
         },
         "Another helper answers on " + path + "; it keeps serving."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (server) {
            server->stop();
        }
        std::filesystem::remove_all(path);
        c.prepare();
        struct stat before {};
        const bool occupied = lstat(path.c_str(), &before) == 0;

        auto error = start();
        if (c.failure.empty()) {
            EXPECT_FALSE(error);
            Client client(path);
            client.send(heartbeatLine);
            EXPECT_EQ(decoded(client.readLine()), Response::ok());
            continue;
        }
        ASSERT_TRUE(occupied);
        EXPECT_EQ(error, std::error_code(EADDRINUSE, std::generic_category()));
        EXPECT_EQ(server->startFailure(), c.failure);
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the path was replaced";
        if (S_ISREG(after.st_mode)) {
            std::ifstream file(path);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "keep me\n");
        }
    }
    // The helper that answered still does.
    ASSERT_TRUE(live);
    Client client(path);
    client.send(heartbeatLine);
    EXPECT_EQ(decoded(client.readLine()), Response::ok());
    live->stop();
}

// The daemon removes the socket at exit only while it is still its own: a
// helper started after its socket was deleted keeps its socket.
TEST_F(SocketServerTest, OwnsItsSocketFileUntilItIsRemovedOrReplaced) {
    ASSERT_FALSE(start());
    EXPECT_TRUE(server->ownsSocketFile());
    std::filesystem::remove(path);
    EXPECT_FALSE(server->ownsSocketFile());
    SocketServer later(env, path, allowedClients, handler(), runner.loop().submitter());
    ASSERT_FALSE(later.start());
    EXPECT_FALSE(server->ownsSocketFile());
    EXPECT_TRUE(later.ownsSocketFile());
    later.stop();
}

TEST_F(SocketServerTest, MakesTheSocketWritableByEveryoneWhateverTheUmask) {
    mode_t previous = umask(077);
    auto error = start();
    umask(previous);
    ASSERT_FALSE(error);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(SocketServerTest, ServesConnectionsSideBySideWithRequestsSerialised) {
    env.peer = PeerIdentity{0, 4141, std::nullopt};  // root: all four slots
    ASSERT_FALSE(start());
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            Client client(path);
            for (int i = 0; i < 50; ++i) {
                if (!client.send(statusLine)) {
                    return;
                }
                if (decoded(client.readLine())) {
                    ++answered;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(answered.load(), 200);
    EXPECT_EQ(handledCount(), 200u);
}

}  // namespace
}  // namespace orvano
