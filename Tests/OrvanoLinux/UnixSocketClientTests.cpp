// The socket client's own bounds, against a real listener. The exchange the
// command-line client builds on it is tested in HelperClientTests.

#include "OrvanoLinux/UnixSocketClient.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "Support/SocketClient.hpp"

namespace orvano {
namespace {

// A listener that never accepts.
class SilentListener : public ::testing::Test {
  protected:
    // The listener is bound and set to listen but never accepts. Connections therefore wait in its
    // backlog of one until the kernel stops taking more.
    void SetUp() override {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed first and at most one byte less than sun_path is copied, so the
        // path always ends in a NUL. A longer path would be cut.
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 1), 0);
    }
    void TearDown() override { close(listener_); }

    TempFolder folder_;
    // This path is initialised from folder_, which works only because folder_ is declared first.
    std::string path_ = folder_ / "silent.sock";
    int listener_ = -1;
};

TEST_F(SilentListener, ConnectingGivesUpAtTheDeadlineOnceTheBacklogIsFull) {
    // Queued clients are kept alive so the backlog stays full.
    std::vector<UnixSocketClient> queued;
    std::optional<Error> refused;
    // Each attempt either joins the backlog or must wait out its 0.2 s deadline. Sixteen attempts
    // give the backlog room to fill.
    for (int attempt = 0; attempt < 16 && !refused; ++attempt) {
        auto started = UnixSocketClient::Clock::now();
        auto result = UnixSocketClient::connect(path_, deadlineAfter(0.2));
        if (!result) {
            refused = result.error();
            // Allowing 150 ms against the 0.2 s deadline tolerates clock slack, and it still
            // proves the call waited instead of failing at once.
            EXPECT_GE(UnixSocketClient::Clock::now() - started, std::chrono::milliseconds(150));
        } else {
            queued.push_back(std::move(result).value());
        }
    }
    ASSERT_TRUE(refused) << "the backlog never filled";
    EXPECT_EQ(refused->code, ETIMEDOUT);
    EXPECT_EQ(refused->description, "connecting to " + path_ + ": " + std::strerror(ETIMEDOUT));
}

TEST_F(SilentListener, ReadingGivesUpAtTheDeadlineAndKeepsWhatArrived) {
    // Connecting succeeds by joining the backlog, but nothing is ever written back.
    auto client = UnixSocketClient::connect(path_, deadlineAfter(1.0));
    ASSERT_TRUE(client.ok()) << client.error().description;
    auto line = client->readLine(deadlineAfter(0.1), 1024);
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error().code, ETIMEDOUT);
    EXPECT_EQ(line.error().description,
              "reading a line from " + path_ + ": " + std::strerror(ETIMEDOUT));
    // Nothing arrived before the 0.1 s deadline, so nothing is left pending.
    EXPECT_TRUE(client->pending().empty());
}

}  // namespace
}  // namespace orvano
