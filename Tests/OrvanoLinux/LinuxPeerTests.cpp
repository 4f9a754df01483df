// The real peer lookup, against real processes on a real socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "OrvanoLinux/LinuxEnv.hpp"
#include "Support/SocketClient.hpp"

namespace orvano {
namespace {

// The error_code overload does not throw; on failure it returns an empty path. Callers can
// therefore compare the result directly while the link is missing or unreadable.
std::string readLink(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

class LinuxPeerTest : public ::testing::Test {
  protected:
    LinuxPeerTest() {
        // SOCK_CLOEXEC keeps the listener out of programs the child later execs.
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most sun_path minus one bytes are copied, so the zeroed last byte keeps the address
        // NUL-terminated.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        listen(listener, 4);
    }
    ~LinuxPeerTest() override {
        close(listener);
        // A child still running, such as the 30 s sleep, is killed and reaped so no process
        // outlives the test.
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }

    // Forks a child that connects and then runs `then` (which must not return
    // to the test); gives back the accepted connection.
    template <class F>
    int connectFromChild(F then) {
        child = fork();
        if (child == 0) {
            // No SOCK_CLOEXEC here, so the connection stays open through execl and the peer
            // becomes the program that was exec'd.
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);  // kept across exec
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            path.copy(address.sun_path, sizeof address.sun_path - 1);
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            then();
            _exit(0);
        }
        return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }

    TempFolder folder;
    // Declared after folder, so it is initialized from an existing folder. Both members are ready
    // before the constructor body binds to path.
    std::string path = folder / "peer.sock";
    int listener = -1;
    // Stays -1 when no child was forked, or after one is reaped, so the destructor never signals a
    // pid the test no longer owns.
    pid_t child = -1;
    LinuxEnv env;
};

TEST_F(LinuxPeerTest, NamesTheUserProcessAndExecutableOfALivePeer) {
    Client client(path);
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    auto peer = env.peerIdentity(connection);
    close(connection);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid, getuid());
    // The client lives in this same process, so the peer's pid and executable are the test's own.
    EXPECT_EQ(peer->pid, getpid());
    EXPECT_EQ(peer->executable, readLink("/proc/self/exe"));
}

TEST_F(LinuxPeerTest, GivesNoExecutableForAPeerThatHasEnded) {
    int connection = connectFromChild([] {});
    waitpid(child, nullptr, 0);
    // The child is already reaped, so the destructor must not kill that pid.
    child = -1;
    auto peer = env.peerIdentity(connection);
    close(connection);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid, getuid());
    EXPECT_FALSE(peer->executable);
}

TEST_F(LinuxPeerTest, GivesNoExecutableWhenThePeersProgramWasDeleted) {
    std::string copy = folder / "sleep";
    std::filesystem::copy_file("/bin/sleep", copy);
    // owner_all gives the copy its execute bit so execl can run it.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    int connection =
        connectFromChild([&] { execl(copy.c_str(), "sleep", "30", static_cast<char*>(nullptr)); });
    std::string exe = "/proc/" + std::to_string(child) + "/exe";
    // /proc/<pid>/exe still names the test binary until the child's exec takes effect. This polls
    // up to 200 × 10 ms = 2 s for it to name the copy.
    for (int i = 0; i < 200 && readLink(exe) != copy; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(readLink(exe), copy);
    auto before = env.peerIdentity(connection);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->executable, copy);

    // The process keeps running from the deleted file, so the pid still matches but no executable
    // is reported.
    std::filesystem::remove(copy);
    auto after = env.peerIdentity(connection);
    close(connection);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->pid, child);
    EXPECT_FALSE(after->executable);
}

}  // namespace
}  // namespace orvano
