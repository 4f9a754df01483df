/*
 * Tests exchange(), which sends one request line to the helper's Unix socket and reads back one
 * JSON reply line within a time-out in seconds. Each test binds a socket in a fresh temporary
 * folder, and serve() starts a thread that accepts one connection and runs a scripted behaviour.
 * The result is either an Exchange with the raw line and its decoded response, or a ClientFailure
 * with an exit code, a one-line message and a refused flag. The server keeps the request line it
 * read, so tests can check how a request is encoded. TearDown joins the thread before closing the
 * listener and removing the folder.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "OrvanoApp/HelperClient.hpp"

namespace orvano {
namespace {

// One status reply on one line without its line feed. Tests add the ending themselves and expect
// the client's line to come back without it.
const char helperStatusLine[] =
    R"({"status":{"_0":{"version":"0.3.1","controlAvailable":true,"output":{"inhibitCharging":true,)"
    R"("adapterOff":false,"heatPaused":false,"preventIdleSleep":false,"led":"green"},)"
    R"("status":"holding","session":{"topUp":false},"lowPowerByOrvano":false}}})";

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into an
// error return rather than SIGPIPE, and the loop then stops without a word.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads up to and including the first line feed.
std::string readLine(int fd) {
    // Reads one byte at a time so nothing after the line feed is taken. If the peer closes first,
    // the partial line is returned without a line feed.
    std::string line;
    char byte;
    while (::recv(fd, &byte, 1, 0) == 1) {
        line += byte;
        if (byte == '\n') {
            break;
        }
    }
    return line;
}

// A stand-in helper in a temporary folder that serves one connection with a
// scripted behaviour and keeps the request line it received.
class FakeHelper : public ::testing::Test {
  protected:
    // A short folder under /tmp keeps the socket path within the size of sun_path.
    void SetUp() override {
        char pattern[] = "/tmp/orvanoctl-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        socketPath_ = folder_ + "/helper.sock";
    }
    // The thread uses listener_ and the socket file, so it is joined before either goes away.
    void TearDown() override {
        if (server_.joinable()) {
            server_.join();
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
        std::filesystem::remove_all(folder_);
    }

    // Binds without listening. NoHelperListeningIsUnreachable uses this alone to leave a socket
    // file that no one listens on. Copying one byte short of sun_path keeps the zeroed last byte
    // as the terminator.
    int bindSocket() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // Listens before the thread starts, so the client can connect as soon as serve returns. The
    // behaviour is copied into the thread, so it outlives the caller's argument.
    void serve(std::function<void(int connection)> behaviour) {
        listener_ = bindSocket();
        ASSERT_EQ(::listen(listener_, 8), 0);
        server_ = std::thread([this, behaviour] {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            behaviour(connection);
            ::close(connection);
        });
    }

    // Serves: read the request line, then write `reply` (in one go).
    void replyWith(std::string reply) {
        // Reads the request, then sends the whole reply in one go.
        serve([this, reply](int connection) {
            received_ = readLine(connection);
            writeAll(connection, reply);
        });
    }

    std::string folder_;
    std::string socketPath_;
    int listener_ = -1;
    std::thread server_;
    std::string received_;
};

TEST_F(FakeHelper, SendsTheEncodedRequestAndDecodesTheReply) {
    // The reply ends in "\r\n", and the returned line must carry neither byte.
    replyWith(std::string(helperStatusLine) + "\r\n");
    auto result = exchange(socketPath_, Request::hello("0.4.1"), 5.0);
    ASSERT_TRUE(std::holds_alternative<Exchange>(result))
        << std::get<ClientFailure>(result).message;
    // A hello request is one JSON object on one line, ended by a line feed.
    EXPECT_EQ(received_, "{\"hello\":{\"version\":\"0.4.1\"}}\n");
    const auto& reply = std::get<Exchange>(result);
    EXPECT_EQ(reply.line, helperStatusLine);
    ASSERT_TRUE(reply.response.is<Response::Status>());
    EXPECT_EQ(std::get<Response::Status>(reply.response.kind).value.status, ChargeStatus::holding);
}

TEST_F(FakeHelper, AReplyArrivingInPiecesIsJoined) {
    // The reply is split at byte 10 with 50 ms pauses, so the client must keep reading until the
    // line feed. A second line follows, and the client must ignore it.
    serve([this](int connection) {
        received_ = readLine(connection);
        std::string_view line = helperStatusLine;
        writeAll(connection, line.substr(0, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeAll(connection, line.substr(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeAll(connection, "\n{\"ok\":{}}\n");  // anything after the line is not ours
    });
    auto result = exchange(socketPath_, Request::status(), 5.0);
    ASSERT_TRUE(std::holds_alternative<Exchange>(result))
        << std::get<ClientFailure>(result).message;
    EXPECT_EQ(std::get<Exchange>(result).line, helperStatusLine);
}

TEST_F(FakeHelper, AnErrorResponseIsAReplyNotAFailure) {
    // An error reply is still a well-formed reply, so the result is an Exchange that holds
    // Response::error.
    replyWith("{\"error\":{\"_0\":\"The self test just ran. Try again in a minute.\"}}\n");
    auto result = exchange(socketPath_, Request::selfTest(), 5.0);
    ASSERT_TRUE(std::holds_alternative<Exchange>(result));
    EXPECT_EQ(std::get<Exchange>(result).response,
              Response::error("The self test just ran. Try again in a minute."));
}

struct FailureCase {
    std::string_view name;
    std::function<void(int connection)> behaviour;
    Request request;
    int exitCode;
    std::string_view says;
};

// Each case rebuilds the fixture: TearDown joins the last thread, listener_ is reset so it is not
// closed twice, and SetUp makes a new folder. A 0.3 s time-out keeps the silent case short, and
// its message shows it as 0 seconds.
TEST_F(FakeHelper, FailuresCarryTheirExitCodeAndOneLine) {
    const FailureCase cases[] = {
        {"closed at once, as for a refused peer", [](int) {}, Request::status(), exitUnreachable,
         "closed the connection without answering"},
        {"closed after reading the request", [](int fd) { readLine(fd); }, Request::status(),
         exitUnreachable, "closed the connection without answering"},
        {"not JSON", [](int fd) { readLine(fd), writeAll(fd, "hello there\n"); }, Request::status(),
         exitProtocol, "reply couldn't be read: not well-formed JSON at line 1, column 1"},
        {"two kinds at once",
         [](int fd) { readLine(fd), writeAll(fd, "{\"ok\":{},\"status\":{}}\n"); },
         Request::restoreNormal(), exitProtocol, "Invalid number of keys found, expected one."},
        {"a reply of the wrong kind", [](int fd) { readLine(fd), writeAll(fd, "{\"ok\":{}}\n"); },
         Request::status(), exitProtocol, "answered status with an unexpected ok reply"},
        {"cut off before the line feed", [](int fd) { readLine(fd), writeAll(fd, "{\"ok\":"); },
         Request::uninstall(), exitProtocol, "cut off"},
        {"silent until the time-out",
         [](int fd) {
             // Blocks on recv until the client gives up after its time-out and closes, so the
             // thread then ends.
             readLine(fd);
             char byte;
             ::recv(fd, &byte, 1, 0);  // until the client gives up and closes
         },
         Request::status(), exitUnreachable, "didn't answer within 0 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        listener_ = -1;
        SetUp();
        serve(c.behaviour);
        auto result = exchange(socketPath_, c.request, 0.3);
        ASSERT_TRUE(std::holds_alternative<ClientFailure>(result));
        const auto& failure = std::get<ClientFailure>(result);
        EXPECT_EQ(failure.exitCode, c.exitCode);
        EXPECT_NE(failure.message.find(c.says), std::string::npos) << failure.message;
        // Every failure message is one line, with no line feed anywhere.
        EXPECT_EQ(failure.message.find('\n'), std::string::npos);
        // refused is true only for the two cases where the peer closes without answering.
        EXPECT_EQ(failure.refused, c.says == "closed the connection without answering");
    }
}

TEST_F(FakeHelper, AnEndlessReplyIsCutOffAtTheCap) {
    // The server sends 64 KiB chunks with no line feed until it has sent at least
    // maximumReplyBytes plus one chunk. The client must stop at the cap with the protocol status
    // instead of reading on.
    serve([](int fd) {
        readLine(fd);
        std::string chunk(64 * 1024, 'x');
        for (std::size_t sent = 0; sent <= maximumReplyBytes + chunk.size(); sent += chunk.size()) {
            writeAll(fd, chunk);
        }
    });
    auto result = exchange(socketPath_, Request::status(), 5.0);
    ASSERT_TRUE(std::holds_alternative<ClientFailure>(result));
    EXPECT_EQ(std::get<ClientFailure>(result).exitCode, exitProtocol);
}

// A missing file and a bound socket that nobody listens on both give the same unreachable message.
TEST_F(FakeHelper, NoHelperListeningIsUnreachable) {
    // No file at all, and a socket file nobody listens on (a helper that died).
    auto missing = exchange(socketPath_, Request::status(), 1.0);
    ASSERT_TRUE(std::holds_alternative<ClientFailure>(missing));
    EXPECT_EQ(std::get<ClientFailure>(missing).exitCode, exitUnreachable);
    EXPECT_EQ(std::get<ClientFailure>(missing).message,
              "The Orvano helper isn't running (nothing is listening at " + socketPath_ + ").");

    listener_ = bindSocket();
    auto stale = exchange(socketPath_, Request::status(), 1.0);
    ASSERT_TRUE(std::holds_alternative<ClientFailure>(stale));
    EXPECT_EQ(std::get<ClientFailure>(stale).message, std::get<ClientFailure>(missing).message);
}

TEST_F(FakeHelper, APathTooLongForTheSocketIsRefusedBeforeConnecting) {
    // "/tmp/" plus 110 characters makes 115 bytes, more than sun_path holds on Linux (108). The
    // path is refused as too long before any connect.
    auto result = exchange("/tmp/" + std::string(110, 'a'), Request::status(), 1.0);
    ASSERT_TRUE(std::holds_alternative<ClientFailure>(result));
    EXPECT_EQ(std::get<ClientFailure>(result).exitCode, exitUnreachable);
    EXPECT_NE(std::get<ClientFailure>(result).message.find("too long"), std::string::npos);
}

}  // namespace
}  // namespace orvano
